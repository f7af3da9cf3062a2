// Logical instants and their dates, resets of the system variables, the end-of-instant
// registry, the statistics, the histories and the symbol rules of one instance.
#include "VarTestSupport.h"

#include "Base/location.h"
#include "Exp/Environment/Histogram.h"
#include "Tree/Event.h"

#include <memory>

namespace {

// Builds a bare event with one pitch; its index, its position in beats and its duration are set
// afterwards because the constructor does not take them.
std::unique_ptr<BasicEvent> note(int index, double beat, double duration = 1.0) {
    auto e = std::make_unique<BasicEvent>(0, 0.0f, nullptr, yy::location(), std::vector<float>{60},
                                          1.0f, TEMPO_BPM, 0);
    e->index(index);
    e->beatcum(beat);
    e->beat_duration(duration);
    return e;
}

// Time stands still unless a test assigns the clock member, which the core reads through the
// function set in the constructor. Dates can therefore be compared exactly.
class InstantTest : public vt::InstanceTest {
protected:
    double clock = 0.0;
    std::vector<double> rnow_messages;
    InstantTest() {
        core.set_clock([this] { return clock; });
        // Keeps only the position messages; other names sent to the editor are ignored.
        genv.editor_message = [this](const std::string& name, const std::vector<double>& v) {
            if (name == "rnow") rnow_messages.push_back(v.at(0));
        };
        ProtectEnv hold(&genv);
        genv.reset_system_variables();
    }
    // Reads the date through the system variable, so that tests can compare it with the plain
    // field genv.now.
    double now_var() const { return genv.system_value(GlobalEnvironment::SV_NOW)->get_double(); }
    // Runs a complete instant under the lock. A date of -1 means none is given, and the instant
    // then finds its own from the scheduler or the clock.
    void instant(const Event* e, double date = -1.0) {
        ProtectEnv hold(&genv);
        genv.start_logical_instant(e, date);
        genv.end_logical_instant();
    }
};

TEST_F(InstantTest, AnInstantWithoutEventIsDatedBySchedulerOrClock) {
    // The cases share one instance and depend on their order: the last one expects 4.0 because the
    // case before it left that date. The first two place the accepted gap between wake-up and
    // clock somewhere from 0.05 to 0.7 seconds.
    struct Case {
        double sched, clock, expected;
    } cases[] = {
        {2.95, 3.0, 2.95}, // a wake-up close to the clock: its own date
        {2.5, 3.2, 3.2},   // a wake-up too far from the clock: the clock
        {-1.0, 4.0, 4.0},  // no wake-up under way: the clock
        {-1.0, 1.0, 4.0},  // a clock going back: the previous date again
    };
    for (const Case& c : cases) {
        clock = c.clock;
        ProtectEnv hold(&genv);
        // Plays a wake-up by writing the scheduler's date directly; -1 is put back below so that
        // no wake-up is under way in what follows.
        core.global_scheduler().current_date = c.sched;
        genv.start_logical_instant(nullptr, -1.0);
        genv.end_logical_instant();
        core.global_scheduler().current_date = -1.0;
        EXPECT_DOUBLE_EQ(genv.now, c.expected) << c.sched << " " << c.clock;
        EXPECT_DOUBLE_EQ(now_var(), c.expected);
    }
    EXPECT_EQ(genv.instant_count(), 4);
    EXPECT_EQ(genv.statistics().total_logical_instants, 4u);
}

TEST_F(InstantTest, EventZeroRestartsTimeAndEmptiesTheHistories) {
    // The clock stays at 5.0 for the whole test, so the final date of 0.0 can't come from it.
    clock = 5.0;
    instant(nullptr);
    genv.detected_events().insert_event(note(3, 3.0).get(), 4.0);
    // Gives the tempo history something to lose, else the check for emptiness would prove nothing.
    genv.tempo_events().insert_manual_ratio_and_reset(4.0, 3.0, 1.5);
    auto zero = note(0, 0.0);
    genv.now = 0.0; // a new performance starts after the origin was reset
    instant(zero.get());
    EXPECT_DOUBLE_EQ(genv.now, 0.0);
    EXPECT_DOUBLE_EQ(genv.rnow, 0.0);
    EXPECT_EQ(genv.current_event_index, 0);
    EXPECT_TRUE(genv.detected_events().detections().empty());
    EXPECT_TRUE(genv.tempo_events().observations().empty());
    EXPECT_TRUE(genv.synchronised_position);
}

TEST_F(InstantTest, AnEventPlacesThePositionAndLaterDetectionsAddBeats) {
    ProtectEnv hold(&genv);
    // A map that is constant at 120 beats per minute, which makes 2 beats per second wherever it
    // is read.
    genv.set_musician_bpm_sim(sim_t(new ScalarInterpolatedMap(IT_LINEAR, 0, 120, 0, 120)), 0, 0);
    auto e = note(2, 4.0);
    clock = 10.0;
    // A lag of half a millisecond would be 0.001 beat at this tempo, but it is not added: the
    // position is that of the event.
    genv.start_logical_instant(e.get(), 10.0 - 0.0005);
    EXPECT_DOUBLE_EQ(genv.rnow, 4.0);
    clock = 11.0;
    // The clock is 0.5 seconds past the detection, so 0.5 * 2 = 1 beat is added to the event's
    // 4.0.
    genv.start_logical_instant(e.get(), 10.5); // half a second late at 120 BPM
    EXPECT_NEAR(genv.rnow, 5.0, 1e-9);
    EXPECT_NEAR(genv.rcnow, 5.0, 1e-9);
}

TEST_F(InstantTest, SmallMovesLeaveRnowAndTheEditorIsThrottled) {
    auto a = note(1, 1.0), b = note(2, 2.0), c = note(3, 3.0);
    clock = 1.0;
    instant(a.get());
    clock = 1.3;
    instant(b.get());
    clock = 1.9;
    instant(c.get());
    // The message for 2.0 is dropped, coming 0.3 seconds after the first one; the third comes 0.9
    // seconds after the first and passes.
    EXPECT_EQ(rnow_messages, (std::vector<double>{1.0, 3.0}));
    // Compared exactly afterwards: an instant 0.1 seconds later must leave the position as it was,
    // not merely close to it.
    const double before = genv.rnow;
    clock = 2.0;
    instant(nullptr);
    EXPECT_EQ(genv.rnow, before);
    EXPECT_FALSE(genv.rnow_changed);
}

TEST_F(InstantTest, ResetGivesTheSystemVariablesTheirDefaults) {
    ProtectEnv hold(&genv);
    // Spoils the fields first, so that the values checked below can only come from the reset.
    genv.now = 7;
    genv.rnow = 3;
    genv.current_event_index = 12;
    genv.reset_system_variables();
    using G = GlobalEnvironment;
    // The index that stands for no event yet.
    EXPECT_EQ(genv.current_event_index, -5555);
    EXPECT_EQ(genv.now, 0.0);
    EXPECT_EQ(genv.rnow, 0.0);
    EXPECT_EQ(genv.instant_count(), 0);
    EXPECT_DOUBLE_EQ(genv.system_value(G::SV_RT_TEMPO)->get_double(), 60.0);
    EXPECT_DOUBLE_EQ(genv.system_value(G::SV_TEMPO_COEF)->get_double(), 1.0);
    EXPECT_DOUBLE_EQ(genv.system_value(G::SV_SCORE_TEMPO)->get_double(), 60.0);
    EXPECT_DOUBLE_EQ(genv.system_value(G::SV_APPROX_RATIO)->get_double(), 0.1);
    EXPECT_DOUBLE_EQ(genv.system_value(G::SV_NOW)->get_double(), 0.0);
    // These slots must be never set, which differs from holding an undefined value. system_slot
    // translates the constant to the index of the record in the global frame.
    for (int slot : {G::SV_PITCH, G::SV_DURATION, G::SV_LOCAL_TRANSPOSITION})
        EXPECT_TRUE(globals.get_vm(static_cast<size_t>(genv.system_slot(slot))).never_set())
            << slot;
    // The shortest interval is a running minimum, so it starts from a large value that real
    // intervals can lower.
    EXPECT_EQ(genv.statistics().shortest_interval, 10000.0);
}

// The bodies are empty because the test compares only the function pointers.
void mark_a(corvala_core*) {}
void mark_b(corvala_core*) {}

// The return value tells who holds a key: null when the call found it free, otherwise the function
// registered before.
TEST_F(InstantTest, EndOfInstantRegistryKeepsTheFirstFunctionOfAKey) {
    ProtectEnv hold(&genv);
    EXPECT_EQ(genv.callback_first_new_key_at_end_logical_instant(), 0);
    EXPECT_EQ(genv.callback_last_new_key_at_end_logical_instant(), 0);
    // Passing null registers nothing, so the key is still free for the next call.
    EXPECT_EQ(genv.register_callback_at_end_logical_instant(11, nullptr), nullptr);
    EXPECT_EQ(genv.register_callback_at_end_logical_instant(11, mark_a), nullptr);
    // The key is taken: mark_b is not stored, and the caller gets the holder back.
    EXPECT_EQ(genv.register_callback_at_end_logical_instant(11, mark_b), mark_a);
    EXPECT_EQ(genv.register_callback_at_end_logical_instant(13, mark_b), nullptr);
    // The new keys lie just outside those in use: with 11 and 13 taken they are 11 - 1 = 10 and 13
    // + 1 = 14. An empty registry gives 0 for both.
    EXPECT_EQ(genv.callback_first_new_key_at_end_logical_instant(), 10);
    EXPECT_EQ(genv.callback_last_new_key_at_end_logical_instant(), 14);
    // On a taken key, null removes the entry and returns the function that was there.
    EXPECT_EQ(genv.register_callback_at_end_logical_instant(11, nullptr), mark_a);
    EXPECT_FALSE(genv.callback_at_end_logical_instant(11));
}

TEST(HistogramTest, BinsAndEpsilons) {
    Histogram h;
    h.update_inter(0.5);
    EXPECT_EQ(h.shortest_interval, 10000.0); // the first ten instants are not measured
    for (int i = 0; i < 10; ++i)
        h.add_logical_instant();
    // This interval and the negative one count as short and fall into bin 0, but they do not lower
    // the shortest interval, which ends at 0.01.
    h.update_inter(1e-4);
    h.update_inter(-1.0);
    h.update_inter(0.01); // 20 half-milliseconds
    EXPECT_EQ(h.short_intervals, 2u);
    EXPECT_EQ(h.inter_bins[0], 2u);
    EXPECT_EQ(h.inter_bins[5], 1u);
    EXPECT_DOUBLE_EQ(h.shortest_interval, 0.01);
    // Both calls count as wake-ups, yet only one of them reaches bin 0.
    h.update_duration(0.0);
    h.update_duration(-1.0);
    EXPECT_EQ(h.duration_bins[0], 1u);
    EXPECT_EQ(h.total_wakeups, 2u);
    const struct {
        double q;
        int bin;
    } bins[] = {{0.5, 0}, {1, 1}, {4.9, 2}, {999, 9}, {1000, 10}};
    // Lower bounds belong to their bin: 1 is already in bin 1, and 1000 is in bin 10 while 999 is
    // still in bin 9.
    for (auto b : bins)
        EXPECT_EQ(Histogram::bin_of(b.q), b.bin) << b.q;
    // Counts take a table below 32: it must agree with the bounds everywhere.
    for (std::uint64_t q = 0; q <= 1100; ++q)
        EXPECT_EQ(Histogram::bin_of_count(q), Histogram::bin_of(static_cast<double>(q))) << q;
}

TEST_F(InstantTest, InstantsRecordTheirDatesInTheHistoriesOfTheDateVariables) {
    using G = GlobalEnvironment;
    var_management& now_vm = globals.get_vm(static_cast<size_t>(genv.system_slot(G::SV_NOW)));
    // Three places are needed to look back over three instants; with one, each date would
    // overwrite the one before.
    now_vm.increase(3, FloatValue(0.0));
    // The instants below carry no event, so the history must take its event index from the
    // environment.
    genv.current_event_index = 7;
    for (double c : {1.0, 2.0, 3.0}) {
        clock = c;
        instant(nullptr);
    }
    EXPECT_DOUBLE_EQ(now_vm.last(0)->get_double(), 3.0);
    EXPECT_DOUBLE_EQ(now_vm.last(1)->get_double(), 2.0);
    EXPECT_DOUBLE_EQ(now_vm.last(2)->get_double(), 1.0);
    // slot_of turns a past index into a place of the ring, which the dates share with the values.
    EXPECT_DOUBLE_EQ(now_vm.dates[now_vm.slot_of(1)], 2.0);
    EXPECT_EQ(now_vm.last_event, 7);
    // A one-place history keeps the newest date, its event and its position.
    var_management& rnow_vm = globals.get_vm(static_cast<size_t>(genv.system_slot(G::SV_RNOW)));
    // An instant with an event: the record must take the event's beat, 6.0, and its index, 4,
    // instead of the earlier 7.
    auto e = note(4, 6.0);
    clock = 4.0;
    instant(e.get());
    EXPECT_EQ(rnow_vm.capacity(), 1u);
    EXPECT_DOUBLE_EQ(rnow_vm.current()->get_double(), 6.0);
    EXPECT_DOUBLE_EQ(rnow_vm.dates[0], 4.0);
    EXPECT_DOUBLE_EQ(rnow_vm.rdates[0], 6.0);
    EXPECT_EQ(rnow_vm.last_event, 4);
}

TEST_F(InstantTest, TempoHistoryBackwardMovesAndManualBarriers) {
    ProtectEnv hold(&genv);
    TempoEvents& t = genv.tempo_events();
    auto e2 = note(2, 2.0), e4 = note(4, 4.0), e1 = note(1, 1.0);
    // The two observations lie at beats 2 and 4, so the event at beat 1 below is a backward move
    // that drops both and leaves only itself.
    t.insert_ratio_and_reset(1.0, 2.0, 1.1, e2.get());
    t.insert_ratio_and_reset(2.0, 4.0, 1.2, e4.get());
    t.insert_event(3.0, 1.0, e1.get()); // earlier: the later ones go
    ASSERT_EQ(t.observations().size(), 1u);
    // The ratio outlives the observation that brought it: the one left was inserted without a
    // ratio.
    EXPECT_DOUBLE_EQ(t.last_ratio(), 1.2);
    // A manual observation at beat 3 blocks the event at beat 2 that follows, so the count stays
    // at 2.
    t.insert_manual_ratio_and_reset(4.0, 3.0, 1.2);
    t.insert_event(5.0, 2.0, e2.get()); // a manual observation after it: nothing recorded
    EXPECT_EQ(t.observations().size(), 2u);
    // With the limitation on, the answer is 1.0 although 1.2 is recorded.
    genv.tempo_limitation = true;
    EXPECT_DOUBLE_EQ(t.last_ratio(), 1.0);
    TempoEvents empty(&genv);
    EXPECT_EQ(empty.last_detection_time(), 0.0);

    DetectedEvents& d = genv.detected_events();
    d.insert_event(e1.get(), 1.0);
    // A single detection is not enough for an answer; the second one below gives it.
    EXPECT_EQ(genv.lastDetectedEvent(), nullptr);
    d.insert_event(e4.get(), 2.0);
    EXPECT_EQ(genv.lastDetectedEvent(), e4.get());
    // Going back to beat 2 removes the detection at beat 4 and leaves those at beats 1 and 2.
    d.insert_event(e2.get(), 3.0);
    ASSERT_EQ(d.detections().size(), 2u);
    EXPECT_EQ(genv.Position(), e2.get());
}

TEST_F(InstantTest, SymbolRulesRewriteInOrderAndRefuseBadPatterns) {
    ProtectEnv hold(&genv);
    const FunctionDefinition* f = genv.get_function("@size");
    ASSERT_NE(f, nullptr);
    FloatValue seven(7.0);
    // This rule comes before "a.*", which matches "a" too. The value 7 below shows that the
    // earlier rule wins.
    genv.add_symbol_rule("a", &seven);
    EXPECT_TRUE(genv.add_symbol_rule("a.*", f));
    EXPECT_TRUE(genv.add_symbol_rule("b+", f));
    Value r;
    EXPECT_TRUE(genv.eval_symbol(r, "a"));
    EXPECT_DOUBLE_EQ(r->get_double(), 7.0);
    EXPECT_TRUE(genv.eval_symbol(r, "bbb"));
    // The pattern "b+" must match the whole symbol; finding it inside "cbb" is not enough.
    EXPECT_FALSE(genv.eval_symbol(r, "cbb"));
    const int errors = get_global_error_counter();
    // A pattern that doesn't compile costs one error and leaves the list at three rules.
    EXPECT_FALSE(genv.add_symbol_rule("(unclosed", f));
    EXPECT_EQ(get_global_error_counter(), errors + 1);
    EXPECT_EQ(genv.symbol_rule_count(), 3u);
    // Text from outside never reaches the matcher unbounded.
    EXPECT_FALSE(genv.eval_symbol(r, std::string(1 << 20, 'b')));
}

} // namespace
