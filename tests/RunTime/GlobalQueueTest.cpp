/*
 * Checks the global queue against a simulated clock: the order of its keys, when it arms its
 * wake-up, what it runs or cancels, and how message batches leave it. The fixture joins a queue to
 * a FakeSchedulerHost, and add() registers Recorder entries that write to a shared journal.
 * Advancing the host runtime triggers the wake-ups, and the tests then compare the journal, the
 * armed date or the messages sent. Entry dates are in seconds but the runtime advances in
 * milliseconds, so 1000.0 reaches an entry dated 1.0.
 */
#include "RunTime/Time/GlobalQueue.h"

#include "Base/Error.h"
#include "FakeSchedulerHost.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries only the priority and creation number that a key needs for ordering; the visible work is
// done by the Recorder.
struct NoAction : TimedEntry {
    using TimedEntry::TimedEntry;
    void callback() override {}
};

// An entry of the global queue that notes its run in the journal.
struct Recorder : SchedulerExecutable {
    Recorder(GlobalQueue* q, std::string n, std::vector<std::string>* j, FakeSchedulerHost* h)
        : SchedulerExecutable(q), name(std::move(n)), journal(j), host(h) {}
    void run_until(double) override {
        // Depth must be exactly 1 here. Any other depth lengthens the note, so comparing with a
        // plain "a@1" also proves the run happened inside a single instant.
        journal->push_back(name + "@" + std::to_string(host->instants) +
                           (host->depth == 1 ? "" : " outside an instant"));
    }
    // The "!" sets a cancellation apart from a run, which is noted with "@".
    void clear_current_actions(bool) override { journal->push_back(name + "!"); }
    std::string name;
    std::vector<std::string>* journal;
    FakeSchedulerHost* host;
};

class GlobalQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_console::set_echo(false);
        host_runtime::start(host_runtime::TimeMode::simulated);
        queue = std::make_unique<GlobalQueue>();
        host = std::make_unique<FakeSchedulerHost>(*queue);
        queue->init_now();
    }
    void TearDown() override {
        // Recorders hold raw pointers to the queue and the host, so they go first. The host
        // follows because its destructor still calls the queue.
        recorders.clear();
        host.reset();
        queue.reset();
        host_runtime::stop();
        host_console::set_echo(true);
        // The counter is global, so errors provoked on purpose in one test would otherwise still
        // be counted in the next.
        reset_global_error_counter();
    }

    // The returned pointer belongs to recorders and stays valid as that vector grows, since only
    // the owning pointers move. It lasts until TearDown.
    Recorder* add(const std::string& name, double date, int prio, std::uint64_t creation) {
        recorders.push_back(std::make_unique<Recorder>(queue.get(), name, &journal, host.get()));
        Recorder* r = recorders.back().get();
        entries.push_back(entry_ptr(new NoAction(prio, creation)));
        // The key must be complete before insert, which files the entry by it: the date comes from
        // the key itself, the priority and creation number from the NoAction it points to.
        r->key = {entries.back().get(), date};
        queue->insert(r, r->key);
        return r;
    }

    std::unique_ptr<GlobalQueue> queue;
    std::unique_ptr<FakeSchedulerHost> host;
    std::vector<std::unique_ptr<Recorder>> recorders;
    // A key names its entry without holding it.
    std::vector<entry_ptr> entries;
    std::vector<std::string> journal;
};

} // namespace

TEST(KeyOrder, DateThenPriorityThenCreation) {
    struct Case {
        double da;
        int pa;
        std::uint64_t ca;
        double db;
        int pb;
        std::uint64_t cb;
        bool before;
    };
    // The rows place the date tolerance between 1e-12, where dates count as equal, and 3e-11,
    // where they differ. In the last row 1ull << 63 would be negative if read as signed and would
    // sort before 1, so the expected false requires an unsigned comparison.
    const Case cases[] = {
        {1.0, 9, 9, 2.0, 0, 0, true},           // the date decides first
        {1.0, 0, 1, 1.0 + 1e-12, 5, 0, true},   // within the epsilon the priority decides
        {1.0 + 1e-12, 5, 0, 1.0, 0, 1, false},  //   whatever the dates' own order
        {1.0, 3, 7, 1.0, 3, 8, true},           // then the creation number
        {1.0, -2, 7, 1.0, 3, 1, true},          // priorities are signed
        {1.0, 0, 0, 1.0 + 3e-11, 0, 0, true},   // past the epsilon the date decides again
        {1.0, 0, 1ull << 63, 1.0, 0, 1, false}, // creation numbers are unsigned
    };
    for (const Case& c : cases) {
        const entry_ptr a(new NoAction(c.pa, c.ca));
        const entry_ptr b(new NoAction(c.pb, c.cb));
        EXPECT_EQ(compare_date_and_exe(a, c.da, b, c.db), c.before)
            << c.da << "/" << c.pa << "/" << c.ca << " vs " << c.db << "/" << c.pb << "/" << c.cb;
    }
}

