// Resets, clearing, the musician data built from a score's tempo marks, the getters of
// the system variables, and symbol rules on long outside text.
#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Environment/Script.h"
#include "Exp/Functions/Function.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"
#include "Tree/TreeTestSupport.h"

#include <functional>
#include <limits>
#include <memory>

namespace {

// The answer expected when no tempo reset lies ahead.
constexpr double inf = std::numeric_limits<double>::infinity();

// Shares one environment, already reset to its defaults, and a score that the fixture owns while
// the core only points to it.
class LifecycleTest : public vt::InstanceTest {
protected:
    // The environment is held while its system variables are written. The hold ends with the
    // constructor, so a test that changes the environment directly takes its own.
    LifecycleTest() {
        ProtectEnv hold(&genv);
        genv.reset_system_variables();
    }
    // Runs before the members are destroyed, so the core lets go of the score while it still
    // exists.
    ~LifecycleTest() override { core.set_score(nullptr); }

    // A score of notes, each after its tempo mark (BPM, negative for "@modulate").
    Score& score_with(const std::vector<std::pair<float, double>>& marks) {
        score = std::make_unique<Score>(&owner, "tempo.txt", false, false);
        tt::Script s(*score);
        for (auto [bpm, beats] : marks) {
            // The mark comes before its note and so governs it from its first beat: {120, 8} then
            // {-90, 8} gives 120 BPM up to beat 8 and 90 from there.
            score->parsing_bpm(bpm);
            s.note(60, beats);
        }
        score->finalizeParsing();
        core.set_score(score.get());
        return *score;
    }
    // Writes straight into the frame. The enumerator is not itself an index; system_slot gives the
    // place of the variable.
    void assign(int slot, const Value& v) {
        genv.frame().set_var(static_cast<size_t>(genv.system_slot(slot)), v);
    }

