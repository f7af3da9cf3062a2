#include "Platform/Max/ext_console.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace host_console {
namespace {

struct Console {
    std::mutex mutex;
    std::map<int, Listener> listeners;
    int next_id = 1;
    bool echo = true;
    std::function<std::string(t_object*)> namer;
};

Console& console() {
    static Console* c = new Console; // never destroyed: reports may come during exit
    return *c;
}

void emit(LineKind kind, t_object* object, const char* fmt, va_list ap) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    Line line{kind, object, buffer};

    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.echo) {
        std::string who = object ? (c.namer ? c.namer(object) : std::string("corvala~")) : "";
        const char* what = kind == LineKind::error     ? "error: "
                           : kind == LineKind::warning ? "warning: "
                                                       : "";
        std::fprintf(stderr, "%s%s%s%s\n", who.c_str(), who.empty() ? "" : ": ", what, buffer);
    }
    for (auto& [id, listener] : c.listeners) {
        try {
            listener(line);
        } catch (...) {
            // A listener must never break the reporting thread.
        }
    }
}

} // namespace

int add_listener(Listener listener) {
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    int id = c.next_id++;
    c.listeners.emplace(id, std::move(listener));
    return id;
}

void remove_listener(int id) {
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.listeners.erase(id);
}

void set_echo(bool on) {
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.echo = on;
}

void set_object_namer(std::function<std::string(t_object*)> namer) {
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.namer = std::move(namer);
}

Capture::Capture() {
    id_ = add_listener([this](const Line& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

Capture::~Capture() {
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
