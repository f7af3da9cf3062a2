/*
 * Runs a small counting object inside a host runtime and checks what it sends, first on simulated
 * time and then on real time. A start message arms the object's clock, and each tick sends, posts
 * and re-arms it until the fifth. The simulated run journals outlets, receivers and console lines
 * as text, so that runs can be compared as strings. The real-time run listens for the deferred
 * label instead and checks which thread delivers it.
 */
#include "HostFixture.h"

#include <atomic>
#include <chrono>

namespace {

// An object that counts on a clock: each tick writes its count, sends it to the
// receivers named "tick", posts it, and on the third tick defers a label to the main
// thread; after five ticks it stops.
struct Ticker {
    // The object header has to stay the first member, since the host handles a Ticker through a
    // t_object pointer.
    t_object ob;
    void* out_count;
    void* out_label;
    t_clock* clock;
    long n;
    double period;
};

long ticker_label(t_outlet* o, t_symbol* s, short ac, t_atom* av) {
    outlet_anything(o, s, ac, av);
    return 0;
}

void ticker_task(Ticker* x) {
    ++x->n;
    outlet_int(x->out_count, x->n);
    t_atom args[2] = {host_atom::make_long(x->n), host_atom::make_float(x->n * 0.5)};
    t_max_err err = object_method_typed(gensym("tick")->s_thing, gensym("list"), 2, args, nullptr);
    object_post(&x->ob, "tick %ld sent (%lld)", x->n, static_cast<long long>(err));
    // The label leaves after this task has finished its own output: the journal shows it below the
    // console line of tick 3, at the same 44.500.
    if (x->n == 3) {
        t_atom label = host_atom::make_sym("third");
        defer_low(x->out_label, ticker_label, gensym("cue"), 1, &label);
    }
    // A clock fires once per arming, so leaving it unarmed at n = 5 is what lets the simulated run
    // become idle.
    if (x->n < 5) clock_fdelay(x->clock, x->period);
}

void ticker_start(Ticker* x, double period) {
    x->period = period;
    clock_fdelay(x->clock, period);
}

void* ticker_new(t_symbol*, long, t_atom*);

void ticker_free(Ticker* x) {
    // A clock left alive could still call ticker_task with the freed object.
    object_free(x->clock);
}

t_class* ticker_class() {
    static t_class* c = [] {
        t_class* k =
            class_new("ticker", ticker_new, ticker_free, long(sizeof(Ticker)), nullptr, A_GIMME, 0);
        class_addmethod(k, ticker_start, "start", A_FLOAT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void* ticker_new(t_symbol*, long, t_atom*) {
    // Nothing here sets n, so a count that begins at 1 relies on object_alloc returning zeroed
    // memory.
    auto* x = static_cast<Ticker*>(object_alloc(ticker_class()));
    x->out_label = outlet_new(x, nullptr); // made first: ends on the right
    x->out_count = intout(x);
    x->clock = clock_new(x, ticker_task);
    return x;
}

std::string run_scenario() {
    host_runtime::start(host_runtime::TimeMode::simulated);
    host_runtime::Journal journal;
    ticker_class();
    t_object* patcher = host_patch::new_patcher();
    t_object* x = host_patch::new_object_box(patcher, "ticker");
    host_patch::new_receive_box(patcher, "r tick");
    // Starting away from zero shows that the delay counts from the message: 7 + 12.5 gives the
    // first tick at 19.5, then 32, 44.5, 57 and 69.5.
    host_runtime::advance(7);
    host_runtime::send_text(x, "start 12.5");
    host_runtime::run_until_idle(1000);
    host_patch::free_patcher(patcher);
    return journal.text();
}

class Scenario : public HostTest {};

TEST_F(Scenario, TheSameScenarioRecordsTheSameOutputOnEveryRun) {
    std::string first = run_scenario();
    EXPECT_EQ(first, "[     19.500] outlet ticker 0 int 1\n"
                     "[     19.500] receive tick list 1 0.5\n"
                     "[     19.500] console ticker post: tick 1 sent (0)\n"
                     "[     32.000] outlet ticker 0 int 2\n"
                     "[     32.000] receive tick list 2 1.0\n"
                     "[     32.000] console ticker post: tick 2 sent (0)\n"
                     "[     44.500] outlet ticker 0 int 3\n"
                     "[     44.500] receive tick list 3 1.5\n"
                     "[     44.500] console ticker post: tick 3 sent (0)\n"
                     "[     44.500] outlet ticker 1 cue third\n"
                     "[     57.000] outlet ticker 0 int 4\n"
                     "[     57.000] receive tick list 4 2.0\n"
                     "[     57.000] console ticker post: tick 4 sent (0)\n"
                     "[     69.500] outlet ticker 0 int 5\n"
                     "[     69.500] receive tick list 5 2.5\n"
                     "[     69.500] console ticker post: tick 5 sent (0)\n");
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(run_scenario(), first);
}

TEST_F(Scenario, InRealTimeTheMainThreadIsServedUntilDone) {
    host_runtime::start(host_runtime::TimeMode::real);
    ticker_class();
    t_object* patcher = host_patch::new_patcher();
    t_object* x = host_patch::new_object_box(patcher, "ticker");
    std::atomic<bool> labelled{false};
    std::atomic<bool> on_main{false};
    int id = host_runtime::add_outlet_listener([&](const host_outlet::Write& w) {
        if (w.selector == gensym("cue")) {
            // on_main is stored before labelled, so a waiter that sees labelled set also sees the
            // right on_main.
            on_main = systhread_ismainthread();
            labelled = true;
        }
    });
    host_runtime::send_text(x, "start 1");
    // The deadline turns a label that never comes into a failed expectation instead of an endless
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    host_runtime::serve_main(
        [&] { return labelled.load() || std::chrono::steady_clock::now() > deadline; });
    // The listener refers to local variables, so it has to go before they do.
    host_runtime::remove_outlet_listener(id);
    host_patch::free_patcher(patcher);
    host_runtime::stop();
    EXPECT_TRUE(labelled.load());
    EXPECT_TRUE(on_main.load());
}

TEST_F(Scenario, ConsoleLinesCarryTheirDateInTheLayersTime) {
    host_runtime::advance(250);
    post("now");
    auto lines = console_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].date, 250.0);
}

} // namespace
