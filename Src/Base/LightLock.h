// Locks taken on every message sent and every scheduler wake-up (the environment lock, the
// host's listener sets and printer), nearly always free: a free lock is taken and given back with
// one atomic update each, where a `std::mutex` or `std::recursive_mutex` costs a call into the
// thread library both ways. A waiter spins for a moment, then sleeps on the lock's word until the
// holder wakes it, so a holder blocked in a write (a full pipe) costs the others no processor.
//
// While the process has only ever had one thread (a simulated run, a benchmark, the host
// playing alone), nobody else can hold or wait for the lock, and it is taken and given back
// with plain stores, as the thread library does for its own mutexes then: an atomic update
// costs tens of cycles even when free, and a wake-up takes several of these locks.
#pragma once

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define CORVALA_KNOWS_SINGLE_THREADED 1
#endif

class LightLock {
public:
    LightLock() = default;
    LightLock(const LightLock&) = delete;
    LightLock& operator=(const LightLock&) = delete;

    void lock() noexcept {
        if (alone() && state_.load(std::memory_order_relaxed) == free_) {
            state_.store(held_, std::memory_order_relaxed);
            return;
        }
        int expected = free_;
        if (state_.compare_exchange_strong(expected, held_, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return;
        lock_contended();
    }
    bool try_lock() noexcept {
        if (alone()) {
            if (state_.load(std::memory_order_relaxed) != free_) return false;
            state_.store(held_, std::memory_order_relaxed);
            return true;
        }
        int expected = free_;
        return state_.compare_exchange_strong(expected, held_, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() noexcept {
        // Alone, nobody sleeps on the word: a waiter is another thread.
        if (alone()) {
            state_.store(free_, std::memory_order_relaxed);
            return;
        }
        if (state_.exchange(free_, std::memory_order_release) == waited_) state_.notify_one();
    }

private:
    // True only while no second thread was ever started: it turns false in the thread that
    // starts one before that thread runs, so the plain stores made alone are seen by it.
    static bool alone() noexcept {
#ifdef CORVALA_KNOWS_SINGLE_THREADED
        return __libc_single_threaded;
#else
        return false;
#endif
    }
    // A waiter marks the lock as waited for before it sleeps, so that the holder's unlock
    // knows to wake one; a woken waiter takes it marked again, since others may sleep still.
    void lock_contended() noexcept {
        for (int spins = 0; spins < 100; ++spins) {
            if (state_.load(std::memory_order_relaxed) == free_ && try_lock()) return;
            pause();
        }
        while (state_.exchange(waited_, std::memory_order_acquire) != free_)
            state_.wait(waited_, std::memory_order_relaxed);
    }
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    static constexpr int free_ = 0, held_ = 1, waited_ = 2;
    std::atomic<int> state_{free_};
};

// The same, taken again by the thread that holds it (a listener that records again).
class RecursiveLightLock {
public:
    RecursiveLightLock() = default;
    RecursiveLightLock(const RecursiveLightLock&) = delete;
    RecursiveLightLock& operator=(const RecursiveLightLock&) = delete;

    void lock() noexcept {
        const std::uintptr_t me = thread_tag();
        // Only this thread ever stores its own tag, so seeing it means this thread holds
        // the lock; any other value, even a stale one, means it does not.
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        lock_.lock();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock() noexcept {
        const std::uintptr_t me = thread_tag();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        if (!lock_.try_lock()) return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock() noexcept {
        if (--depth_ > 0) return;
        owner_.store(0, std::memory_order_relaxed);
        lock_.unlock();
    }

private:
    // A thread's own address in its local storage: no call, unlike a thread id.
    static std::uintptr_t thread_tag() noexcept {
        static thread_local char tag;
        return reinterpret_cast<std::uintptr_t>(&tag);
    }

    LightLock lock_;
    std::atomic<std::uintptr_t> owner_{0};
    int depth_ = 0;
};
