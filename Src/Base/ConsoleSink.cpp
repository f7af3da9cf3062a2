/*
 * Sends each console line to the one sink installed for the process, or to standard error while
 * there is none; the sink pointer is atomic, so a thread may report while another installs.
 */
#include "Base/ConsoleSink.h"

#include <atomic>
#include <cstdio>

namespace {

constinit std::atomic<ConsoleSink*> installed{nullptr};

} // namespace

void set_console_sink(ConsoleSink* sink) {
    installed.store(sink, std::memory_order_release);
}

void console_line(ConsoleLineKind kind, t_object* object, const char* text) {
    if (ConsoleSink* sink = installed.load(std::memory_order_acquire)) {
        sink->line(kind, object, text);
        return;
    }
    const char* what = kind == ConsoleLineKind::error     ? "error: "
                       : kind == ConsoleLineKind::warning ? "warning: "
                                                          : "";
    std::fprintf(stderr, "%s%s\n", what, text);
}

void console_report_line(ConsoleLineKind kind, t_object* object, const char* text) {
    if (kind != ConsoleLineKind::warning || object) {
        console_line(kind, object, text);
        return;
    }
    char line[1040];
    // The 9-character mark, the 1023 characters a report buffer can hold and the NUL take 1033
    // bytes of the 1040.
    std::snprintf(line, sizeof line, "WARNING: %s", text);
    console_line(ConsoleLineKind::post, nullptr, line);
}
