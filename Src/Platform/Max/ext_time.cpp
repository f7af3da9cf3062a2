/*
 * Supplies the layer's time from either the steady clock minus an origin or a stored simulated
 * value, and carries the value across when the source changes. It also counts held computations
 * under a mutex, so that a driver can wait for them before moving simulated time. The count is
 * mirrored in an atomic that the inline `settle` reads to skip the lock when nothing is held.
 */
#include "Platform/Max/ext_time.h"

#include "Platform/Max/ext_console.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace host_time {
namespace {

using Steady = std::chrono::steady_clock;

using state::current_mode;
using state::held_seen;
using state::simulated_ms;
// The steady-clock reading, in nanoseconds, at which the layer's time is 0 in real time.
std::atomic<std::int64_t> real_origin_ns{0};

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

std::mutex held_mutex;
std::condition_variable held_changed;
long held_count = 0;
// A wait ran out: time goes on without waiting again until nothing is held any more.
bool gave_up = false;

} // namespace

double real_now_ms() {
    return double(steady_ns() - real_origin_ns.load()) / 1e6;
}

void set_mode(Mode m) {
    if (m == current_mode.load()) return;
    // The new source is prepared before the mode is published, so readers don't see a jump. At
    // 1500 simulated ms the origin is set 1.5 seconds back, and real time starts at 1500.
    if (m == Mode::real) {
        real_origin_ns.store(steady_ns() - std::int64_t(simulated_ms.load() * 1e6));
    } else {
        simulated_ms.store(real_now_ms());
    }
    current_mode.store(m);
}

void reset_origin() {
    simulated_ms.store(0.0);
    real_origin_ns.store(steady_ns());
}

void advance_simulated(double date_ms) {
    double current = simulated_ms.load();
    // A failed exchange reloads `current`, so the loop ends once another thread has reached or
    // passed `date_ms`.
    while (date_ms > current && !simulated_ms.compare_exchange_weak(current, date_ms)) {
    }
}

void hold_simulated() {
    std::lock_guard<std::mutex> lock(held_mutex);
    held_seen.store(++held_count);
}

void release_simulated() {
    {
        std::lock_guard<std::mutex> lock(held_mutex);
        if (held_count > 0) --held_count;
        // Only a count of zero lets later waits block again after one ran out.
        if (held_count == 0) gave_up = false;
        held_seen.store(held_count);
    }
    held_changed.notify_all();
}

bool settle_held(double limit_ms) {
    std::unique_lock<std::mutex> lock(held_mutex);
    if (held_count == 0 || gave_up) return false;
    if (held_changed.wait_for(lock, std::chrono::duration<double, std::milli>(limit_ms),
                              [] { return held_count == 0; }))
        return true;
    gave_up = true;
    lock.unlock();
    error("host time: a computation still runs after %g ms of waiting; simulated time goes "
          "on without it",
          limit_ms);
    return false;
}

Steady::time_point steady_point(double date_ms) {
    return Steady::time_point(
        std::chrono::nanoseconds(real_origin_ns.load() + std::int64_t(date_ms * 1e6)));
}

} // namespace host_time
