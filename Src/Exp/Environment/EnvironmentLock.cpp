/*
 * Takes and gives back the lock of one global environment, recursively: the owner thread only
 * counts its depth, and the mutex itself moves on the first lock and the last unlock.
 */
#include "Exp/Environment/EnvironmentLock.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"

void EnvironmentLock::lock() {
    if (ExecutionState::current().real_time) CORVALA_INTERNAL_ERROR();
    if (held_by_this_thread()) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    depth_ = 1;
}

bool EnvironmentLock::try_lock() {
    if (held_by_this_thread()) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    depth_ = 1;
    return true;
}

void EnvironmentLock::unlock() {
    if (!held_by_this_thread()) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    if (--depth_ > 0) return;
    // Cleared before the release: a store after it could wipe the id of the next owner.
    owner_.store(std::thread::id(), std::memory_order_release);
    mutex_.unlock();
}
