/*
 * Checks deferred calls: defer_low queues a routine for the main thread, which runs it when it
 * pumps, while defer runs it at once if already on that thread. The routines are plain functions,
 * so they report through the globals ran and off_main, which SetUp resets before it allocates the
 * object the calls are aimed at. The tests queue from one or more threads, pump, and compare what
 * ran and in which order.
 */
#include "HostFixture.h"

#include <stdexcept>
#include <thread>

namespace {

struct Owner {
    t_object ob;
    void* out;
};

std::vector<std::string> ran;
bool off_main = false;

long record(t_object*, t_symbol* s, short ac, t_atom* av) {
    // Set but never cleared here, so one call on the wrong thread is still visible after several
    // right ones.
    if (!systhread_ismainthread()) off_main = true;
    std::string text = s ? s->s_name : "";
    if (ac) text.append(" ").append(host_atom::to_text(ac, av));
    ran.push_back(text);
    return 0;
}

long requeue(t_object* x, t_symbol*, short, t_atom*) {
    ran.push_back("requeue");
    // Queues from inside a running pump, the case where a careless loop would never come to an
    // end.
    defer_low(x, record, gensym("later"), 0, nullptr);
    return 0;
}

long fail(t_object*, t_symbol*, short, t_atom*) {
    throw std::runtime_error("no");
}

void* owner_new(t_symbol*, long, t_atom*) {
    return nullptr;
}

t_class* owner_class() {
    static t_class* c =
        class_new("owner", owner_new, nullptr, long(sizeof(Owner)), nullptr, A_GIMME, 0);
    return c;
}

class Deferred : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ran.clear();
        off_main = false;
        x = static_cast<Owner*>(object_alloc(owner_class()));
        x->out = outlet_new(x, nullptr);
    }
    void TearDown() override {
        if (x) object_free(x);
        HostTest::TearDown();
    }
    Owner* x = nullptr;
};

TEST_F(Deferred, CallsRunOnTheMainThreadInCallOrderWithCopiedAtoms) {
    std::vector<t_atom> a = atoms("1 2");
    defer_low(x, record, gensym("first"), 2, a.data());
    atom_setlong(&a[0], 99); // the queued call keeps its own copy
    std::thread other([&] {
        std::vector<t_atom> b = atoms("3");
        defer_low(x, record, gensym("second"), 1, b.data());
    });
    // Joining before the third call is queued fixes the order between the threads. The atoms in b
    // are gone by then, so the second call also depends on its own copy.
    other.join();
    defer_low(x, record, gensym("third"), 0, nullptr);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(host_runtime::pump_main(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first 1 2", "second 3", "third"}));
    EXPECT_FALSE(off_main);
}

TEST_F(Deferred, OnlyTheMainThreadPumps) {
    defer_low(x, record, gensym("a"), 0, nullptr);
    // Starts at 1 so that the 0 expected below must come from pump_main.
    std::size_t pumped = 1;
    std::thread other([&] { pumped = host_runtime::pump_main(); });
    other.join();
    EXPECT_EQ(pumped, 0u);
    EXPECT_EQ(host_defer::pending(), 1u);
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(Deferred, CallsQueuedWhilePumpingWaitForTheNextPump) {
    defer_low(x, requeue, nullptr, 0, nullptr);
    EXPECT_EQ(host_runtime::pump_main(), 1u);
    EXPECT_EQ(ran, std::vector<std::string>{"requeue"});
    EXPECT_EQ(host_runtime::pump_main(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"requeue", "later"}));
}

TEST_F(Deferred, AFailingCallIsReportedAndTheOthersStillRun) {
    defer_low(x, fail, nullptr, 0, nullptr);
    defer_low(x, record, gensym("after"), 0, nullptr);
    // The call that threw counts as run, hence 2, though it left nothing in ran.
    EXPECT_EQ(host_runtime::pump_main(), 2u);
    EXPECT_EQ(ran, std::vector<std::string>{"after"});
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(Deferred, FreeingTheObjectDropsItsPendingCalls) {
    Owner* y = static_cast<Owner*>(object_alloc(owner_class()));
    void* out = outlet_new(y, nullptr);
    defer_low(y, record, gensym("to object"), 0, nullptr);
    // The outlet belongs to y and goes with it, so a call aimed at the outlet has to be dropped
    // along with those aimed at y.
    defer_low(out, record, gensym("to outlet"), 0, nullptr);
    defer_low(x, record, gensym("kept"), 0, nullptr);
    object_free(y);
    EXPECT_EQ(host_runtime::pump_main(), 1u);
    EXPECT_EQ(ran, std::vector<std::string>{"kept"});
}

TEST_F(Deferred, DeferRunsAtOnceOnTheMainThread) {
    defer(x, record, gensym("now"), 0, nullptr);
    EXPECT_EQ(ran, std::vector<std::string>{"now"});
    std::thread other([&] { defer(x, record, gensym("queued"), 0, nullptr); });
    other.join();
    // Off the main thread defer queues like defer_low, so nothing is added until the pump.
    EXPECT_EQ(ran.size(), 1u);
    host_runtime::pump_main();
    EXPECT_EQ(ran.back(), "queued");
}

} // namespace
