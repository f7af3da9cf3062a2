// The per-thread execution state: one object for the whole life of its thread, made fresh
// on each thread's first read, whichever thread reads first.
#include "Base/ExecutionState.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ExecutionStateTest, EachThreadReadsItsOwnStateFromItsFirstRead) {
    ExecutionState& mine = ExecutionState::current();
    mine.domain_index = 7;
    constexpr int threads = 4;
    std::vector<const ExecutionState*> first(threads), again(threads);
    std::vector<short> seen(threads, -1);
    std::vector<std::thread> running;
    for (int k = 0; k < threads; ++k)
        running.emplace_back([&, k] {
            first[k] = &ExecutionState::current();
            seen[k] = first[k]->domain_index;
            ExecutionState::current().domain_index = static_cast<short>(100 + k);
            again[k] = &ExecutionState::current();
        });
    for (std::thread& t : running)
        t.join();
    EXPECT_EQ(&ExecutionState::current(), &mine);
    EXPECT_EQ(mine.domain_index, 7);
    mine.domain_index = 0;
    for (int k = 0; k < threads; ++k) {
        EXPECT_EQ(first[k], again[k]) << k;
        EXPECT_NE(first[k], &mine) << k;
        EXPECT_EQ(seen[k], 0) << k;
    }
}