TEST_F(GlobalQueueTest, DueEntriesRunInKeyOrderEachInItsOwnInstant) {
    // The entries are added out of order so that insertion order cannot pass for key order.
    add("late", 1.0002, 0, 1);
    add("c", 1.00005, 0, 2);
    add("b", 1.0, 1, 3);
    add("a", 1.0, 0, 4);
    add("a2", 1.0 + 1e-12, 0, 5);
    EXPECT_DOUBLE_EQ(queue->wait_date, 1.0);
    host_runtime::advance_to(1000.0);
    // a2 is dated slightly after b but within the tolerance, so its priority 0 puts it ahead of
    // b's 1; a precedes a2 by creation number, 4 before 5. The clock stops at 1.0, yet c at
    // 1.00005 runs in the same wake-up, while late at 1.0002 has to wait for another.
    EXPECT_EQ(journal, (std::vector<std::string>{"a@1", "a2@2", "b@3", "c@4"}));
    EXPECT_TRUE(queue->armed);
    EXPECT_DOUBLE_EQ(queue->wait_date, 1.0002);
    host_runtime::advance_to(2000.0);
    EXPECT_EQ(journal.back(), "late@5");
    EXPECT_TRUE(queue->empty());
    EXPECT_GE(host->dated_locks, 2) << "wake-ups take the dated lock";
}

TEST_F(GlobalQueueTest, ArmingFollowsTheEarliestEntry) {
    Recorder* at2 = add("at2", 2.0, 0, 1);
    add("at3", 3.0, 0, 2);
    EXPECT_DOUBLE_EQ(queue->wait_date, 2.0) << "a later entry leaves the clock alone";
    Recorder* at1 = add("at1", 1.0, 0, 3);
    EXPECT_DOUBLE_EQ(queue->wait_date, 1.0) << "an earlier entry re-arms";
    queue->remove(at2);
    EXPECT_DOUBLE_EQ(queue->wait_date, 1.0) << "removing a later entry changes nothing";
    queue->remove(at1);
    EXPECT_DOUBLE_EQ(queue->wait_date, 3.0) << "removing the earliest re-arms on the next";
    queue->clear();
    EXPECT_FALSE(queue->armed);
    add("again", 4.0, 0, 4);
    queue->remove(recorders.back().get());
    EXPECT_FALSE(queue->armed);
    EXPECT_DOUBLE_EQ(queue->wait_date, -1.0) << "removing the last entry disarms";
    host_runtime::advance_to(5000.0);
    // An empty journal rules out "!" notes as well as runs: remove() and clear() drop entries
    // without calling clear_current_actions.
    EXPECT_TRUE(journal.empty());
}

// Each executable has one registration: two whose keys order alike both run, and one
// registered again moves instead of running twice.
TEST_F(GlobalQueueTest, EveryExecutableRunsOnceWhateverItsKey) {
    add("twin1", 1.0, 0, 7);
    add("twin2", 1.0, 0, 7);
    Recorder* moved = add("moved", 1.0, 0, 8);
    // The key is changed while the entry is still registered under its old date, and the second
    // insert has to replace that registration. A leftover one would make the size 4 and add a
    // third run at 1.0.
    moved->key.date = 3.0;
    queue->insert(moved, moved->key);
    EXPECT_EQ(queue->size(), 3u);
    host_runtime::advance_to(2000.0);
    ASSERT_EQ(journal.size(), 2u);
    // The twins' keys are equal in date, priority and creation number, so the test does not depend
    // on which of them runs first.
    EXPECT_EQ(journal[0].substr(0, 4), "twin");
    EXPECT_EQ(journal[1].substr(0, 4), "twin");
    host_runtime::advance_to(4000.0);
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal.back().substr(0, 6), "moved@");
}

