#include "Dsp/ActivityQueue.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using host_console::Capture;

namespace {

using reports::mentions;

// A producer that finishes early (a failing solver) must not take back what it already
// gave: the consumer drains the ring, then reads the end, and keeps reading it.
TEST(ActivityQueueTest, FinishingKeepsWhatIsQueuedThenGivesTheEnd) {
    std::vector<int> dropped;
    ActivityQueue<int, 4> queue(-1, 1, [&](int& item) { dropped.push_back(item); });
    ASSERT_TRUE(queue.push(1));
    ASSERT_TRUE(queue.push(2));
    queue.finish();
    std::vector<int> popped;
    for (int i = 0; i < 4; ++i)
        popped.push_back(queue.pop());
    EXPECT_EQ(popped, (std::vector<int>{1, 2, -1, -1}));
    EXPECT_TRUE(dropped.empty());
    EXPECT_FALSE(queue.must_stop());
}

TEST(ActivityQueueTest, FullRingDropsTheBacklogWithACallbackAndRefusesWithout) {
    struct Case {
        bool with_callback;
        bool pushed;                   // what the push into the full ring answers
        std::vector<int> dropped;      // what reached the callback
        std::vector<int> popped_after; // what the queue then holds, in order
    } cases[] = {
        {true, true, {1, 2, 3, 4}, {5}},
        {false, false, {}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Capture capture;
        std::vector<int> dropped;
        ActivityQueue<int, 4>::DropCallback drop;
        if (c.with_callback) drop = [&](int& item) { dropped.push_back(item); };
        ActivityQueue<int, 4> queue(-1, 1, drop);
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(queue.push(i));
        EXPECT_EQ(queue.push(5), c.pushed);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(queue.overflow_count(), 1u);
        EXPECT_EQ(queue.dropped_count(), c.dropped.size());
        EXPECT_TRUE(mentions(capture.texts(),
                             "ActivityQueue overflow (size=4, #overflow=1): result in loss of "
                             "operations"));
        std::vector<int> popped;
        while (!queue.empty())
            popped.push_back(queue.pop());
        EXPECT_EQ(popped, c.popped_after);
    }
}

TEST(ActivityQueueTest, StopLeavesOnlyTheEndMarkerAndClearEmpties) {
    std::vector<int> dropped;
    ActivityQueue<int, 4> queue(-1, 1, [&](int& item) { dropped.push_back(item); });
    queue.clear();
    EXPECT_TRUE(dropped.empty());
    queue.push(7);
    queue.push(8);
    queue.stop();
    queue.stop();
    EXPECT_EQ(dropped, (std::vector<int>{7, 8}));
    EXPECT_FALSE(queue.empty());
    const int first = queue.pop();
    EXPECT_TRUE(queue.is_end_marker(first));
    EXPECT_TRUE(queue.must_stop(3));
    EXPECT_TRUE(queue.empty());
    // The end marker never reaches the callback, even when cleared.
    queue.push(9);
    queue.stop();
    queue.clear();
    EXPECT_EQ(dropped, (std::vector<int>{7, 8, 9}));
    EXPECT_TRUE(queue.empty());
}

} // namespace
