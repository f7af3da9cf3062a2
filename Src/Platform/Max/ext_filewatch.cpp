#include "Platform/Max/ext_filewatch.h"

#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_defer.h"
#include "Platform/Max/ext_dispatch.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_path.h"
#include "Platform/Max/ext_symbol.h"

#include "Platform/Max/host_runtime.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace host_filewatch {
namespace {

std::atomic<double> period_ms{250.0};

struct Snapshot {
    bool exists = false;
    long long mtime_ns = 0;
    long long size = 0;
    unsigned long long inode = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot look(const std::string& file) {
    Snapshot s;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    s.size = (long long)st.st_size;
    s.inode = (unsigned long long)st.st_ino;
    return s;
}

// A writer that keeps the file open and pauses half-way looks settled to the file's
// state alone. The kernel says when a writer closes the file: from a write to its close
// the file is being written, whatever the pause. A writer that keeps it open this long
// without writing is taken as done, so a forgotten descriptor never stops reloads.
constexpr double writer_patience_ms = 30000.0;

// Writes to and closes of the files of one folder, read without blocking; without
// inotify the watcher has only the file's state and the owner's settle period.
struct WriteEvents {
    int fd = -1;
    ~WriteEvents() {
        if (fd >= 0) ::close(fd);
    }
    void open(const std::string& folder) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return;
        if (inotify_add_watch(fd, folder.c_str(),
                              IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

struct Watcher : t_object {
    t_object* owner = nullptr;
    std::string file;     // absolute path
    std::string filename; // as given
    short path = 0;
    t_clock* clock = nullptr;
    std::atomic<bool> running{false};
    // The last state seen and a generation that each start bumps, so that a look that
    // began before a start cannot report what the start already took as its base.
    std::mutex mutex;
    Snapshot base;
    unsigned long generation = 0;
    WriteEvents events;
    double written_ms = -1; // the last write not yet followed by a close; -1: none
};

// Takes the kernel's news of the watched file: a write opens a writing spell, a close
// after writing or a file renamed into place ends it.
void read_write_events(Watcher* w) {
    if (w->events.fd < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(w->events.fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0 || w->filename != e->name) continue;
            std::lock_guard<std::mutex> lock(w->mutex);
            if (e->mask & (IN_MODIFY | IN_CREATE))
                w->written_ms = host_runtime::now_ms();
            else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                w->written_ms = -1;
        }
    }
}

void notify(Watcher* w) {
    host_defer::post(w, [w] {
        // Runs on the main thread; a watcher freed or stopped meanwhile has its call
        // dropped or ignored here.
        if (!host_object::is_live(w) || !w->running.load() || !host_object::is_live(w->owner))
            return;
        std::string name = w->filename;
        host_call::Arg args[2];
        std::size_t n = host_call::pack(args, name.data(), w->path);
        host_dispatch::call_direct(w->owner, gensym("filechanged"), args, n);
    });
}

void poll(Watcher* w) {
    if (!w->running.load()) return;
    read_write_events(w);
    unsigned long generation;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        generation = w->generation;
    }
    Snapshot now = look(w->file);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        if (generation == w->generation && !(now == w->base)) {
            // A file that disappears is not a change to report; its return is.
            changed = now.exists;
            w->base = now;
        }
    }
    if (changed) notify(w);
    if (w->running.load()) clock_fdelay(w->clock, period_ms.load());
}

void destroy(t_object* x) {
    auto* w = static_cast<Watcher*>(x);
    w->running.store(false);
    object_free(w->clock); // waits for a look in progress on the clock thread
    host_defer::forget(w);
    host_object::retire(w);
    delete w;
}

t_class* watcher_class() {
    static t_class* c = host_class::internal_class("filewatcher", destroy);
    return c;
}

Watcher* as_watcher(void* x, const char* call) {
    if (host_object::is_live(x) && static_cast<t_object*>(x)->o_class == watcher_class())
        return static_cast<Watcher*>(x);
    error("%s: not a live file watcher", call);
    return nullptr;
}

} // namespace

void set_poll_period(double ms) {
    if (ms > 0) period_ms.store(ms);
}

double poll_period() {
    return period_ms.load();
}

} // namespace host_filewatch

using host_filewatch::Watcher;

t_object* filewatcher_new(t_object* owner, short path, const char* filename) {
    std::string folder = host_path::folder_of(path);
    if (!host_object::is_live(owner) || folder.empty() || !filename || !*filename) {
        error("filewatcher_new: needs a live owner, a known folder and a file name");
        return nullptr;
    }
    auto* w = new Watcher;
    host_object::init_header(w, host_filewatch::watcher_class());
    w->owner = owner;
    w->filename = filename;
    w->path = path;
    w->file = (std::filesystem::path(folder) / filename).string();
    // Only a plain name is matched against the folder's events.
    if (std::strchr(filename, '/') == nullptr) w->events.open(folder);
    w->clock = clock_new(w, &host_filewatch::poll);
    return w;
}

void filewatcher_start(void* watcher) {
    Watcher* w = host_filewatch::as_watcher(watcher, "filewatcher_start");
    if (!w) return;
    host_filewatch::Snapshot base = host_filewatch::look(w->file);
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->base = base;
        ++w->generation;
    }
    w->running.store(true);
    clock_fdelay(w->clock, host_filewatch::poll_period());
}

void filewatcher_stop(void* watcher) {
    Watcher* w = host_filewatch::as_watcher(watcher, "filewatcher_stop");
    if (!w) return;
    w->running.store(false);
    clock_unset(w->clock);
}

bool filewatcher_being_written(void* watcher) {
    Watcher* w = host_filewatch::as_watcher(watcher, "filewatcher_being_written");
    if (!w) return false;
    host_filewatch::read_write_events(w);
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->written_ms >= 0 &&
           host_runtime::now_ms() - w->written_ms < host_filewatch::writer_patience_ms;
}
