// The driver of our own host layer, for tests and for a command-line host: it chooses
// simulated or real time, moves simulated time, runs the main thread's deferred calls,
// runs signal blocks, delivers messages to inlets and records what the objects write on
// their outlets, send to named receivers and post on the console.
#pragma once

#include "Platform/Max/ext.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace host_runtime {

enum class TimeMode { simulated, real };

// Starts a run: the calling thread becomes the main thread and time starts at 0 in the
// chosen mode. Clocks still armed and deferred calls still pending from an earlier run
// are dropped (with a console warning), and the signal chain is stopped.
void start(TimeMode mode = TimeMode::simulated);
// Ends the run: stops the scheduler thread of real time and the signal chain.
void stop();

TimeMode time_mode();
double now_ms();

// Simulated time: fires the clocks due within `ms` (or up to `date_ms`), each at its
// date, on the calling thread.
void advance(double ms);
void advance_to(double date_ms);

// Runs the deferred calls queued so far on the main thread; answers how many ran.
std::size_t pump_main();

// Simulated time: runs deferred calls and clocks, in date order, until nothing is left
// to do before `limit_ms`; time then stands at the last date reached.
void run_until_idle(double limit_ms);

// Runs the main thread's work until `done` answers true: in real time, each deferred call
// as soon as it is queued (`done` is asked at least every 10 ms); in simulated time,
// deferred calls and clocks in date order, then it returns when nothing is left or
// `done` answers true.
void serve_main(const std::function<bool()>& done);

// Delivers a message on an inlet of an object (0 the leftmost).
t_max_err send_to_inlet(t_object* x, long inlet, const std::string& selector,
                        std::vector<t_atom> atoms = {});
// A message written as in a message box ("read score.txt", "gotobeat 1.5"), on inlet 0;
// a text starting with a number is an "int", "float" or "list" message.
t_max_err send_text(t_object* x, const std::string& text, long inlet = 0);

// Signal.
bool dsp_start(double samplerate, long blocksize);
void dsp_stop();
long run_signal_blocks(long count);

// Everything the objects did that can be seen from outside, as dated lines in the order
// it happened: outlet writes, deliveries to receivers, console lines.
class Journal {
public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    std::vector<std::string> lines() const;
    std::string text() const;
    void clear();

private:
    void add(double date, const std::string& what);

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int outlet_id_ = 0;
    int receive_id_ = 0;
    int console_id_ = 0;
};

// Listeners of what the objects write and send; see also host_console::add_listener.
int add_outlet_listener(std::function<void(const host_outlet::Write&)> listener);
void remove_outlet_listener(int id);
int add_receive_listener(std::function<void(const host_receive::Delivery&)> listener);
void remove_receive_listener(int id);

// "[     12.000] " for a date.
std::string date_text(double date_ms);

} // namespace host_runtime
