// A library's static constructors run on the thread that loads it, and may change that
// thread's floating-point mode: one built with fast math (the run-time compiler's release
// option) sets subnormal numbers to flush to zero, and from then on every number the thread
// computes or prints near zero reads as 0. Loading code keeps the mode the thread had.
#pragma once

#include <cfenv>
#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

class FloatingPointModeKept {
public:
    FloatingPointModeKept() noexcept {
        std::fegetenv(&env_);
#if defined(__x86_64__) || defined(__SSE__)
        // The flush and denormals-are-zero bits live here, beyond what the environment
        // restores.
        csr_ = _mm_getcsr();
#endif
    }
    ~FloatingPointModeKept() {
        std::fesetenv(&env_);
#if defined(__x86_64__) || defined(__SSE__)
        _mm_setcsr(csr_);
#endif
    }
    FloatingPointModeKept(const FloatingPointModeKept&) = delete;
    FloatingPointModeKept& operator=(const FloatingPointModeKept&) = delete;

private:
    std::fenv_t env_{};
#if defined(__x86_64__) || defined(__SSE__)
    unsigned int csr_ = 0;
#endif
};
