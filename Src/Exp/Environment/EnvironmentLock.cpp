#include "Exp/Environment/EnvironmentLock.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"

void EnvironmentLock::lock() {
    if (ExecutionState::current().real_time) CORVALA_INTERNAL_ERROR();
    mutex_.lock();
    taken();
}

bool EnvironmentLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    taken();
    return true;
}

void EnvironmentLock::taken() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_release);
}

void EnvironmentLock::unlock() {
    if (!held_by_this_thread()) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
    mutex_.unlock();
}
