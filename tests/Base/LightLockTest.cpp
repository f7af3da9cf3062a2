#include "Base/LightLock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Threads add to a plain counter under the lock, the recursive one taken twice at a time:
// an addition lost to another thread's shows in the total (and to the race detector).
template <typename Lock>
long counted_under(int depth) {
    Lock lock;
    long counter = 0;
    constexpr int threads = 4, additions = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < additions; ++i) {
                for (int d = 0; d < depth; ++d)
                    lock.lock();
                ++counter;
                for (int d = 0; d < depth; ++d)
                    lock.unlock();
            }
        });
    for (std::thread& w : workers)
        w.join();
    return counter;
}

TEST(LightLock, HoldersOnSeveralThreadsNeverOverlap) {
    EXPECT_EQ(counted_under<LightLock>(1), 80000);
    EXPECT_EQ(counted_under<RecursiveLightLock>(1), 80000);
    EXPECT_EQ(counted_under<RecursiveLightLock>(2), 80000);
}

TEST(LightLock, ARecursiveHoldEndsWithItsOutermostRelease) {
    RecursiveLightLock lock;
    const auto free_elsewhere = [&] {
        bool taken = false;
        std::thread([&] {
            taken = lock.try_lock();
            if (taken) lock.unlock();
        }).join();
        return taken;
    };
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    lock.lock();
    EXPECT_FALSE(free_elsewhere());
    for (const bool expected : {false, false, true}) {
        lock.unlock();
        EXPECT_EQ(free_elsewhere(), expected);
    }
}

} // namespace
