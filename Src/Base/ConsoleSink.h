// Where console lines leave the bottom layer. The host layer installs its console as the
// sink; until it does (programs without a host), lines go to standard error.
#pragma once

struct t_object;

enum class ConsoleLineKind { post, warning, error };

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    // `object` null: the global console. Called on the reporting thread (never a
    // real-time one); must not throw.
    virtual void line(ConsoleLineKind kind, t_object* object, const char* text) = 0;
};

// Installs the sink (null: standard error again). The sink must live until replaced.
void set_console_sink(ConsoleSink* sink);
void console_line(ConsoleLineKind kind, t_object* object, const char* text);

// A report's line: a warning without an object goes to the global console as a plain
// line marked "WARNING: ".
void console_report_line(ConsoleLineKind kind, t_object* object, const char* text);
