/*
 * Exercises a bounded queue that passes items from a producer thread to a consumer. Two small
 * policies supply the item type, capacity and end marker: pointers with room for ten, and integers
 * with room for thirty-two. The tests cover a full ring with and without a drop callback,
 * stopping, ending a consumer that waits on another thread, and pushing from a second thread.
 */
#include "RunTime/ActivityQueue.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Windows {
    using item_t = float*;
    static constexpr std::size_t capacity = 10;
    static item_t end_marker() { return nullptr; }
    static bool is_end(const item_t& w) { return w == nullptr; }
};

struct Tokens {
    using item_t = int;
    static constexpr std::size_t capacity = 32;
    // -1 is reserved as the end marker, so the tests push only values from 0 up.
    static item_t end_marker() { return -1; }
    static bool is_end(const item_t& t) { return t == -1; }
};

size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines)
        n += l.find(part) != std::string::npos;
    return n;
}

} // namespace

TEST(ActivityQueue, OverflowWithDropReturnsTheBacklogAndKeepsTheNewest) {
    host_console::Capture capture;
    float windows[11] = {};
    std::vector<float*> returned;
    ActivityQueue<Windows> q(1, [&](float*& w) {
        if (w) returned.push_back(w);
    });
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(q.push(&windows[i]));
    // The eleventh push finds ten items, hands them back oldest first and then stores its own,
    // which leaves a size of 1.
    EXPECT_TRUE(q.push(&windows[10]));
    ASSERT_EQ(returned.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(returned[i], &windows[i]);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.pop(), &windows[10]);
    EXPECT_EQ(q.overflow_count(), 1u);
    EXPECT_EQ(q.dropped_count(), 10u);
    EXPECT_EQ(count_containing(capture.texts(), "ActivityQueue overflow (size=10, #overflow=1)"),
              1u);
}

TEST(ActivityQueue, OverflowWithoutDropRefusesTheNewItemAndKeepsTheBacklog) {
    host_console::Capture capture;
    ActivityQueue<Tokens> q(1);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(q.push(i));
    EXPECT_FALSE(q.push(32));
    EXPECT_EQ(q.overflow_count(), 1u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(q.pop(), i);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(count_containing(capture.texts(), "size=32"), 1u);
}

TEST(ActivityQueue, StopLeavesOnlyTheEndMarkerAndCountsAbandonedItems) {
    int drops = 0;
    ActivityQueue<Tokens> with_drop(1, [&](int&) { ++drops; });
    ActivityQueue<Tokens> without(1);
    for (ActivityQueue<Tokens>* q : {&with_drop, &without}) {
        q->push(7);
        q->push(8);
        q->stop();
        // A second stop adds no second marker and no second count: a single pop empties the queue,
        // and the dropped count stays 2.
        q->stop();
        EXPECT_FALSE(q->empty());
        EXPECT_TRUE(q->must_stop(q->pop()));
        EXPECT_TRUE(q->empty());
        EXPECT_EQ(q->dropped_count(), 2u);
    }
    EXPECT_EQ(drops, 2);
    with_drop.clear();
    EXPECT_EQ(drops, 2);
}

TEST(ActivityQueue, DestroyingWakesABlockedConsumerWithTheEndMarker) {
    auto* q = new ActivityQueue<Tokens>(1);
    std::vector<int> seen;
    std::thread consumer([&] {
        for (;;) {
            const int t = q->pop();
            if (Tokens::is_end(t)) return;
            seen.push_back(t);
        }
    });
    for (int i = 0; i < 5; ++i)
        q->push(i);
    // Stop abandons what is still queued, so the consumer has to drain all five tokens first.
    while (!q->empty())
        std::this_thread::yield();
    q->stop();
    // Joining first keeps the consumer out of pop() while the queue is deleted, and lets seen be
    // read without a lock.
    consumer.join();
    delete q;
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ActivityQueue, ASecondProducerThreadIsReportedOnce) {
    host_console::Capture capture;
    ActivityQueue<Tokens> q(0);
    q.push(1);
    std::thread other([&] {
        q.push(2);
        q.push(3);
    });
    other.join();
    EXPECT_EQ(q.size(), 3u) << "the ring stays whole";
    EXPECT_EQ(count_containing(capture.texts(host_console::LineKind::error), "second producer"),
              1u);
    // The report raised a global error count, which later tests would inherit.
    reset_global_error_counter();
}
