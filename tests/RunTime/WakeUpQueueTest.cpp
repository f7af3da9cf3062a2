#include "RunTime/Time/WakeUpQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Key {
    double date;
    std::int32_t priority;
    std::uint64_t creation;
    WakeUpQueue::handle_t handle;
};

bool key_less(const Key& a, const Key& b) {
    return date_priority_creation_less(a.date, a.priority, a.creation, b.date, b.priority,
                                       b.creation);
}

// The creation numbers of the queue's slots in the order it gives them up.
std::vector<std::uint64_t> drained(WakeUpQueue& queue) {
    std::vector<std::uint64_t> out;
    while (!queue.empty()) {
        out.push_back(queue.top().creation);
        queue.pop();
    }
    return out;
}

} // namespace

// Against a plain sorted list: registrations come out by date, then priority, then
// creation, however they went in (after the latest, or anywhere), whichever were taken out
// on the way, and however long the queue ran.
TEST(WakeUpQueue, GivesUpRegistrationsInKeyOrderThroughAnyMix) {
    struct Case {
        const char* what;
        int steps;
        int pop_percent;   // the earliest taken
        int later_percent; // pushes after every waiting one (the usual wait)
        int erase_percent; // registrations taken out from anywhere
        int dates;         // distinct dates among the others: priority and creation decide
        unsigned seed;
        // Of the later pushes, those at the latest date again (within a few epsilons): a
        // tie with the last slot of a run, decided by priority, then creation.
        int repeat_percent = 0;
    };
    const Case cases[] = {
        {"steady waits only", 20000, 49, 100, 0, 1000, 1},
        {"steady waits and erasures", 20000, 40, 100, 15, 1000, 2},
        {"arbitrary dates", 3000, 30, 0, 0, 1000, 3},
        {"few dates", 3000, 30, 0, 10, 3, 4},
        {"a mix", 20000, 40, 70, 15, 50, 5},
        {"steady waits tied at one date", 20000, 45, 100, 5, 1000, 6, 60},
        {"a mix with ties", 20000, 40, 80, 10, 20, 7, 40},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        WakeUpQueue queue;
        std::vector<Key> model; // sorted
        std::uint64_t creation = 0;
        double latest = 0.0;
        for (int step = 0; step < c.steps; ++step) {
            const int roll = int(random() % 100);
            if (!model.empty() && roll < c.pop_percent) {
                ASSERT_EQ(queue.top().creation, model.front().creation) << c.what << " " << step;
                queue.pop();
                model.erase(model.begin());
            } else if (!model.empty() && roll < c.pop_percent + c.erase_percent) {
                const std::size_t i = random() % model.size();
                queue.erase(model[i].handle);
                model.erase(model.begin() + long(i));
            } else {
                Key k{double(random() % c.dates), int(random() % 3) - 1, ++creation, 0};
                if (int(random() % 100) < c.later_percent) {
                    if (int(random() % 100) < c.repeat_percent)
                        k.date = latest + DATE_EPSILON * double(int(random() % 3) - 1) / 4;
                    else
                        k.date = latest += 1.0;
                }
                k.handle = queue.push(k.date, k.priority, k.creation, nullptr);
                model.insert(std::upper_bound(model.begin(), model.end(), k, key_less), k);
            }
            ASSERT_EQ(queue.size(), model.size()) << c.what;
            // The look ahead starts at the earliest and only goes later, through live
            // registrations; while every wait comes after the others it is the exact order.
            std::vector<Key> seen;
            queue.ahead(6, [&](const WakeUpQueue::Slot& s, std::size_t k) {
                ASSERT_EQ(k, seen.size());
                seen.push_back({s.date, s.priority, s.creation, s.handle});
            });
            ASSERT_LE(seen.size(), std::min<std::size_t>(6, model.size())) << c.what;
            ASSERT_EQ(seen.empty(), model.empty()) << c.what;
            for (std::size_t k = 0; k < seen.size(); ++k) {
                const bool live = std::any_of(model.begin(), model.end(), [&](const Key& m) {
                    return m.creation == seen[k].creation;
                });
                ASSERT_TRUE(live) << c.what << " " << step;
                if (k == 0) {
                    ASSERT_EQ(seen[k].creation, model.front().creation) << c.what << " " << step;
                } else {
                    ASSERT_TRUE(key_less(seen[k - 1], seen[k])) << c.what << " " << step;
                }
                if (c.later_percent == 100 && c.repeat_percent == 0) {
                    ASSERT_EQ(seen[k].creation, model[k].creation) << c.what << " " << step;
                }
            }
            if (c.later_percent == 100 && c.repeat_percent == 0) {
                ASSERT_EQ(seen.size(), std::min<std::size_t>(6, model.size())) << c.what;
            }
        }
        std::vector<std::uint64_t> expected;
        for (const Key& k : model)
            expected.push_back(k.creation);
        std::vector<std::uint64_t> listed;
        for (const WakeUpQueue::Slot& s : queue.in_order())
            listed.push_back(s.creation);
        EXPECT_EQ(listed, expected) << c.what;
        EXPECT_EQ(drained(queue), expected) << c.what;
    }
}

// Handles outlive the moves of their slots and are reused once free: taking out the
// registration a handle names never takes another.
TEST(WakeUpQueue, HandlesNameTheirRegistrationThroughMovesAndReuse) {
    WakeUpQueue queue;
    const WakeUpQueue::handle_t late = queue.push(5.0, 0, 1, nullptr);
    const WakeUpQueue::handle_t early = queue.push(1.0, 0, 2, nullptr);
    EXPECT_TRUE(queue.is_top(early));
    queue.push(3.0, 0, 3, nullptr);
    queue.pop();
    const WakeUpQueue::handle_t again = queue.push(0.5, 0, 4, nullptr);
    EXPECT_EQ(again, early) << "a freed handle is handed out again";
    EXPECT_TRUE(queue.is_top(again));
    queue.erase(late);
    EXPECT_EQ(drained(queue), (std::vector<std::uint64_t>{4, 3}));
    queue.push(2.0, 0, 5, nullptr);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.is_top(again));
}

// A queue takes the rooms the last one freed on its thread left: whatever that one held
// when it went (registrations in runs, in the heap, free handles chained), the next starts
// empty, hands out its handles from the first and orders only its own registrations.
TEST(WakeUpQueue, StartsEmptyInTheRoomsOfOneFreedFull) {
    for (const bool in_heap : {false, true}) {
        {
            WakeUpQueue gone;
            for (int k = 0; k < 5000; ++k)
                gone.push(in_heap ? double((k * 7919) % 5000) : double(k), 0, std::uint64_t(k + 1),
                          nullptr);
            for (int k = 0; k < 1500; ++k)
                gone.pop();
        }
        WakeUpQueue queue;
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.size(), 0u);
        EXPECT_TRUE(queue.in_order().empty());
        int ahead = 0;
        queue.ahead(6, [&](const WakeUpQueue::Slot&, std::size_t) { ++ahead; });
        EXPECT_EQ(ahead, 0);
        EXPECT_EQ(queue.push(2.0, 0, 1, nullptr), 0u);
        EXPECT_EQ(queue.push(1.0, 0, 2, nullptr), 1u);
        EXPECT_EQ(queue.push(3.0, 0, 3, nullptr), 2u);
        EXPECT_EQ(drained(queue), (std::vector<std::uint64_t>{2, 1, 3})) << in_heap;
    }
}
