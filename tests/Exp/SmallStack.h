// Deep evaluation on a small stack: the stack guards fire within the thread's real bounds
// and reserve, and deep work (and the reports it leaves on its way up) ends soon, so the
// tests of the guards stay quick under the sanitizers.
#pragma once

#include "Base/ExecutionState.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Execution/exec.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace small_stack {

// Large enough for the test framework, the sanitizers and the guard's reserve; small enough
// that a walk to its end is quick.
constexpr std::size_t test_stack_size = 1u << 20;

// Runs `job` on a thread whose whole stack is `size` bytes, in the caller's instance, and
// waits for it.
inline void run(std::size_t size, const std::function<void()>& job) {
    struct Work {
        ExecutionScope::Inherited from;
        const std::function<void()>* job;
    } work{ExecutionScope::inherit(), &job};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
    pthread_t t;
    const int started = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto& w = *static_cast<Work*>(p);
            try {
                ExecutionScope scope(w.from);
                (*w.job)();
            } catch (...) {
                ADD_FAILURE() << "a job on a small stack threw";
            }
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(started, 0);
    pthread_join(t, nullptr);
}

// Leaves the calling thread `budget` bytes of stack above its guard for its lifetime, once
// the thread's real bounds are measured.
class Budget {
public:
    explicit Budget(std::size_t budget) : state_(ExecutionState::current()) {
        measure_thread_stack();
        previous_ = state_.stack_limit;
        EXPECT_NE(previous_, 0u) << "the calling thread's stack was not measured";
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        if (previous_ && here - budget > previous_) state_.stack_limit = here - budget;
    }
    ~Budget() { state_.stack_limit = previous_; }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

private:
    ExecutionState& state_;
    std::uintptr_t previous_ = 0;
};

} // namespace small_stack
