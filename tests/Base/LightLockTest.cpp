#include "Base/LightLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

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

// Held by a process that has no other thread yet, then wanted by a thread started while it
// is held: the new thread finds it held, sleeps on it, and the release wakes it. The exit
// code names the first thing that went wrong.
template <typename Lock>
int taken_alone_then_wanted() {
#if __has_include(<sys/single_threaded.h>)
    if (!__libc_single_threaded) return 1;
#endif
    Lock lock;
    lock.lock();
    std::atomic<bool> refused{false}, taken{false};
    std::thread other([&] {
        refused = !lock.try_lock();
        lock.lock();
        taken = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool taken_while_held = taken;
    lock.unlock();
    other.join();
    if (!refused) return 2;
    if (taken_while_held) return 3;
    if (!taken) return 4;
    if (!lock.try_lock()) return 5;
    lock.unlock();
    return 0;
}

TEST(LightLockDeathTest, ALockTakenAloneHoldsAgainstAThreadStartedLater) {
    // A child of its own: a process that has never started a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(taken_alone_then_wanted<LightLock>()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(taken_alone_then_wanted<RecursiveLightLock>()),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
