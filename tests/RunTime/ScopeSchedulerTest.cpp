/*
 * Drives a scope's queue of timed entries with a fake host and a simulated clock. The fixture sets
 * up a global queue, a host over it, a scope in physical time and a scope that follows a tempo
 * variable at 120, so that one beat lasts half a second. A test schedules entries in beats or in
 * seconds, then lets the clock wake the queue through advance_to, or sets the host's now and
 * starts a pass itself. The entries write to one shared journal, from which the tests read what
 * ran, in which order and in which instant. The global queue holds the scope once, at the date of
 * its earliest entry.
 */
#include "RunTime/Time/ScopeScheduler.h"

#include "Base/Error.h"
#include "FakeSchedulerHost.h"
#include "Listening/TempoClass.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class ScopeQueue : public ::testing::Test {
protected:
    // The order matters: the host runtime is started before the queue, the host and the scopes are
    // built on the queue, and the tempo is set before a scope is given the variable.
    void SetUp() override {
        host_console::set_echo(false);
        host_runtime::start(host_runtime::TimeMode::simulated);
        queue = std::make_unique<GlobalQueue>();
        host = std::make_unique<FakeSchedulerHost>(*queue);
        queue->init_now();
        var.tempo = 120.0;
        physical = SyncScope::make(*queue, strategy_ptr(new SynchroStrategy_physic), {}, 0.0, {},
                                   0.0, true);
        scope = SyncScope::make(*queue, strategy_ptr(new SynchroStrategy_var(&var, 3)));
        // Links the two scopes, so that a delay given in seconds to the tempo scope can wait in
        // the physical one.
        scope->physical_scope = physical.get();
    }
    // Members would otherwise be destroyed after this method, when the host runtime has already
    // stopped. They are released here first, the scopes before the host and queue they use. The
    // error counter is global and one test raises an error on purpose, so it is reset for the next
    // test.
    void TearDown() override {
        scope.reset();
        physical.reset();
        host.reset();
        queue.reset();
        host_runtime::stop();
        host_console::set_echo(true);
        reset_global_error_counter();
    }

    // Each entry gets the next creation number. It journals its name followed by "@" and the
    // instant when it is called back, or by "!" when a pass refuses it at the limit.
    entry_ptr entry(const std::string& name, int prio = 0) {
        return entry_ptr(new JournalEntry(name, prio, ++created, &journal, host.get()));
    }

    std::unique_ptr<GlobalQueue> queue;
    std::unique_ptr<FakeSchedulerHost> host;
    // The scope's strategy keeps to this variable by address, so it has to live as long as the
    // scope.
    t_tempo_var var;
    sync_scope_ptr physical, scope;
    std::vector<std::string> journal;
    std::uint64_t created = 0;
};

} // namespace

TEST_F(ScopeQueue, EntriesRunInBeatOrderWithOneInstantPerDistinctBeat) {
    // At half a second per beat, 4.0 beats fall at 2.0 s and 4.5 at 2.25 s. Advancing to 2100 ms
    // therefore runs the first three and leaves "b". "a0" passes "a" by its lower priority value,
    // and "c", only 0.00005 beat later, shares their instant 1.
    scope->schedule_in(4.5, RELATIVE, entry("b"));
    scope->schedule_in(4.0, RELATIVE, entry("a", 1));
    scope->schedule_in(4.0, RELATIVE, entry("a0", -1));
    scope->schedule_in(4.00005, RELATIVE, entry("c"));
    EXPECT_DOUBLE_EQ(queue->next_date(), 2.0) << "registered once, at its earliest in seconds";
    EXPECT_EQ(queue->size(), 1u);
    host_runtime::advance_to(2100.0);
    EXPECT_EQ(journal, (std::vector<std::string>{"a0@1", "a@1", "c@1"}));
    host_runtime::advance_to(3000.0);
    EXPECT_EQ(journal.back(), "b@2");
    EXPECT_TRUE(scope->empty());
    EXPECT_TRUE(queue->empty());
}

TEST_F(ScopeQueue, BeatsApartInOneWindowGetTheirOwnInstants) {
    scope->schedule_in(4.0, RELATIVE, entry("x"));
    scope->schedule_in(4.5, RELATIVE, entry("y"));
    scope->schedule_in(4.5, RELATIVE, entry("z"));
    host->set_now(3.0);
    // Read after the clock is set, because "x" is expected in the instant already open. "y", half
    // a beat later, opens the next one and "z", on the same beat, shares it.
    const int before = host->instants;
    scope->run_until(3.0);
    EXPECT_EQ(journal, (std::vector<std::string>{"x@" + std::to_string(before),
                                                 "y@" + std::to_string(before + 1),
                                                 "z@" + std::to_string(before + 1)}));

    // These two beats differ by 0.0001 and would be told apart by the journal if the pass opened
    // instants as the one above did.
    scope->schedule_in(1.0, RELATIVE, entry("p"));
    scope->schedule_in(1.0001, RELATIVE, entry("q"));
    host->set_now(4.0);
    const int now_instants = host->instants;
    // A negative bound asks for a re-planning pass: it runs what is due at the host's current
    // time, here both entries, without moving to a new instant.
    scope->run_until(-1.0);
    EXPECT_EQ(host->instants, now_instants) << "a re-planning pass opens no instant";
    EXPECT_EQ(journal.size(), 5u);
}