    // Declared before the score, which is built with its address, so that it is destroyed after
    // it.
    tt::FakeOwner owner;
    std::unique_ptr<Score> score;
};

TEST_F(LifecycleTest, TheScoreTempoMapFollowsTheTempoMarks) {
    struct Case {
        const char* what;
        std::vector<std::pair<float, double>> marks;
        // Pairs on both sides of a change show that the new tempo starts on the beat itself. The
        // last pair also serves as the tempo expected at beat 100.
        std::vector<std::pair<double, double>> tempo_at; // beat, BPM
        std::vector<double> resets;
        double seconds_at_16;
    } cases[] = {
        {"one mark", {{100, 16}}, {{0, 100}, {50, 100}}, {0}, 9.6},
        {"a modulated mark is no reset",
         {{120, 8}, {-90, 8}, {60, 4}},
         {{0, 120}, {7.99, 120}, {8, 90}, {15.99, 90}, {16, 60}, {100, 60}},
         {0, 16},
         4 + 8 * 60.0 / 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        score_with(c.marks);
        ProtectEnv hold(&genv);
        genv.set_musician_data(0.0);
        genv.set_musician_data(0.0); // twice: each reset position still listed once
        ASSERT_TRUE(genv.score_tempo_map);
        for (auto [beat, bpm] : c.tempo_at)
            // Periods are single precision: 90 BPM reads back within a few millionths.
            EXPECT_NEAR(genv.score_tempo_map->apply(beat), bpm, 1e-4) << beat;
        EXPECT_EQ(genv.tempo_reset_positions, c.resets);
        // Sixteen beats at 100 BPM last 9.6 seconds. In the second row 8 beats at 120 take 4
        // seconds and 8 at 90 take about 5.33.
        EXPECT_NEAR(genv.convert_ideal_beat2sec(16), c.seconds_at_16, 1e-6);
        EXPECT_NEAR(genv.get_ideal_tempo_bpm(100), c.tempo_at.back().second, 1e-4);
    }
    // The environment still holds the second row, with resets at 0 and 16. A reset at the given
    // position counts, so 0 gives 0; from 1 the answer is 16, because the modulated mark at 8 is
    // not listed.
    EXPECT_EQ(genv.find_next_pos_bpm_reset(0), 0);
    EXPECT_EQ(genv.find_next_pos_bpm_reset(1), 16);
    EXPECT_EQ(genv.find_next_pos_bpm_reset(16.5), inf);
}

TEST_F(LifecycleTest, TranslatingKeepsTheMapAndMovesTheScopes) {
    score_with({{120, 8}, {60, 8}});
    SharedPtr<TemporalScope> scope(new TemporalScope);
    genv.musician_scope = scope;
    ProtectEnv hold(&genv);
    genv.set_musician_data(2.0);
    EXPECT_DOUBLE_EQ(scope->real_beat_position(), 2.0);
    // Kept to compare identity: translating must go on with the same map object, and an equal new
    // one would fail.
    const sim_t map = genv.score_tempo_map;
    // The musician is at beat 5 now: dates run from there, 3 beats at 120 then 8 at 60.
    genv.now = 3.0;
    genv.translate_musician_data(5.0);
    EXPECT_EQ(genv.score_tempo_map.get(), map.get());
    EXPECT_DOUBLE_EQ(scope->real_beat_position(), 5.0);
    EXPECT_TRUE(scope->stop_run_pass);
    EXPECT_NEAR(genv.convert_ideal_beat2sec(5), 3.0, 1e-9);
    // From beat 5 to 16 there are 3 beats of 0.5 second and 8 of 1 second, 9.5 in all, so the date
    // is 12.5.
    EXPECT_NEAR(genv.convert_ideal_beat2sec(16), 3.0 + 1.5 + 8, 1e-9);
    genv.clear_musician_data();
    EXPECT_FALSE(genv.musician_scope);
    EXPECT_FALSE(genv.score_tempo_map);
    // Without a map the conversion answers 0 and does not fail.
    EXPECT_EQ(genv.convert_ideal_beat2sec(16), 0.0);
}

TEST_F(LifecycleTest, GettersConvertTheSystemVariables) {
    using G = GlobalEnvironment;
    const Environment& e = globals;
    struct Case {
        int slot;
        Value assigned;
        std::function<double()> read;
        // The first value is what the getter gives after the reset in the constructor, the second
        // what it gives after the assignment. Flags are cast to double so that they fit the same
        // columns.
        double fresh, expected;
    } cases[] = {
        {G::SV_RT_TEMPO, FloatValue(90), [&] { return e.get_global_rt_tempo(); }, 60, 90},
        {G::SV_TEMPO_COEF, FloatValue(2), [&] { return e.get_global_tempo_coef(); }, 1, 2},
        {G::SV_SCORE_TEMPO, IntValue(72), [&] { return e.get_global_score_tempo(); }, 60, 72},
        {G::SV_ENERGY, FloatValue(0.5), [&] { return e.get_global_energy(); }, 0, 0.5},
        {G::SV_PITCH, FloatValue(6400), [&] { return e.get_global_pitch(); }, 0, 6400},
        {G::SV_DURATION, FloatValue(1.5), [&] { return e.get_global_dur(); }, 0, 1.5},
        {G::SV_APPROX_RATIO, FloatValue(0.3), [&] { return e.get_global_approx_ratio(); }, 0.1,
         0.3},
        {G::SV_GLOBAL_TRANSPOSITION, FloatValue(200), [&] { return e.get_global_transposition(); },
         0, 200},
        {G::SV_LOCAL_TRANSPOSITION, FloatValue(-100), [&] { return e.get_local_transposition(); },
         0, -100},
        {G::SV_JUMP_UPDATED, BoolValue(true), [&] { return double(e.get_global_jump_updated()); },
         0, 1},
        {G::SV_FIRST_DETECTED_EVENT, BoolValue(true),
         [&] { return double(e.get_first_event_detected()); }, 0, 1},
        {G::SV_RNOW, FloatValue(3.5), [&] { return e.get_global_beat_pos(); }, 0, 3.5},
    };
    ProtectEnv hold(&genv);
    // Three passes, not one: all defaults are read before anything is assigned, and everything is
    // assigned before it is read back. As the assigned numbers differ from one another, a numeric
    // getter that read another's slot would show.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.read(), c.fresh) << c.slot;
    for (const Case& c : cases)
        assign(c.slot, c.assigned);
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.read(), c.expected) << c.slot;
    EXPECT_EQ(e.get_global_beat_pos(), e.get_global_rnow());

    // A label is text: read as a number every label would be 0.
    EXPECT_EQ(e.get_global_last_event_label(), "");
    assign(G::SV_LAST_EVENT_LABEL, string_value("coda"));
    EXPECT_EQ(e.get_global_last_event_label(), "coda");
    // A label that is not text is converted to text, not refused.
    assign(G::SV_LAST_EVENT_LABEL, IntValue(12));
    EXPECT_EQ(e.get_global_last_event_label(), "12");

    // Compared with the count taken just before, because earlier instants are already included.
    const long instants = e.get_global_lnow();
    genv.empty_logical_instant();
    EXPECT_EQ(e.get_global_lnow(), instants + 1);
}

TEST_F(LifecycleTest, NowIsZeroWhileTheTransportIsStopped) {
    struct Case {
        event_status_t events;
        time_status_t time;
        double expected;
    } cases[] = {
        {eStopped, tStopped, 0.0}, {eNoScore, tNormal, 0.0}, {eListener, tNormal, 5.0},
        {ePlayer, tVirtual, 5.0},  {eStopped, tPaused, 5.0},
    };
    // Puts the clock at 5, the value the rows read whenever the transport is not taken as stopped.
    // The status eStopped is not enough for that: with tPaused the answer is still 5.
    at(5.0, 2.0);
    for (const Case& c : cases) {
        core.set_status(c.events, c.time);
        EXPECT_EQ(globals.get_global_now(), c.expected) << c.events << " " << c.time;
    }
    // An assignment while stopped is dated at the origin.
    core.set_status(eStopped, tStopped);
    const size_t v = globals.define_var("$dated", false, 2);
    globals.set_var(v, IntValue(1));
    // The clock still stands at 5, so the date 0 can only come from the stopped status.
    EXPECT_EQ(globals.get_vm(v).dates.at(globals.get_vm(v).slot_of(0)), 0.0);
}

// Counts its resets in a variable outside itself, which the test can read without a pointer to the
// element.
struct CountingDsp : DspChan {
    CountingDsp(DspChain* chain, int* resets)
        : DspChan(chain, nullptr, "gain", yy::location()), resets(resets) {}
    void reset_dsp() override { ++*resets; }
    int* resets;
};

TEST_F(LifecycleTest, ResetRestoresDefaultsUnlessAScoreIsPreloaded) {
    using G = GlobalEnvironment;
    // The element stays in the environment until the core goes, after this body.
    static int dsp_resets;
    // Set here because a static is initialised only once, and the test body may be repeated in one
    // process.
    dsp_resets = 0;
    genv.set_dsp(new CountingDsp(&genv.dsp_chain(), &dsp_resets));
    const size_t user = globals.define_var("$user", 0, IntValue(4), false, false);
    // Called before each reset, so the second row starts from changed values and not from the
    // defaults the first one restored.
    auto change_everything = [&] {
        globals.set_var(user, IntValue(9));
        assign(G::SV_RT_TEMPO, FloatValue(90));
        genv.current_event_index = 7;
        genv.rnow = 3;
        genv.register_callback_at_end_logical_instant(1, [](corvala_core*) {});
        genv.next_event_function = [](corvala_core*) {};
    };
    // The count of resets is cumulative. The first row brings it to 1, and the preloaded one must
    // add nothing, hence 1 in both.
    struct Case {
        bool preloaded;
        double user, rt_tempo;
        int dsp_resets;
        bool callbacks_kept;
    } cases[] = {
        {false, 4, 60, 1, false},
        {true, 9, 90, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preloaded);
        ProtectEnv hold(&genv);
        change_everything();
        core.set_preloaded_mode(c.preloaded);
        genv.reset(false);
        // The mode is on only for the reset under test, so the other row and the teardown do not
        // see it.
        core.set_preloaded_mode(false);
        // The event index and the position go back in both modes; the variables, the callbacks and
        // the signal elements depend on the mode.
        EXPECT_EQ(genv.current_event_index, -5555);
        EXPECT_EQ(genv.rnow, 0.0);
        EXPECT_EQ(globals.get_vm(user).current()->get_int(), c.user);
        EXPECT_EQ(globals.get_global_rt_tempo(), c.rt_tempo);
        EXPECT_EQ(dsp_resets, c.dsp_resets);
        EXPECT_EQ(genv.callback_at_end_logical_instant(1), c.callbacks_kept);
        EXPECT_EQ(genv.next_event_function != nullptr, c.callbacks_kept);
    }
}

TEST_F(LifecycleTest, ClearDropsTheScoreAndKeepsTheBuiltIns) {
    score_with({{120, 4}});
    genv.set_track(new TrackDefinition("t1"));
    genv.set_track(new TrackDefinition("t1")); // replaces (and frees) the first
    genv.set_dsp(new DspChan(&genv.dsp_chain(), &core, "d", yy::location()));
    globals.define_var("$user", false, -1);
    // Taken before the clear, so the test does not depend on how many functions are built in.
    const size_t builtins = genv.function_table().size();
    // Two definitions were set under one name, and only one is counted.
    ASSERT_EQ(genv.count_user_defined_track(), 1);
    const int rules = static_cast<int>(genv.symbol_rule_count());
    genv.clear();
    EXPECT_EQ(core.get_score(), nullptr);
    EXPECT_EQ(genv.count_user_defined_track(), 0);
    EXPECT_EQ(genv.get_dsp("d"), nullptr);
    EXPECT_TRUE(genv.script().actions().empty());
    EXPECT_FALSE(globals.is_defined_var("$user"));
    EXPECT_EQ(genv.function_table().size(), builtins);
    EXPECT_EQ(static_cast<int>(genv.symbol_rule_count()), rules);
    // The system variables are back, and an empty instant ran.
    EXPECT_GE(genv.system_slot(GlobalEnvironment::SV_NOW), 0);
    EXPECT_EQ(genv.instant_count(), 1);
    EXPECT_EQ(core.event_status(), eStopped);
    // Installing the primitives again after a clear must not run another instant, so the count
    // stays at 1.
    genv.install_primitives();
    EXPECT_EQ(genv.instant_count(), 1);
    EXPECT_EQ(globals.get_global_now(), 0.0);
}

TEST_F(LifecycleTest, EveryLiveEnvironmentIsListedOnce) {
    // Measured first, since the fixture's own environment is already listed; only the difference
    // matters.
    const size_t base = GlobalEnvironment::active_genvs_count();
    ASSERT_TRUE(GlobalEnvironment::active_genvs_exist());
    {
        // Both leave the list when the block ends, which the last check relies on.
        corvala_core a, b;
        EXPECT_EQ(GlobalEnvironment::active_genvs_count(), base + 2);
    }
    EXPECT_EQ(GlobalEnvironment::active_genvs_count(), base);
}

TEST_F(LifecycleTest, PatternRulesReachLongOutsideTextAndReportBadPatterns) {
    ProtectEnv hold(&genv);
    const FunctionDefinition* size = genv.get_function("@size");
    // The rule applies @size to the symbol, so a rewritten symbol yields its own length and the
    // result can be checked against the row.
    ASSERT_TRUE(genv.add_symbol_rule("b+", size));
    struct Case {
        size_t length;
        bool rewritten;
    } cases[] = {
        {3, true},
        {20000, true},    // beyond the in-place stack: matched on the large one
        {1 << 20, false}, // beyond even that: not rewritten, no overflow
    };
    for (const Case& c : cases) {
        Value r;
        EXPECT_EQ(genv.eval_symbol(r, std::string(c.length, 'b')), c.rewritten) << c.length;
        if (c.rewritten) {
            EXPECT_EQ(r->get_int(), static_cast<long>(c.length));
        }
    }
    for (const std::string& bad :
         {std::string("(unclosed"), std::string("a{2,1}"), std::string(5000, 'x')}) {
        // The index of the first error this pattern adds. The assertion below makes sure that it
        // exists before it is read.
        const size_t before = errors().size();
        yy::location where;
        EXPECT_FALSE(genv.add_symbol_rule(bad, size, &where));
        ASSERT_GT(errors().size(), before) << bad.substr(0, 16);
        EXPECT_EQ(errors()[before].rfind("symbol definition: bad pattern in", 0), 0u)
            << errors()[before];
    }
    // Only "b+" was accepted; a refused pattern must not leave a rule behind.
    EXPECT_EQ(genv.symbol_rule_count(), 1u);
}

} // namespace

