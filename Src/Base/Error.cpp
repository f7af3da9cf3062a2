/*
 * Turns errors, warnings and plain posts into one line of text and sends it to the console and,
 * except for posts, to the log. The text is built in fixed stack buffers, completed with a source
 * location or the current scope, then passed through one console function that queues it on a
 * real-time thread and prints it directly elsewhere. The thread's current report context decides
 * which object a line belongs to and which error counter is raised; without a context the process
 * counter serves. Internal errors go round that attribution.
 */
#include "Base/Error.h"

#include "Base/ConsoleSink.h"
#include "Base/ExecutionState.h"
#include "Base/Log.h"
#include "Base/ReportQueue.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace {

// Reports made outside any object count here.
std::atomic<int> process_error_counter{0};

// The context is looked up at each call, so raising, resetting and reading reach the same counter
// only while the same context stays current on the thread.
std::atomic<int>& counter() {
    ReportContext* ctx = current_report_context();
    return ctx ? ctx->error_counter : process_error_counter;
}

bool on_real_time_thread() {
    return ExecutionState::current().real_time;
}

// A real-time thread queues the line for the drainer instead of blocking on the console.
void console(ConsoleLineKind kind, const char* text) {
    ReportContext* ctx = current_report_context();
    if (on_real_time_thread()) {
        // The queue gets the context's id, not its host object; 0 stands for no context, as null
        // does in the direct call below.
        queue_report(kind, ctx ? ctx->report_id() : 0, text);
        return;
    }
    console_report_line(kind, ctx ? ctx->report_host_object() : nullptr, text);
}

// Null on a real-time thread and outside any context, so each caller needs a wording without a
// scope.
const char* scope_name() {
    if (on_real_time_thread()) return nullptr; // the scope's name may be built on demand
    ReportContext* ctx = current_report_context();
    return ctx ? ctx->report_scope_name() : nullptr;
}

void console_error(const char* text) {
    console(ConsoleLineKind::error, text);
}

void console_warning(const char* text) {
    console(ConsoleLineKind::warning, text);
}

// The log builds its line on the heap and writes it: the drainer logs queued reports.
void log_at(LogLevel level, const char* text, const char* file, int line, const char* function) {
    if (on_real_time_thread()) return;
    if (log_admits(level)) FILELog(file, line, function).StartLine(level) << text;
}

bool is_noloc(const yy::location& loc) {
    return loc == noloc;
}

// A location may carry no file name; the empty text keeps a null pointer away from the %s of the
// formats.
const char* file_text(const yy::location& loc) {
    return loc.begin.filename ? loc.begin.filename->c_str() : "";
}

// The located form of a report; without a message it starts with four blanks.
void located_text(char* text, size_t size, const char* message, const yy::location& loc) {
    const char* p = message ? message : "    ";
    const char* q = message ? " " : "";
    if (loc.begin.line == loc.end.line)
        snprintf(text, size, "%s%sat line %d, characters %d-%d  file %s", p, q, loc.begin.line,
                 loc.begin.column, loc.end.column, file_text(loc));
    else
        snprintf(text, size, "%s%sfrom line %d, characters %d to line %d, characters %d  file %s",
                 p, q, loc.begin.line, loc.begin.column, loc.end.line, loc.end.column,
                 file_text(loc));
}

} // namespace

void inc_global_error_counter() {
    ++counter();
}
void reset_global_error_counter() {
    counter() = 0;
}
int get_global_error_counter() {
    return counter().load();
}

// Without a location the scope stands in for it. A message with neither is still reported, marked
// as being at an unknown location.
void error_location(const char* message, const yy::location& loc) {
    char text[REPORT_BUFFER_SIZE];
    if (is_noloc(loc)) {
        const char* scope = scope_name();
        if (!message) {
            // With no message, location or scope there is nothing to say: nothing is printed,
            // logged or counted.
            if (!scope) return;
            snprintf(text, sizeof text, "    current scope: %s", scope);
        } else if (!scope) {
            snprintf(text, sizeof text, "%s (at unknown location)", message);
        } else {
            snprintf(text, sizeof text, "%s in current scope: %s", message, scope);
        }
    } else {
        located_text(text, sizeof text, message, loc);
    }
    log_at(LogLevel::ERROR, text, __FILE__, __LINE__, __PRETTY_FUNCTION__);
    console_error(text);
    inc_global_error_counter();
}

void error_location(const yy::location& loc) {
    error_location(nullptr, loc);
}

