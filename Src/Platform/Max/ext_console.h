// Our own stand-in for the host's console calls. Lines go to standard error by
// default; a program or a test can attach listeners that receive every line with its
// kind, the host object it is attributed to and its date in the host layer's time.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct t_object;

void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void object_post(t_object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_warn(t_object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_error(t_object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

namespace host_console {

enum class LineKind { post, warning, error };

struct Line {
    LineKind kind;
    t_object* object; // null for the global console
    std::string text;
    double date = 0; // milliseconds of the host layer's time

    // "error: text", "warning: text" or "post: text"
    std::string describe() const;
};

using Listener = std::function<void(const Line&)>;

// Listeners are called on the reporting thread, in the order they were added, one line
// at a time each. A line a listener reports reaches every listener after the line in
// progress. Once `remove_listener` returns (on another thread than the listener's own
// call), the listener is not running and will not be called again. A listener that
// throws is named on standard error and counted; the others still get the line.
int add_listener(Listener listener);
void remove_listener(int id);
long listener_failures();

// Whether lines are also echoed to standard error (on by default).
void set_echo(bool on);

// How an object is named on standard error; the host layer installs its own.
void set_object_namer(std::function<std::string(t_object*)> namer);

// Collects every console line while alive; thread-safe.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    std::vector<std::string> texts() const;
    std::vector<std::string> texts(LineKind kind) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    int id_;
};

} // namespace host_console
