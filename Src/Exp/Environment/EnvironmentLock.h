// The lock of one global environment: every change of an instance's state happens under
// it. Recursive (a reaction may assign a variable whose observers react in turn), and it
// knows its owner thread and how deeply that thread holds it, which the logical instants
// built on it query. Only `ProtectEnv` and the named entry points of `ScoreEnvironment`
// reach it. A real-time thread never takes it: doing so is reported as a broken rule.
#pragma once

#include "Base/LightLock.h"

#include <atomic>
#include <thread>

class EnvironmentLock {
public:
    EnvironmentLock() = default;
    EnvironmentLock(const EnvironmentLock&) = delete;
    EnvironmentLock& operator=(const EnvironmentLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Whether the calling thread holds it.
    bool held_by_this_thread() const {
        return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
    }
    // How many times the calling thread holds it (0 when another thread or none does).
    int hold_depth() const { return held_by_this_thread() ? depth_ : 0; }

private:
    // Every scheduler wake-up takes it and gives it back, nearly always free: the light
    // lock does that with one atomic update each way, where a mutex of the thread library
    // cost a call each way. Its recursion is counted here, by the owner.
    LightLock mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // written by the owner only
};
