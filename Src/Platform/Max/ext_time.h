// The layer's one time, in milliseconds from the origin of the current run. It is either
// the machine's steady clock (real time) or a simulated time that only the driver moves
// forward, so that a scenario run in simulated time gives the same dates on every run
// whatever the speed of the machine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host_time {

enum class Mode { simulated, real };

// Read inline: a wake-up asks for the time and the mode a dozen times, and a call each
// cost more than the reads.
namespace state {
inline std::atomic<Mode> current_mode{Mode::simulated};
inline std::atomic<double> simulated_ms{0.0};
// The count of held computations, read without their lock (see `settle`).
inline std::atomic<long> held_seen{0};
} // namespace state

inline Mode mode() {
    return state::current_mode.load();
}

double real_now_ms();

// Now, in the layer's time; safe from any thread.
inline double now_ms() {
    return mode() == Mode::real ? real_now_ms() : state::simulated_ms.load();
}

// Switches the source of time; the time goes on from where it was, without a jump.
void set_mode(Mode m);

// Puts the origin at now: the layer's time is 0 from here on.
void reset_origin();

// Moves simulated time forward to `date_ms` (never backwards); used by the clock driver.
void advance_simulated(double date_ms);

// Work that simulated time waits for: while one is held (a computation whose result is
// due at the present date), the driver does not move time past the present, so that a
// simulated run delivers the result at the same date on every run. Any thread.
void hold_simulated();
void release_simulated();
// Waits in real time, at most `limit_ms`, until nothing is held; true when it waited for
// something that ended (what it queued at the present date is then due). A wait that
// runs out is reported once and time goes on.
bool settle_held(double limit_ms);
inline bool settle(double limit_ms = 30000.0) {
    return state::held_seen.load() != 0 && settle_held(limit_ms);
}

// The steady-clock instant of a date of the layer's time, for waits in real time.
std::chrono::steady_clock::time_point steady_point(double date_ms);

} // namespace host_time