TEST_F(ScopeQueue, DelaysInSecondsWaitInPhysicalTime) {
    host->set_now(1.0);
    const entry_ptr e = entry("in 2 s");
    // The tempo scope receives the request but passes it on: its own queue stays empty and the
    // physical scope holds the entry, due at 1.0 + 2.0 = 3.0 s.
    scope->schedule_in(2.0, ABSOLUTE, e);
    EXPECT_TRUE(scope->empty());
    EXPECT_EQ(physical->size(), 1u);
    EXPECT_TRUE(e->waiting_in_physical_time);
    EXPECT_DOUBLE_EQ(queue->next_date(), 3.0);
    host_runtime::advance_to(3500.0);
    ASSERT_EQ(journal.size(), 1u);
    // The position is counted in the physical scope, where a beat is a second. In the tempo scope
    // the same moment would be beat 6.
    EXPECT_DOUBLE_EQ(e->beat_position, 3.0);
}

TEST_F(ScopeQueue, APassCallsBackAtMostItsLimitAndTheRestWaits) {
    host_console::Capture capture;
    // Two more than the limit gives one entry for each outcome: the first PASS_LIMIT are called
    // back, the next is journaled with "!" as refused, and the last stays in the queue.
    const int n = TS_scheduler::PASS_LIMIT + 2;
    for (int i = 0; i < n; ++i)
        scope->schedule_in(1.0, RELATIVE, entry("e" + std::to_string(i)));
    host->set_now(0.5);
    scope->run_until(-1.0);
    const auto called = std::count_if(journal.begin(), journal.end(), [](const std::string& s) {
        return s.find('@') != std::string::npos;
    });
    EXPECT_EQ(called, TS_scheduler::PASS_LIMIT);
    EXPECT_EQ(journal.back(), "e" + std::to_string(TS_scheduler::PASS_LIMIT) + "!");
    EXPECT_EQ(scope->size(), 1u);
    const auto errors = reports::errors(capture);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("PANIC (ts): too much activities (1001) without time progression "
                             "(1 in a row)"),
              std::string::npos);
    // The remaining entry is still due, and a second pass starts with a fresh count and takes it.
    scope->run_until(-1.0);
    EXPECT_TRUE(scope->empty());
}

TEST_F(ScopeQueue, StopRequestsAndRemovals) {
    scope->schedule_in(1.0, RELATIVE, entry("first"));
    const entry_ptr second = entry("second");
    scope->schedule_in(2.0, RELATIVE, second);
    const entry_ptr third = entry("third");
    scope->schedule_in(3.0, RELATIVE, third);

    scope->remove(third);
    EXPECT_DOUBLE_EQ(queue->next_date(), 0.5) << "removing another entry keeps the registration";
    // The request is raised before the pass begins. That pass clears it and runs nothing, although
    // "first" (0.5 s) and "second" (1.0 s) are due at 2.0 s, and the next pass runs both.
    scope->stop_request = true;
    host->set_now(2.0);
    scope->run_until(-1.0);
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(scope->stop_request);
    scope->run_until(-1.0);
    EXPECT_EQ(journal.size(), 2u);

    // Now is 2.0 s, or beat 4, so "later" falls on beat 5 (2.5 s). "second" has already run and is
    // scheduled again, on beat 4.5 (2.25 s), which makes it the registered one.
    scope->schedule_in(1.0, RELATIVE, entry("later"));
    scope->schedule_in(0.5, RELATIVE, second);
    EXPECT_DOUBLE_EQ(queue->next_date(), 2.25);
    scope->remove(second);
    EXPECT_DOUBLE_EQ(queue->next_date(), 2.5) << "removing the registered entry re-registers";
    scope->clear();
    EXPECT_TRUE(queue->empty());
}

