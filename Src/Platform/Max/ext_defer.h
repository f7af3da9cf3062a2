// Deferred calls: `defer_low` copies its atoms and queues the call for the main thread,
// where the driver runs the queue in call order. Queueing is safe from any thread.
#pragma once

#include "Platform/Max/ext_callable.h"
#include "Platform/Max/ext_types.h"

#include <cstddef>
#include <functional>

namespace host_defer {
void enqueue(void* ob, host_call::Callable fn, t_symbol* s, long argc, const t_atom* argv,
             bool at_front);
}

// defer_low(ob, routine, selector, argc, argv): `routine(ob, selector, argc, argv)` later,
// on the main thread, with a copy of the atoms.
template <typename F>
void defer_low(void* ob, F fn, t_symbol* s, short argc, t_atom* argv) {
    host_defer::enqueue(ob, host_call::make_callable(fn), s, argc, argv, false);
}

// defer: at once when called on the main thread, else queued ahead of the low-priority
// calls.
template <typename F>
void defer(void* ob, F fn, t_symbol* s, short argc, t_atom* argv);

bool systhread_ismainthread();

namespace host_defer {

// The layer's own main-thread work (file-change notifications); `owner` ties the call
// to an object, so that freeing the object drops it.
void post(t_object* owner, std::function<void()> call);

// Runs the calls that were queued when the pump began, in order; answers how many ran.
// Only the main thread pumps.
std::size_t pump();
std::size_t pending();
// Waits until a call is pending or `ms` have passed; answers whether one is pending.
bool wait_for_calls(double ms);

// Drops the pending calls addressed to an object or to one of its outlets.
void forget(t_object* x);

// Drops every pending call; answers how many were dropped.
std::size_t clear();

// The calling thread becomes the main thread.
void set_main_thread();

void run_now(void* ob, host_call::Callable fn, t_symbol* s, long argc, t_atom* argv);

} // namespace host_defer

template <typename F>
void defer(void* ob, F fn, t_symbol* s, short argc, t_atom* argv) {
    if (systhread_ismainthread())
        host_defer::run_now(ob, host_call::make_callable(fn), s, argc, argv);
    else
        host_defer::enqueue(ob, host_call::make_callable(fn), s, argc, argv, true);
}
