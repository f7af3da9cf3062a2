#include "Base/ExecutionState.h"

#include <pthread.h>

ExecutionState& ExecutionState::first_use() {
    thread_local ExecutionState state;
    current_ = &state;
    return state;
}

namespace {

std::uintptr_t here() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// The lowest address of the calling thread's stack, 0 when unknown.
std::uintptr_t stack_low_end() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    std::size_t size = 0;
    const bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
    pthread_attr_destroy(&attr);
    return ok ? reinterpret_cast<std::uintptr_t>(addr) : 0;
}

} // namespace

void measure_thread_stack() {
    ExecutionState& s = ExecutionState::current();
    if (s.stack_limit) return;
    const std::uintptr_t low = stack_low_end();
    // Without known bounds the guard stays quiet; the call count still limits nesting.
    if (!low) return;
    std::uintptr_t limit = low + stack_reserve;
    // A thread smaller than its reserve keeps half of what it has left.
    if (limit >= here()) limit = low + (here() - low) / 2;
    s.stack_limit = limit;
}

bool stack_exhausted() {
    ExecutionState& s = ExecutionState::current();
    if (!s.stack_limit) measure_thread_stack();
    return s.stack_limit && here() < s.stack_limit;
}

std::size_t stack_headroom() {
    ExecutionState& s = ExecutionState::current();
    if (!s.stack_limit) measure_thread_stack();
    if (!s.stack_limit) return SIZE_MAX;
    const std::uintptr_t h = here();
    return h > s.stack_limit ? h - s.stack_limit : 0;
}

RealTimeThreadScope::RealTimeThreadScope() : previous_(ExecutionState::current().real_time) {
    ExecutionState::current().real_time = true;
}

RealTimeThreadScope::~RealTimeThreadScope() {
    ExecutionState::current().real_time = previous_;
}