TEST_F(GlobalQueueTest, RunawayActivityAtOneDateTripsThePanicAndCancelsWhatIsDue) {
    host_console::Capture capture;
    // Two more than the limit: entries e0 to e(n-2) run, which is PANIC_COUNT + 1 of them, and
    // exactly one due entry, e(n-1), is left to be cancelled.
    const int n = GlobalQueue::PANIC_COUNT + 2;
    for (int i = 0; i < n; ++i)
        add("e" + std::to_string(i), 1.0, 0, i);
    add("later", 1.5, 0, n);
    host_runtime::advance_to(1000.0);
    const auto ran = std::count_if(journal.begin(), journal.end(),
                                   [](const std::string& s) { return s.find('@') != s.npos; });
    EXPECT_EQ(ran, GlobalQueue::PANIC_COUNT + 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "e" + std::to_string(n - 1) + "!");
    const auto errors = reports::errors(capture);
    // The panic must be reported once for the whole burst, not once for each cancelled entry.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& s) { return s.find("PANIC (s)") != s.npos; }),
              1);
    EXPECT_DOUBLE_EQ(queue->next_date(), 1.5) << "what is due later survives";
    host_runtime::advance_to(2000.0);
    EXPECT_EQ(journal.back().substr(0, 6), "later@");
}

TEST_F(GlobalQueueTest, KillAllAndTeardownStopWakeUps) {
    add("x", 1.0, 0, 1);
    // With the flag up the wake-up runs nothing and also leaves x registered, hence the size of 1
    // below.
    host->killall = true;
    host_runtime::advance_to(1000.0);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(queue->size(), 1u) << "the kill-all clears it under the lock";
    host->killall = false;
    // From here the flag is down again, so only the stopped clock keeps both the overdue x and the
    // new y from running.
    queue->stop_clock_definitely();
    add("y", 2.0, 0, 2);
    host_runtime::advance_to(3000.0);
    EXPECT_TRUE(journal.empty());
}

TEST_F(GlobalQueueTest, InitNowWhileArmedReportsAndStillResetsTheOrigin) {
    host_console::Capture capture;
    // Moving to 3 s first makes the reset visible: the clock must read 0 afterwards. The entry
    // added next arms the queue, which is the condition that gets reported.
    host_runtime::advance_to(3000.0);
    add("x", 10.0, 0, 1);
    queue->init_now();
    const auto errors = reports::errors(capture);
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [](const std::string& s) {
                               return s.find("reset time origin while delay pending") != s.npos;
                           }),
              errors.end());
    EXPECT_NEAR(queue->clock().GetExternalTime(), 0.0, 1e-9);
    // -1 is the value wait_date takes when the queue is disarmed.
    EXPECT_DOUBLE_EQ(queue->wait_date, -1.0);
}

TEST_F(GlobalQueueTest, BatchesLeaveInOrderOutsideTheLock) {
    auto batch = [](std::initializer_list<const char*> names) {
        auto b = std::make_unique<MessageBatch>();
        for (const char* n : names)
            b->push_back({n, {}});
        return b;
    };
    {
        // The lock is held while the first batches are handed over, so any sending at this point
        // would set sent_under_lock.
        HostLock hold(*host, -1.0);
        queue->send_at_timer_level(batch({"one", "two"}));
        queue->send_at_timer_level(batch({"three"}));
        queue->purge_osc();
    }
    queue->send_at_timer_level(batch({"four"}));
    // The count is in messages, not batches: 2 + 1 + 1 gives 4 from three batches.
    EXPECT_EQ(queue->timer_level_count(), 4u);
    host_runtime::advance(1.0);
    EXPECT_EQ(host->sent, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_FALSE(host->sent_under_lock);
    EXPECT_EQ(queue->timer_level_count(), 0u);

    queue->send_at_timer_level(batch({"dropped"}));
    // Kill-all and destruction are each raised before the wake-up that would deliver the batch, so
    // the total sent must stay at the 4 from above.
    host->killall = true;
    host_runtime::advance(1.0);
    host->killall = false;
    queue->send_at_timer_level(batch({"unsent"}));
    host->destroyed = true;
    host_runtime::advance(1.0);
    EXPECT_EQ(host->sent.size(), 4u);
}

TEST_F(GlobalQueueTest, SentBatchesComeBackEmptyWithTheirRoom) {
    auto first = std::make_unique<MessageBatch>();
    first->push_back({"one", {1.0}});
    first->push_back({"two", {2.0}});
    queue->send_at_timer_level(std::move(first));
    host_runtime::advance(1.0);
    std::unique_ptr<MessageBatch> again;
    {
        HostLock hold(*host, -1.0);
        // take_batch is called under the host lock and hands back a batch for reuse, emptied but
        // with room for at least the two messages it carried.
        again = queue->take_batch();
    }
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty()) << "nothing of the sent batch leaves twice";
    EXPECT_GE(again->capacity(), 2u);
    again->push_back({"three", {3.0}});
    queue->send_at_timer_level(std::move(again));
    host_runtime::advance(1.0);
    // Had the reused batch kept its old contents, "one" and "two" would appear a second time
    // before "three".
    EXPECT_EQ(host->sent, (std::vector<std::string>{"one", "two", "three"}));
}