// Entries arrive in any order, some before the ones already taken and some again while
// they wait: they run in key order, an entry waiting twice runs once, and a scope that
// took hundreds of entries from its front still places new ones in order.
TEST_F(ScopeQueue, EntriesArrivingInAnyOrderRunInKeyOrder) {
    const int n = 300;
    std::vector<std::string> expected;
    std::vector<entry_ptr> entries;
    for (int i = 0; i < n; ++i) {
        entries.push_back(entry("e" + std::to_string(i)));
        expected.push_back("e" + std::to_string(i));
    }
    // A permutation of the beats 1.00 .. 3.99, each entry at its own beat.
    for (int k = 0; k < n; ++k) {
        // 7 and 300 have no common factor, so each index comes up once, in scattered order: k = 42
        // gives 294 and k = 43 gives 1.
        const int i = (k * 7) % n;
        scope->schedule_in(1.0 + 0.01 * i, RELATIVE, entries[i]);
    }
    scope->schedule_in(1.0 + 0.01 * 5, RELATIVE, entries[5]);
    EXPECT_EQ(scope->size(), std::size_t(n)) << "an entry waiting again is kept once";
    // Entry 199 lies on beat 1.0 + 1.99 = 2.99, which is 1.495 s at half a second per beat, the
    // value computed here. The pass therefore takes e0 to e199 and leaves a hundred.
    host->set_now(0.5 + 0.005 * 199);
    scope->run_until(-1.0);
    ASSERT_EQ(journal.size(), 200u);
    // Before the ones left, between them and after them, at the beats left free.
    const entry_ptr early = entry("early"), middle = entry("middle"), late = entry("late");
    // The scope now stands at beat 2.99. "early" lands on 2.995, before e200 at 3.00, "middle" on
    // 3.495, between e249 and e250, and "late" on 7.99, after e299 at 3.99.
    scope->schedule_in(0.005, RELATIVE, early);
    scope->schedule_in(0.5 + 0.005, RELATIVE, middle);
    scope->schedule_in(5.0, RELATIVE, late);
    expected.insert(expected.begin() + 200, "early");
    // "early" has already shifted the later names by one: e249 is at index 250, so "middle" goes
    // to 251.
    expected.insert(expected.begin() + 251, "middle");
    expected.push_back("late");
    host->set_now(10.0);
    scope->run_until(-1.0);
    ASSERT_EQ(journal.size(), expected.size());
    // Only the name before "@" is compared, since the instant is not what this test is about.
    for (std::size_t i = 0; i < journal.size(); ++i)
        EXPECT_EQ(journal[i].substr(0, journal[i].find('@')), expected[i]) << i;
    EXPECT_TRUE(scope->empty());
}

// The scope's own request and the one the environment raises through the scope interface
// (when it moves the musician) both end the pass under way, and are honoured once.
TEST_F(ScopeQueue, EitherStopFlagEndsThePassOnce) {
    // Pointers to members let the same steps run for either flag.
    const struct {
        const char* what;
        bool SyncScope::*flag;
    } cases[] = {{"the scope's request", &SyncScope::stop_request},
                 {"the environment's flag", &SyncScope::stop_run_pass}};
    double start = 0.0;
    for (const auto& c : cases) {
        journal.clear();
        scope->schedule_in(1.0, RELATIVE, entry("first"));
        scope->schedule_in(1.0, RELATIVE, entry("second"));
        (*scope).*c.flag = true;
        // Each turn moves the clock by a second, two beats, so entries placed one beat ahead are
        // due in that turn.
        start += 1.0;
        host->set_now(start);
        scope->run_until(-1.0);
        EXPECT_TRUE(journal.empty()) << c.what;
        EXPECT_FALSE((*scope).*c.flag) << c.what;
        scope->run_until(-1.0);
        EXPECT_EQ(journal.size(), 2u) << c.what;
    }
}

// A tempo change re-plans the scopes that depend on the changed one, each running at once
// what has become due: simultaneous instances of two such scopes run in priority order,
// whichever scope happens to lie first in memory.
TEST_F(ScopeQueue, ReplannedDependantsRunSimultaneousInstancesInPriorityOrder) {
    for (bool low_address_first : {true, false}) {
        // Both scopes take the fixture's scope as their parent, which is what makes its update
        // re-plan them.
        sync_scope_ptr a =
            SyncScope::make(*queue, strategy_ptr(new SynchroStrategy_var(&var, 3)), {}, 0.0, scope);
        sync_scope_ptr b =
            SyncScope::make(*queue, strategy_ptr(new SynchroStrategy_var(&var, 3)), {}, 0.0, scope);
        const bool a_low = std::less<SyncScope*>()(a.get(), b.get());
        // Picks the scope that must run first by its address: the lower one in the first turn and
        // the higher one in the second, wherever the allocator put them. std::less gives a defined
        // order even for pointers to unrelated objects.
        SyncScope* first = a_low == low_address_first ? a.get() : b.get();
        SyncScope* second = first == a.get() ? b.get() : a.get();
        journal.clear();
        // The one to run second is scheduled first, so creation order disagrees too.
        second->schedule_in(1.0, RELATIVE, entry("late", 200));
        first->schedule_in(1.0, RELATIVE, entry("early", 100));
        // Half a second is one beat at this tempo, so both entries become due at exactly this
        // time.
        host->set_now(host->now() + 0.5);
        scope->update_ts(nullptr);
        EXPECT_EQ(journal.size(), 2u);
        if (journal.size() == 2u) {
            EXPECT_EQ(journal[0].substr(0, 5), "early")
                << "lower address first: " << low_address_first;
            EXPECT_EQ(journal[1].substr(0, 4), "late");
        }
        a->clear();
        b->clear();
    }
}
