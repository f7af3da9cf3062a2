// The environment lock under one and several threads: only the outermost release hands
// the batch on, once, and the scheduler's thread sends it after the lock is free.
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The counters are atomic because the sending function and the thread bodies may run on different
// threads of one test.
struct LockFixture : ::testing::Test {
    corvala_core core;
    GlobalEnvironment& genv = *core.global_environment();
    std::atomic<int> sent{0};
    std::atomic<bool> held_while_sending{false};

    LockFixture() {
        // Replaces the real output: each message is counted, and one send under the lock is enough
        // to set the flag for the rest of the test.
        core.send_one_message = [this](const message_t&) {
            if (genv.env_lock_held()) held_while_sending = true;
            ++sent;
        };
    }
    // Pushes straight into the shared batch without locking, so a caller must already hold a
    // ProtectEnv.
    void produce(int n) {
        for (int i = 0; i < n; ++i)
            core.out_batch.push_back({"out", {double(i)}});
    }
};

TEST_F(LockFixture, NestedHoldsHandTheBatchOnOnlyAtTheOutermostRelease) {
    {
        ProtectEnv outer(&genv);
        {
            // Built from the core instead of the environment, yet it nests on the same lock: the
            // depth is back to 1, not 0, when it ends.
            ProtectEnv inner(&core);
            produce(3);
        }
        EXPECT_EQ(genv.env_lock_depth(), 1);
        EXPECT_EQ(core.out_batch.size(), 3u);
        EXPECT_EQ(core.global_scheduler().immediate_count(), 0u);
    }
    EXPECT_FALSE(genv.env_lock_held());
    EXPECT_TRUE(core.out_batch.empty());
    // Three messages leave as one scheduled task. The statistics agree: the total grows by 3, the
    // bin for size 3 by one.
    EXPECT_EQ(core.global_scheduler().immediate_count(), 1u);
    EXPECT_EQ(genv.statistics().total_messages, 3u);
    EXPECT_EQ(genv.statistics().message_bins[Histogram::bin_of(3)], 1u);
    core.global_scheduler().run_immediate();
    EXPECT_EQ(sent, 3);
    EXPECT_GE(GlobalEnvironment::batch_capacity(), 4u);
}

TEST_F(LockFixture, AnEmptyBatchCountsNothingAndSchedulesNothing) {
    { ProtectEnv hold(&genv); }
    EXPECT_EQ(genv.statistics().total_messages, 0u);
    // No bin may move, so an empty batch is not recorded as a batch of size 0 either.
    for (auto b : genv.statistics().message_bins)
        EXPECT_EQ(b, 0u);
    EXPECT_EQ(core.global_scheduler().immediate_count(), 0u);
}

TEST_F(LockFixture, TheSchedulerThreadSendsItselfOutsideTheLock) {
    {
        // The date argument makes this thread the scheduler's for as long as the hold lasts, and
        // 2.5 becomes its current date.
        ProtectEnv wake(&genv, 2.5);
        EXPECT_TRUE(core.current_thread_is_global_scheduler());
        EXPECT_EQ(core.global_scheduler().current_date, 2.5);
        { ProtectEnv nested(&genv); }
        // The end of a nested hold without a date must not take the scheduler role away from the
        // outer one.
        EXPECT_TRUE(core.current_thread_is_global_scheduler());
        produce(2);
    }
    EXPECT_FALSE(core.current_thread_is_global_scheduler());
    EXPECT_EQ(core.global_scheduler().current_date, -1.0);
    // Nothing calls run_immediate here: the outermost release itself has sent both messages.
    EXPECT_EQ(sent, 2);
    EXPECT_FALSE(held_while_sending);
    EXPECT_EQ(core.global_scheduler().immediate_count(), 0u);
}

TEST_F(LockFixture, AnotherThreadWaitsWhileOneHolds) {
    std::atomic<bool> entered{false};
    std::thread other;
    {
        ProtectEnv hold(&genv);
        other = std::thread([&] {
            ProtectEnv mine(&genv);
            entered = true;
            EXPECT_TRUE(genv.is_protected());
            produce(1);
        });
        // Leaves the other thread time to reach the lock. If it starts late the check below still
        // passes, it only proves less.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered);
        EXPECT_FALSE(genv.env_lock_held() == false);
    }
    // The join stays outside the block: joining while holding the lock would wait for a thread
    // that waits for this one.
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(genv.is_protected());
    EXPECT_EQ(core.global_scheduler().immediate_count(), 1u);
}

TEST_F(LockFixture, ContendedBurstsEachLeaveExactlyOnce) {
    constexpr int threads = 4, rounds = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Only the first thread plays the scheduler; the other three leave their messages
                // as scheduled tasks.
                if (t == 0) {
                    ProtectEnv wake(&genv, double(i));
                    ProtectEnv nested(&core);
                    produce(2);
                } else {
                    ProtectEnv hold(&core);
                    produce(1);
                }
            }
        });
    for (auto& w : workers)
        w.join();
    // Sends what is still queued, after the joins so that no producer is left: 200 * 2 + 3 * 200 =
    // 1000 messages.
    core.global_scheduler().run_immediate();
    EXPECT_EQ(sent, rounds * 2 + (threads - 1) * rounds);
    EXPECT_FALSE(held_while_sending);
    ProtectEnv hold(&genv);
    EXPECT_EQ(genv.statistics().total_messages, unsigned(rounds * 2 + (threads - 1) * rounds));
}

} // namespace
