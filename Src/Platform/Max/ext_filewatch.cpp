#include "Platform/Max/ext_filewatch.h"

#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_defer.h"
#include "Platform/Max/ext_dispatch.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_path.h"
#include "Platform/Max/ext_symbol.h"

#include <sys/stat.h>

#include <atomic>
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
};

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
