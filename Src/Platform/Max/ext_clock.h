// Clocks: one-shot timers in milliseconds of the layer's time. Arming again re-arms,
// arming and unsetting are safe from any thread and never wait, and every callback runs
// on the scheduler thread, in date order (clocks armed for the same date fire in the
// order they were armed). In simulated time the scheduler thread is the thread that
// advances time; in real time it is a thread of the layer's own.
#pragma once

#include "Platform/Max/ext_callable.h"
#include "Platform/Max/ext_types.h"

#include <atomic>
#include <cstddef>
#include <functional>

#include <type_traits>

namespace host_clock {
// A task of the usual shape, `void task(T*)`, called with its owner without the generic
// call's packing and checks: a clock re-armed at every wake-up pays for them each time.
using DirectTask = void (*)(void (*raw)(), void* owner);
t_clock* make(void* owner, host_call::Callable fn, DirectTask direct = nullptr);

template <typename T>
void call_direct(void (*raw)(), void* owner) {
    reinterpret_cast<void (*)(T*)>(raw)(static_cast<T*>(owner));
}
template <typename F>
inline constexpr DirectTask direct_task = nullptr;
template <typename T>
requires std::is_object_v<T>
inline constexpr DirectTask direct_task<void (*)(T*)> = &call_direct<T>;
} // namespace host_clock

// clock_new(x, task): `task` is called with `x` when the clock fires.
template <typename F>
t_clock* clock_new(void* owner, F fn) {
    return host_clock::make(owner, host_call::make_callable(fn), host_clock::direct_task<F>);
}

void clock_delay(t_clock* c, long ms);
void clock_fdelay(t_clock* c, double ms);
void clock_unset(t_clock* c);

// Now, in the layer's time.
long gettime();
void clock_getftime(double* time);

// Whether the calling thread is running clock callbacks.
bool systhread_istimerthread();

namespace host_clock {

// Simulated time: fires every clock due up to `date_ms` in date order, each at its own
// date, then moves the time to `date_ms`. Callbacks run on the calling thread, and a task
// may run its clock's next firings itself (see `take_next_firing`).
void advance_to(double date_ms);

// The earliest armed date, false when no clock is armed.
bool next_date(double* date_ms);
// Simulated time: `advance_to` the earliest armed date when it is not past `limit_ms`,
// false when none is. One hold of the driver for both, as the host's loop asks at every
// wake-up.
// With `rounds_left`, a task may run its clock's next firings itself, each taking one of
// the rounds (see `take_next_firing`).
bool advance_to_next(double limit_ms, long* rounds_left = nullptr);
// Called by a clock's task, on the driver's thread, after it armed its clock again: when
// that request is the driver's next firing, within the advance in progress and the rounds
// it has left, with no deferred call pending and no computation holding time, it is taken
// out of the queue, time moves to its date and the answer is true. The task then runs that
// firing itself instead of returning to the driver and being called again, which is the
// same firing at the same date, after the same other clocks.
bool take_next_firing(t_clock* x);
namespace state {
inline std::atomic<bool> runs_on{false};
} // namespace state
// Whether an advance in progress lets tasks run their next firings: read inline by every
// wake-up, which asks `take_next_firing` only then.
inline bool runs_on() {
    return state::runs_on.load(std::memory_order_relaxed);
}
std::size_t armed_count();

// Real time: the scheduler thread.
void start_thread();
// Real time: called on the scheduler thread each time it has fired the clocks that were
// due and is about to wait, that is once at the end of each instant it ran; an empty hook
// removes it. Once this returns, the hook set before is not running.
void set_idle_hook(std::function<void()> hook);
void stop_thread();

// Forgets every armed clock (a new run starts); answers how many were armed.
std::size_t disarm_all();

} // namespace host_clock