// The warning counterpart of error_location: it chooses its wording from the same cases but leaves
// the error counter alone.
void post_location(const char* message, const yy::location& loc) {
    char text[REPORT_BUFFER_SIZE];
    if (is_noloc(loc)) {
        const char* scope = scope_name();
        if (!message) {
            if (!scope) return;
            snprintf(text, sizeof text, "    current scope: %s", scope);
        } else if (!scope) {
            snprintf(text, sizeof text, "%s (at unknown location)", message);
            log_at(LogLevel::WARNING, text, __FILE__, __LINE__, __PRETTY_FUNCTION__);
            console_warning(text);
            return;
        } else {
            snprintf(text, sizeof text, "    %s in current scope: %s", message, scope);
        }
    } else if (message) {
        // A warning always starts with four blanks, also before its message.
        char located[REPORT_BUFFER_SIZE - 4];
        // The smaller buffer leaves room for the blanks: at most 1019 characters and 4 blanks make
        // 1023, and the NUL fills the 1024 bytes, so the second copy cuts nothing more.
        located_text(located, sizeof located, message, loc);
        snprintf(text, sizeof text, "    %s", located);
    } else {
        // No blanks are added here, since located_text already starts with four when the message
        // is null.
        located_text(text, sizeof text, nullptr, loc);
    }
    console_warning(text);
    log_at(LogLevel::WARNING, text, __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

void post_location(const yy::location& loc) {
    post_location(nullptr, loc);
}

void report_error_at_site(const char* text, const char* file, int line, const char* function) {
    console_error(text);
    // Follows the text with a second console line naming the current scope; when no scope is
    // known, this call prints nothing.
    error_location(nullptr, noloc);
    inc_global_error_counter();
    log_at(LogLevel::ERROR, text, file, line, function);
}

void report_warning_at_site(const char* text, const char* file, int line, const char* function) {
    log_at(LogLevel::WARNING, text, file, line, function);
    console_warning(text);
}

// The expanded text travels on as an argument of "%s", so a percent sign that came in through an
// argument is not read as a format again.
void report_errorf_at_site(const char* file, int line, const char* function, const char* fmt, ...) {
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    report_error_at_site(text, file, line, function);
}

void report_warningf_at_site(const char* file, int line, const char* function, const char* fmt,
                             ...) {
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    report_warning_at_site(text, file, line, function);
}

void post_on_reporting_object(const char* text) {
    console(ConsoleLineKind::post, text);
}

// Uses up `ap`: the caller must not read arguments from it afterwards, and still has to call
// va_end on it.
void post_on_reporting_objectv(const char* fmt, va_list ap) {
    char text[REPORT_BUFFER_SIZE];
    vsnprintf(text, sizeof text, fmt, ap);
    post_on_reporting_object(text);
}

void post_on_reporting_objectf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    post_on_reporting_objectv(fmt, ap);
    va_end(ap);
}

// A null text becomes an empty one, and a long text is cut to 1023 characters before it is
// reported. The site written to the log is this function, not its caller.
void minimal_corvala_error_message(const char* text) {
    char cut[REPORT_BUFFER_SIZE];
    snprintf(cut, sizeof cut, "%s", text ? text : "");
    report_error_at_site(cut, __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// The text is passed as a C string, so it ends at the first NUL inside it.
void minimal_corvala_error_message(const std::string& text) {
    minimal_corvala_error_message(text.c_str());
}

void minimal_corvala_warning_message(const char* text) {
    char cut[REPORT_BUFFER_SIZE];
    snprintf(cut, sizeof cut, "%s", text ? text : "");
    report_warning_at_site(cut, __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

void minimal_corvala_warning_message(const std::string& text) {
    minimal_corvala_warning_message(text.c_str());
}

void internal_error_report(const char* file, int line, const char* function) {
    log_at(LogLevel::ERROR, "Internal Error (please report)", file, line, function);
    char text[REPORT_BUFFER_SIZE];
    snprintf(text, sizeof text, "Internal Error (please report): %s %d %s", file, line, function);
    // Does not go through console(), which would tie the line to the current context: id 0 or a
    // null object keeps it on no object, while a real-time thread still only queues.
    if (on_real_time_thread())
        queue_report(ConsoleLineKind::error, 0, text);
    else
        console_line(ConsoleLineKind::error, nullptr, text);
}

std::ostream& print_location(std::ostream& os, const yy::location& loc, const std::string*) {
    if (is_noloc(loc)) return os;
    os << "l." << loc.begin.line << ':' << loc.begin.column;
    if (loc.begin.line == loc.end.line)
        os << '-' << loc.end.column;
    else
        os << " - l." << loc.end.line << ':' << loc.end.column;
    return os;
}

// Gives an empty string for noloc, as the stream form then writes nothing.
std::string print_location(const yy::location& loc, const std::string* listed_file) {
    std::ostringstream os;
    print_location(os, loc, listed_file);
    return os.str();
}
