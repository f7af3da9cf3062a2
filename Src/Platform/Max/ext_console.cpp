/*
 * Formats console reports and hands each one, on the reporting thread, first to standard error and
 * then to the registered listeners. The public calls build a line in `emit`, the lower layer's
 * sink builds its own, and both pass through `emit_line`, which delivers it or parks it when that
 * thread is already delivering. `deliver` holds the console's mutex only while it copies the
 * shared settings. Removing a listener therefore relies on that listener's own mutex and `removed`
 * flag, since a copied list may still name it.
 */
#include "Platform/Max/ext_console.h"

#include "Base/ConsoleSink.h"
#include "Platform/Max/ext_time.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>

namespace host_console {
namespace {

// One listener. Its own mutex serialises its calls and lets `remove_listener` wait for
// a call in progress; no process-wide lock is held while lines are written or listeners
// run, so a listener may report.
struct Entry {
    int id;
    Listener fn;
    std::mutex running;
    std::atomic<bool> removed{false};
};

struct Console {
    std::mutex mutex; // the listener list, the settings
    std::vector<std::shared_ptr<Entry>> listeners;
    int next_id = 1;
    std::atomic<bool> echo{true};
    std::shared_ptr<const std::function<std::string(t_object*)>> namer;
    std::atomic<long> listener_failures{0};
};

Console& console() {
    static Console* c = new Console; // never destroyed: reports may come during exit
    return *c;
}

// Lines a listener reports while it runs wait on its thread until the line in progress
// has reached every listener, so a listener is never re-entered by its own report.
thread_local int delivering = 0;
thread_local std::vector<Line>* pending = nullptr;
thread_local const Entry* running_entry = nullptr;

// Writes straight to standard error: a report through `error` would come back to the failing
// listener, which could fail on it again.
void listener_failed(const Line& line, const char* why) {
    Console& c = console();
    c.listener_failures.fetch_add(1);
    std::fprintf(stderr, "console listener failed on \"%s\": %s\n", line.text.c_str(), why);
}

void deliver(const Line& line) {
    Console& c = console();
    std::vector<std::shared_ptr<Entry>> listeners;
    std::shared_ptr<const std::function<std::string(t_object*)>> namer;
    {
        // Copied under the lock and used after it, so a listener may add or remove listeners
        // without deadlock; one added during this line starts with a later line.
        std::lock_guard<std::mutex> lock(c.mutex);
        listeners = c.listeners;
        namer = c.namer;
    }
    // With a namer that answers "osc", a warning "low" prints as "osc: warning: low"; without an
    // object, an error prints as "error: low" and a plain post as "low".
    if (c.echo.load()) {
        std::string who =
            line.object ? (namer && *namer ? (*namer)(line.object) : std::string("corvala~")) : "";
        const char* what = line.kind == LineKind::error     ? "error: "
                           : line.kind == LineKind::warning ? "warning: "
                                                            : "";
        std::fprintf(stderr, "%s%s%s%s\n", who.c_str(), who.empty() ? "" : ": ", what,
                     line.text.c_str());
    }
    for (auto& e : listeners) {
        std::lock_guard<std::mutex> run(e->running);
        // Tested once the mutex is held: a thread that waited here while the listener was being
        // removed must skip it.
        if (e->removed.load()) continue;
        const Entry* outer = running_entry;
        running_entry = e.get();
        try {
            e->fn(line);
        } catch (const std::exception& ex) {
            listener_failed(line, ex.what());
        } catch (...) {
            listener_failed(line, "unknown exception");
        }
        running_entry = outer;
    }
}

void emit_line(Line line) {
    // Keeps `deliver` from being entered twice on one thread, where a nested report would lock the
    // same listener's non-recursive mutex again.
    if (delivering) {
        if (pending) pending->push_back(std::move(line));
        return;
    }
    std::vector<Line> later;
    ++delivering;
    pending = &later;
    try {
        deliver(line);
        // Indexed, with the size read again at each turn, so that lines added during these
        // deliveries go out too, in the order they were reported.
        for (std::size_t i = 0; i < later.size(); ++i) {
            Line next = later[i]; // `later` may grow while it is delivered
            deliver(next);
        }
    } catch (...) {
        // Out of memory while copying: the line is lost, the reporting thread goes on.
    }
    pending = nullptr;
    --delivering;
}

void emit(LineKind kind, t_object* object, const char* fmt, va_list ap) {
    // Text is cut to the 1023 characters that fit with the terminator. The date is taken here too,
    // so a line that has to wait keeps the time of its report.
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    emit_line(Line{kind, object, buffer, host_time::now_ms()});
}

// The bottom layer's reports reach the console through this sink.
struct HostSink : ConsoleSink {
    void line(ConsoleLineKind kind, t_object* object, const char* text) override {
        const LineKind k = kind == ConsoleLineKind::error     ? LineKind::error
                           : kind == ConsoleLineKind::warning ? LineKind::warning
                                                              : LineKind::post;
        try {
            emit_line(Line{k, object, text, host_time::now_ms()});
        } catch (...) {
        }
    }
};

struct SinkInstaller {
    SinkInstaller() {
        static HostSink* sink = new HostSink; // never destroyed, like the console
        set_console_sink(sink);
    }
} sink_installer;

} // namespace

long listener_failures() {
    return console().listener_failures.load();
}

std::string Line::describe() const {
    const char* what = kind == LineKind::error     ? "error"
                       : kind == LineKind::warning ? "warning"
                                                   : "post";
    return std::string(what) + ": " + text;
}

int add_listener(Listener listener) {
    Console& c = console();
    auto e = std::make_shared<Entry>();
    e->fn = std::move(listener);
    std::lock_guard<std::mutex> lock(c.mutex);
    // Numbering and appending under one lock keeps the list in id order, which is also the calling
    // order.
    e->id = c.next_id++;
    c.listeners.push_back(e);
    return e->id;
}

void remove_listener(int id) {
    Console& c = console();
    std::shared_ptr<Entry> gone;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (auto it = c.listeners.begin(); it != c.listeners.end(); ++it)
            if ((*it)->id == id) {
                gone = *it;
                c.listeners.erase(it);
                break;
            }
    }
    if (!gone) return;
    // The flag is set before the wait: a call in progress finishes, and a thread that takes the
    // mutex afterwards finds the flag and skips the listener.
    gone->removed.store(true);
    // Waits for a call in progress on another thread; a listener removing itself does not.
    if (running_entry != gone.get()) std::lock_guard<std::mutex> wait(gone->running);
}