namespace {

TEST_F(LifecycleTest, ProcessesAreFoundWithOrWithoutTheirPrefix) {
    // Constructing the definition is enough to register it, as nothing else here adds it to the
    // environment.
    ProcDefinition p(&genv, "::Pr", 0);
    struct Case {
        std::string name;
        bool found;
    } cases[] = {
        {"::Pr", true}, {"Pr", true}, {":Pr", false}, {"Q", false},
        {"", false},    {":", false}, {"P", false},   {"never_interned_name_of_a_process", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(genv.get_proc(c.name) == &p, c.found) << c.name;
        EXPECT_EQ(genv.is_defined_proc(c.name), c.found) << c.name;
    }
    // The bare name was looked up above, which involves its prefixed form. The lookup must not
    // intern that form, so its identifier is still 0.
    EXPECT_EQ(string2uid("::never_interned_name_of_a_process"), 0u);
}

} // namespace

namespace {

// A definition that counts its deletions.
struct CountedFunction : PredefinedFunction {
    CountedFunction(GlobalEnvironment* env, int* gone)
        : PredefinedFunction(env, "@counted", 0, false), gone(gone) {}
    // The counter lives outside the object, so it can be read after the deletion.
    ~CountedFunction() override { ++*gone; }
    Value apply(_param_t&) const override { return IntValue(1); }
    int* gone;
};

} // namespace

TEST(FunctionTables, EveryDefinitionGoesOnceWithItsInstanceWhateverReplacedIt) {
    // Redefined, and redefined then put back as a failed load does: each definition is
    // deleted once, with the instance, and none before.
    for (const bool put_back : {false, true}) {
        // Declared outside the inner block because the deletions happen when the core is destroyed
        // at the end of that block.
        int gone = 0;
        {
            corvala_core core;
            GlobalEnvironment& genv = *core.global_environment();
            // Both definitions enter the table under the same name as they are built. The second
            // takes the name over, and the first must stay alive for the put back case.
            auto* first = new CountedFunction(&genv, &gone);
            auto* second = new CountedFunction(&genv, &gone);
            EXPECT_EQ(genv.get_function("@counted"), second);
            if (put_back) {
                genv.unset_function(second->identifier(), second);
                genv.register_function_domain(first->identifier(), first);
                // Once its name is given back to the first, the second is no longer in the table.
                // Adopting it leaves the environment in charge of deleting it.
                genv.adopt_function(second);
                EXPECT_EQ(genv.get_function("@counted"), first);
            }
            EXPECT_EQ(gone, 0) << put_back;
        }
        // Exactly 2: a lower count would mean a definition was leaked, a higher one that a
        // definition was deleted twice.
        EXPECT_EQ(gone, 2) << put_back;
    }
}
