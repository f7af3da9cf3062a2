/*
 * Exercises how outlets and proxy inlets are numbered, used and released, and how a listener set
 * copes with listeners that throw or leave during a call. The fixture builds a Box3 with three
 * outlets; writes to them are observed through a Recorder, while messages sent in reach box3_int,
 * which logs to a shared vector cleared by SetUp. The ListenerSet tests use plain lambdas and need
 * no running host.
 */
#include "HostFixture.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The t_object has to stay first, since the code passes both x and &x->ob as the object.
struct Box3 {
    t_object ob;
    // Both proxies get this field's address and leave in it the number of the inlet a message came
    // through, 0 for the object's own.
    long inlet_number;
    void* out_any;
    void* out_float;
    void* out_int;
};

std::vector<std::string> seen;

void box3_int(Box3* x, t_atom_long n) {
    // Logs the inlet from both sources, the proxy_getinlet call and the field, so that a test sees
    // whether they agree.
    seen.push_back("int " + std::to_string(n) + " on " + std::to_string(proxy_getinlet(&x->ob)) +
                   " slot " + std::to_string(x->inlet_number));
}

void* box3_new(t_symbol*, long, t_atom*) {
    return nullptr;
}

t_class* box3_class() {
    static t_class* c = [] {
        t_class* k = class_new("box3", box3_new, nullptr, long(sizeof(Box3)), nullptr, A_GIMME, 0);
        class_addmethod(k, box3_int, "int", A_LONG, 0);
        return k;
    }();
    return c;
}

class Outlets : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        seen.clear();
        // Taken before the box is allocated, so a complete release has to bring the count back to
        // this number.
        before = host_object::live_count();
        x = static_cast<Box3*>(object_alloc(box3_class()));
        x->out_int = intout(x); // made first: ends rightmost
        x->out_float = floatout(x);
        x->out_any = outlet_new(x, nullptr); // made last: leftmost
    }
    void TearDown() override {
        // Null once a test has freed the box itself.
        if (x) object_free(x);
        HostTest::TearDown();
    }
    Box3* x = nullptr;
    std::size_t before = 0;
};

TEST_F(Outlets, EachNewOutletGoesLeftOfTheEarlierOnes) {
    EXPECT_EQ(host_outlet::count(&x->ob), 3);
    EXPECT_EQ(host_outlet::index_of(static_cast<t_object*>(x->out_any)), 0);
    EXPECT_EQ(host_outlet::index_of(static_cast<t_object*>(x->out_float)), 1);
    EXPECT_EQ(host_outlet::index_of(static_cast<t_object*>(x->out_int)), 2);
}

TEST_F(Outlets, WritesAreRecordedWithOutletDateAndAtoms) {
    // A Recorder sees the writes made while it exists, so it comes before the first of them.
    host_outlet::Recorder rec(host_outlet::listeners());
    std::vector<t_atom> list = atoms("60 127");
    std::vector<t_atom> args = atoms("intro");
    outlet_int(x->out_int, 7);
    // Splits the writes: the int keeps date 0, the later ones get 12.5.
    host_runtime::advance(12.5);
    // This is the float nearest to 1.1, widened to a double; the expected text shows that its
    // digits are not shortened.
    outlet_float(x->out_float, 1.100000023841858);
    // The null symbol is accepted here and the record still reads "list".
    outlet_list(x->out_any, nullptr, 2, list.data());
    outlet_anything(x->out_any, gensym("cue"), 1, args.data());
    outlet_bang(x->out_any);
    std::vector<std::string> texts;
    for (auto& w : rec.records())
        texts.push_back(host_runtime::date_text(w.date) + w.text());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "[      0.000] outlet box3 2 int 7",
                         "[     12.500] outlet box3 1 float 1.100000023841858",
                         "[     12.500] outlet box3 0 list 60 127",
                         "[     12.500] outlet box3 0 cue intro",
                         "[     12.500] outlet box3 0 bang",
                     }));
    // A record names the object that owns the outlet, not the outlet.
    EXPECT_EQ(rec.records()[0].object, &x->ob);
}