void set_echo(bool on) {
    console().echo.store(on);
}

// An empty function brings back the fixed name in `deliver`.
void set_object_namer(std::function<std::string(t_object*)> namer) {
    Console& c = console();
    auto shared = std::make_shared<const std::function<std::string(t_object*)>>(std::move(namer));
    std::lock_guard<std::mutex> lock(c.mutex);
    c.namer = std::move(shared);
}

Capture::Capture() {
    // Registered in the body, when the mutex and the vector already exist, since another thread
    // may report at once.
    id_ = add_listener([this](const Line& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

Capture::~Capture() {
    // Waits out a call on another thread, so the lambda cannot touch the members once they are
    // destroyed.
    remove_listener(id_);
}

std::vector<Line> Capture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> Capture::texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (auto& l : lines_)
        out.push_back(l.text);
    return out;
}

std::vector<std::string> Capture::texts(LineKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (auto& l : lines_)
        if (l.kind == kind) out.push_back(l.text);
    return out;
}

void Capture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

} // namespace host_console

using host_console::LineKind;

// Each variadic call opens and closes its own argument list; `vsnprintf` uses it up, so it cannot
// be read again after `emit`.
void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    host_console::emit(LineKind::post, nullptr, fmt, ap);
    va_end(ap);
}

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    host_console::emit(LineKind::error, nullptr, fmt, ap);
    va_end(ap);
}

void object_post(t_object* x, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    host_console::emit(LineKind::post, x, fmt, ap);
    va_end(ap);
}

void object_warn(t_object* x, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    host_console::emit(LineKind::warning, x, fmt, ap);
    va_end(ap);
}

void object_error(t_object* x, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    host_console::emit(LineKind::error, x, fmt, ap);
    va_end(ap);
}