TEST_F(Outlets, SignalOutletsRefuseMessagesAndBadWritesAreReported) {
    void* sig = outlet_new(x, "signal");
    host_outlet::Recorder rec(host_outlet::listeners());
    // Three refusals: a message to a signal outlet, a null selector, and a target that is no
    // outlet. Each leaves an error and no record.
    outlet_int(sig, 1);
    outlet_anything(x->out_any, nullptr, 0, nullptr);
    outlet_int(&x->ob, 1); // the object, not an outlet
    EXPECT_EQ(rec.size(), 0u);
    EXPECT_EQ(errors().size(), 3u);
    EXPECT_EQ(host_outlet::signal_count(&x->ob), 1);
}

TEST_F(Outlets, ProxiesTellOnWhichInletAMessageArrived) {
    proxy_new(x, 2, &x->inlet_number);
    proxy_new(x, 1, &x->inlet_number);
    // Two proxies and the object's own leftmost inlet make three.
    EXPECT_EQ(host_inlet::count(&x->ob), 3);
    EXPECT_EQ(host_runtime::send_text(&x->ob, "5", 2), MAX_ERR_NONE);
    EXPECT_EQ(host_runtime::send_text(&x->ob, "6", 0), MAX_ERR_NONE);
    EXPECT_EQ(host_runtime::send_text(&x->ob, "7", 1), MAX_ERR_NONE);
    // The inlets run from 0 to 2, so 3 is refused and adds nothing to the log.
    EXPECT_EQ(host_runtime::send_text(&x->ob, "8", 3), MAX_ERR_GENERIC);
    EXPECT_EQ(seen, (std::vector<std::string>{"int 5 on 2 slot 2", "int 6 on 0 slot 0",
                                              "int 7 on 1 slot 1"}));
}

TEST_F(Outlets, FreeingAnObjectReleasesItsOutletsAndProxies) {
    proxy_new(x, 1, &x->inlet_number);
    // Kept past the free on purpose: the write below goes to an outlet that has been released and
    // must not be recorded.
    void* outlet = x->out_any;
    object_free(x);
    x = nullptr;
    EXPECT_EQ(host_object::live_count(), before);
    host_outlet::Recorder rec(host_outlet::listeners());
    outlet_bang(outlet);
    EXPECT_EQ(rec.size(), 0u);
}

} // namespace

namespace {

// A listener that throws stops neither the thread that records nor the listeners after
// it, and its failure is counted (and said on standard error).
TEST(ListenerSet, AThrowingListenerIsCountedAndTheOthersStillRun) {
    host_runtime::ListenerSet<int> set;
    std::vector<int> after;
    set.add([](const int&) { throw std::runtime_error("full disk"); });
    // Added after the throwing listener, so it is reached only if the exception is caught inside
    // notify.
    set.add([&](const int& n) { after.push_back(n); });
    testing::internal::CaptureStderr();
    set.notify(7);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, std::vector<int>{7});
    EXPECT_EQ(set.failures(), 1);
    EXPECT_EQ(said, "host listener 1 failed: full disk\n");
}

// Listeners removed from inside a call, their own or one they record again from, are
// never called after the removal, while the others still are, and the set ends empty.
TEST(ListenerSet, ARemovalFromInsideACallTakesEffectAtOnce) {
    // The trace: notify(1) calls first, which leaves and notifies 2. That inner call skips first
    // and reaches second, which removes third. Back in the outer call, second gets 1 and third is
    // gone. Then notify(3) finds second alone.
    host_runtime::ListenerSet<int> set;
    std::vector<std::string> calls;
    // Declared ahead of the lambdas, which capture them by reference and so read the identifiers
    // that add has stored by the time of the call.
    int first = 0, second = 0, third = 0;
    first = set.add([&](const int& n) {
        calls.push_back("first " + std::to_string(n));
        set.remove(first);
        if (n == 1) set.notify(2);
    });
    second = set.add([&](const int& n) {
        calls.push_back("second " + std::to_string(n));
        // Runs on each call of second, so removing a listener that is already gone has to be
        // harmless.
        set.remove(third);
    });
    third = set.add([&](const int& n) { calls.push_back("third " + std::to_string(n)); });
    set.notify(1);
    set.notify(3);
    set.remove(second);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 2", "second 1", "second 3"}));
    EXPECT_TRUE(set.empty());
}

} // namespace
