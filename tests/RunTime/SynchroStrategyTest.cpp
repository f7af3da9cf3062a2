/*
 * Checks how a scope turns a synchronisation strategy into a map between dates and beats, and what
 * becomes of that map when the tempo, the position or the reference changes. Where a scope follows
 * another, a reference scope is first built on a source of known tempo, a strategy is built around
 * that same source, and the following scope is made from both; its conversions are then compared
 * with positions worked out by hand. Time is simulated: the host's clock moves by set_now alone,
 * and later dates are read from the prediction without advancing it. The fixture holds the queue,
 * the host and the current source, so a reference must be made before the strategy that takes its
 * source. The choice of a strategy from attributes is tested as a plain table, with no scope.
 */
#include "RunTime/Time/RelativeStrategies.h"
#include "RunTime/Time/SyncScope.h"
#include "Tree/StrategySelection.h"

#include "Base/Error.h"
#include "FakeSchedulerHost.h"
#include "Listening/TempoClass.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Passed where a strategy takes an optional number: as a tempo bound it means that no bound was
// given, as a phase that there is no grid.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The answer when no event, target or reset lies ahead. Expectations on it use equality or isinf,
// since the difference of two infinities is NaN and a tolerance check would fail.
constexpr double INF = std::numeric_limits<double>::infinity();

// A source that keeps its tempo up to its next event (every beat) and stops there, as
// the musician's conservative prediction does; or, without horizon, keeps it for ever.
struct HorizonSource final : SynchroStrategy_primitive {
    // Progression 1 goes with a horizon and 3 without one; fully_progressive is what lifts the
    // horizon altogether, as progression 3 by itself still looks a bounded number of events ahead.
    HorizonSource(double bpm, bool horizon) : SynchroStrategy_primitive(horizon ? 1 : 3) {
        fully_progressive = !horizon;
        this->bpm = bpm;
        set_ideal_sims(sim_t(new ScalarInterpolatedMap(bpm, 0.0, 0.0)), 0.0, 0.0);
    }
    double next_event_position(SyncScope& scope) const override {
        if (event_horizon() < 0) return INF;
        // The small margin makes a scope standing just short of a beat count as on it: from
        // 0.99995 the next event is beat 2, not beat 1, which would leave a segment of almost no
        // length.
        return std::floor(scope.real_beat_position() + 1e-4) + 1.0;
    }
    sim_t get_future_tempo_primitive(const SyncScope& scope, double next) const override {
        const double x = scope.real_beat_position();
        // The map starts at the scope's own position and runs up to the next event; a length of 0
        // stands for an open end when there is no next event.
        sim_t m(new ScalarInterpolatedMap(bpm, x, std::isinf(next) ? 0.0 : next - x));
        // A tempo of 0 from the event on is what makes the source stop there; without it the last
        // tempo would have no end.
        if (std::isfinite(next)) m->add_last(IT_LINEAR, 0.0, 0.0, 0.0);
        return m;
    }
    double get_tempo(double) const override { return bpm; }
    // Read afresh at each planning, so a test may change it and then re-plan the reference. The
    // ideal tempo map set by the constructor does not follow such a change.
    double bpm;
};

class Strategies : public ::testing::Test {
protected:
    // Some tests provoke error reports on purpose, so the console's echo is off while a test runs.
    // The destructor turns it on again and resets the error counter, which is global and would
    // otherwise carry over to the next test.
    Strategies() : host(queue) { host_console::set_echo(false); }
    ~Strategies() override {
        host_console::set_echo(true);
        reset_global_error_counter();
    }

    // Makes a scope that plays at `bpm` from beat `pos` at the current date. It also replaces
    // `source`, so strategies built afterwards take the source of the latest reference; one built
    // before this call would hold the previous source.
    sync_scope_ptr reference(double bpm, bool horizon, double pos = 0.0) {
        source = strategy_ptr(new HorizonSource(bpm, horizon));
        return SyncScope::make(queue, source, {}, pos);
    }

    // Declared before the host, which is constructed from it: members are built in this order and
    // destroyed in the reverse one.
    GlobalQueue queue;
    FakeSchedulerHost host;
    strategy_ptr source;
};

// One point of a trajectory: the date in seconds and the beat the scope must stand at then.
struct Expect {
    double date, beat;
};

// Reads the points through sec2beat without moving the clock: dates ahead of now test the
// prediction, dates behind it test the recorded past.
void expect_trajectory(const SyncScope& s, const std::vector<Expect>& points,
                       const std::string& what) {
    for (const Expect& e : points)
        EXPECT_NEAR(s.sec2beat(e.date), e.beat, 1e-9) << what << " at " << e.date << " s";
}

} // namespace

TEST_F(Strategies, ScopeConversionsFollowTheVariableTempo) {
    // The strategy keeps the address of this variable, so it is declared first and outlives both
    // the strategy and the scope.
    t_tempo_var var;
    var.tempo = 120.0;
    const strategy_ptr s(new SynchroStrategy_var(&var, 1));
    const sync_scope_ptr scope = SyncScope::make(queue, s);
    // At 120 BPM a beat lasts 0.5 s, so beat 3 falls at 1.5 s and the next event, beat 1, at 0.5
    // s.
    EXPECT_DOUBLE_EQ(scope->beat2sec(3.0), 1.5);
    EXPECT_DOUBLE_EQ(scope->next_event_position, 1.0);
    EXPECT_DOUBLE_EQ(scope->next_event_date, 0.5);
    EXPECT_DOUBLE_EQ(scope->get_tempo(2.0), 120.0);
    // The sum comes in the unit of the first duration, the second being converted at the scope's
    // tempo: 1 s plus 2 beats is 1 + 2 * 0.5 = 2 s, while 1 beat plus 1 s is 1 + 2 = 3 beats.
    EXPECT_DOUBLE_EQ(scope->add_durations(2, RELATIVE, 0, ABSOLUTE), 2);
    EXPECT_DOUBLE_EQ(scope->add_durations(2, RELATIVE, 1, RELATIVE), 3);
    EXPECT_DOUBLE_EQ(scope->add_durations(1, ABSOLUTE, 2, RELATIVE), 2);
    EXPECT_DOUBLE_EQ(scope->add_durations(1, RELATIVE, 1, ABSOLUTE), 3);

    host.set_now(1.0);
    EXPECT_DOUBLE_EQ(scope->real_beat_position(), 2.0);
    var.tempo = 60.0;
    // Plans again from beat 2, reached at 1 s. At 60 BPM the half beat up to 2.5 takes 0.5 s,
    // hence 1.5 s, whereas beat 1 still answers 0.5 s from the old tempo.
    scope->update_ts(nullptr);
    EXPECT_DOUBLE_EQ(scope->beat2sec(2.5), 1.5) << "re-planned from the position reached";
    EXPECT_DOUBLE_EQ(scope->beat2sec(1.0), 0.5) << "the past keeps what happened";
    EXPECT_DOUBLE_EQ(scope->sec2beat(0.25), 0.5);
    EXPECT_DOUBLE_EQ(scope->adjusted_position, 2.0);

    scope->clear_future_nims();
    EXPECT_DOUBLE_EQ(scope->beat2sec(7.0), 7.0) << "no prediction: the identity";
    EXPECT_DOUBLE_EQ(scope->beats_in_seconds_from_now(3.0), 3.0);
}

// A scope keeps its last conversions; whatever gives it other maps must drop them, or the
// same date would still answer the old prediction.
TEST_F(Strategies, NoConversionSurvivesAChangeOfTheScopesMaps) {
    // A way to change the scope's maps at 1 s, with the answers wanted right after it. For the
    // first case beat 12 is 10 beats past beat 2 at 60 BPM: 1 + 10 = 11 s.
    struct Case {
        const char* what;
        void (*change)(SyncScope&, t_tempo_var&);
        double beat_now, beat_at_2s, date_of_beat_12;
    };
    const Case cases[] = {
        {"tempo 120 -> 60 at 1 s (beat 2)",
         [](SyncScope& s, t_tempo_var& v) {
             v.tempo = 60.0;
             s.update_ts(nullptr);
         },
         2.0, 3.0, 11.0},
        {"position reset to beat 10 at 1 s",
         [](SyncScope& s, t_tempo_var&) { s.set_beat_pos_and_propagate(10.0); }, 10.0, 12.0, 2.0},
        {"prediction dropped: the identity",
         [](SyncScope& s, t_tempo_var&) { s.clear_future_nims(); }, 1.0, 2.0, 12.0},
    };
    for (const Case& c : cases) {
        // The previous case left the clock at 1 s; each scope must start at date 0 for beat 2 to
        // fall at 1 s.
        host.set_now(0.0);
        t_tempo_var var;
        var.tempo = 120.0;
        const strategy_ptr st(new SynchroStrategy_var(&var, 3));
        const sync_scope_ptr scope = SyncScope::make(queue, st);
        host.set_now(1.0);
        // These two lines do more than check the starting point: they make the scope keep
        // conversions of date 2 and beat 12, the very ones asked again after the change. Without
        // them the test could not catch a stale answer.
        EXPECT_DOUBLE_EQ(scope->sec2beat(2.0), 4.0) << c.what;
        EXPECT_DOUBLE_EQ(scope->beat2sec(12.0), 6.0) << c.what;
        c.change(*scope, var);
        EXPECT_DOUBLE_EQ(scope->sec2beat(1.0), c.beat_now) << c.what;
        EXPECT_DOUBLE_EQ(scope->sec2beat(2.0), c.beat_at_2s) << c.what;
        EXPECT_DOUBLE_EQ(scope->beat2sec(12.0), c.date_of_beat_12) << c.what;
    }
}

TEST_F(Strategies, PositionsAndClearingReachEveryDependant) {
    const sync_scope_ptr ref = reference(120, false);
    const strategy_ptr dyn(new SynchroStrategy_target_dyn(3, source, std::nullopt, std::nullopt,
                                                          NaN, NaN, IT_QUAD_IN));
    // Two scopes follow the reference and the third follows the first of them, which gives a chain
    // two levels deep. None has a window, so they keep their offset of 0 from what they follow.
    sync_scope_ptr a = SyncScope::make(queue, dyn, {}, 0.0, ref);
    sync_scope_ptr b = SyncScope::make(queue, dyn, {}, 0.0, ref);
    sync_scope_ptr c = SyncScope::make(queue, dyn, {}, 0.0, a);
    const long planned = a->plannings;
    // Moves the positions down the whole chain and keeps the plans, unlike
    // set_beat_pos_and_propagate below, which plans each follower again once.
    ref->jump_to_beatpos(8.0);
    for (const SyncScope* s : {ref.get(), a.get(), b.get(), c.get()})
        EXPECT_DOUBLE_EQ(s->real_beat_position(), 8.0);
    EXPECT_EQ(a->plannings, planned) << "a jump does not re-plan";

    ref->set_beat_pos_and_propagate(9.0);
    EXPECT_EQ(a->plannings, planned + 1);
    // `planned` was counted on `a`; comparing `c` with it works because both were planned equally
    // often when they were made.
    EXPECT_EQ(c->plannings, planned + 1) << "re-planning reaches dependants of dependants";

    // Clearing the reference empties the lists of dependants at both levels, and the deepest scope
    // loses its prediction as well.
    ref->clear();
    EXPECT_TRUE(ref->dependants().empty());
    EXPECT_TRUE(a->dependants().empty());
    EXPECT_FALSE(c->has_predicted_map());
}

// Re-planning walks the dependants in the order of their first entries; one that a
// callback of an earlier one ends is passed over, never reached.
TEST_F(Strategies, ADependantEndedDuringReplanningIsPassedOver) {
    // An entry that, when it fires, gives up the test's handle on another scope. It holds the
    // address of that handle, not a handle of its own, which would keep the victim alive.
    struct Dropper final : TimedEntry {
        Dropper(sync_scope_ptr* victim, std::vector<std::string>* journal)
            : TimedEntry(0, 1), victim(victim), journal(journal) {}
        void callback() override {
            victim->reset();
            journal->push_back("dropped");
        }
        sync_scope_ptr* victim;
        std::vector<std::string>* journal;
    };
    std::vector<std::string> journal;
    const sync_scope_ptr ref = reference(120, false);
    const strategy_ptr dyn(new SynchroStrategy_target_dyn(3, source, std::nullopt, std::nullopt,
                                                          NaN, NaN, IT_QUAD_IN));
    const sync_scope_ptr a = SyncScope::make(queue, dyn, {}, 0.0, ref);
    sync_scope_ptr b = SyncScope::make(queue, dyn, {}, 0.0, ref);
    // Due 5 beats ahead against 0 for the entry on `a`, so `a` is walked first and its callback
    // ends `b` before the walk gets there. With the two delays exchanged, the test would not reach
    // this situation.
    b->schedule_in(5.0, RELATIVE, entry_ptr(new JournalEntry("b", 0, 2, &journal, &host)));
    a->schedule_in(0.0, RELATIVE, entry_ptr(new Dropper(&b, &journal)));
    // The position does not change; the call is there to start the re-planning that fires the
    // entry due at once.
    ref->set_beat_pos_and_propagate(0.0);
    EXPECT_FALSE(b);
    EXPECT_EQ(journal, std::vector<std::string>{"dropped"});
    // `b` must have left the list of the reference, and the journal shows that its own entry did
    // not fire.
    EXPECT_EQ(ref->dependants(), std::vector<SyncScope*>{a.get()});
}

TEST_F(Strategies, DynamicTargetCatchUps) {
    // The window is the time given to the scope to join its reference. The offset goes to 0 within
    // it, at an even rate for the linear kind and at a rate falling to 0 for the default one.
    struct Case {
        const char* what;
        std::optional<SyncSpan> window;
        interpolate_type kind;
        double scope_pos;
        // Each beat is the start plus the reference's advance plus the part corrected so far. For
        // the first case at 1 s that is -1 + 2 + 0.5 = 1.5; for the default kind the extra speed
        // falls from 1 to 0.5 beat/s in the first second, which gives 0.75 instead of 0.5, hence
        // 1.75.
        std::vector<Expect> trajectory;
    };
    // The reference plays at 120 BPM from beat 0 at date 0, without horizon.
    const Case cases[] = {
        {"2 s, linear, 1 beat behind: +0.5 beat/s for 2 s",
         SyncSpan{2, ABSOLUTE},
         IT_LINEAR,
         -1,
         {{0, -1}, {1, 1.5}, {2, 4}, {3, 6}}},
        {"2 s, default kind, 1 beat behind: from +1 beat/s down to 0 over 2 s",
         SyncSpan{2, ABSOLUTE},
         IT_QUAD_IN,
         -1,
         {{1, 1.75}, {2, 4}, {3, 6}}},
        {"2 s, linear, 1 beat ahead", SyncSpan{2, ABSOLUTE}, IT_LINEAR, 1, {{1, 2.5}, {2, 4}}},
        {"1 beat at 120 BPM is 0.5 s",
         SyncSpan{1, RELATIVE},
         IT_LINEAR,
         -1,
         {{0.25, 0}, {0.5, 1}, {1, 2}}},
        {"tight: on the reference at once",
         SyncSpan{0, RELATIVE},
         IT_QUAD_IN,
         -3,
         {{0, 0}, {1, 2}}},
        {"a negative window is tight", SyncSpan{-2, ABSOLUTE}, IT_LINEAR, -3, {{1, 2}}},
        {"no window keeps the offset for ever", std::nullopt, IT_QUAD_IN, -1, {{1, 1}, {10, 19}}},
    };
    for (const Case& c : cases) {
        // A fresh reference for each case, made before the strategy because it sets the `source`
        // that the strategy takes.
        const sync_scope_ptr ref = reference(120, false);
        const strategy_ptr s(
            new SynchroStrategy_target_dyn(1, source, c.window, std::nullopt, NaN, NaN, c.kind));
        const sync_scope_ptr scope = SyncScope::make(queue, s, {}, c.scope_pos, ref);
        expect_trajectory(*scope, c.trajectory, c.what);
    }
}

TEST_F(Strategies, ScopesPlannedAlikeShareOnePredictionAndKeepTheirOwnPositions) {
    const sync_scope_ptr ref = reference(120, false);
    // Without a window the offset from the reference is kept, so the starting position alone tells
    // these scopes apart.
    const strategy_ptr keep(new SynchroStrategy_target_dyn(1, source, std::nullopt, std::nullopt,
                                                           NaN, NaN, IT_QUAD_IN));
    struct Case {
        const char* what;
        double start;
        std::vector<Expect> trajectory;
    };
    // One after another on one strategy, in one instant: a different start between two
    // alike must not hand the second the first one's prediction.
    const Case cases[] = {
        {"on the reference", 0, {{1, 2}, {10, 20}}},
        {"alike", 0, {{1, 2}, {10, 20}}},
        {"one beat behind", -1, {{1, 1}, {10, 19}}},
        {"on the reference again", 0, {{1, 2}, {10, 20}}},
    };
    // Keeps the scopes alive to the end, so that their predictions can be compared by address and
    // re-planned together.
    std::vector<sync_scope_ptr> scopes;
    for (const Case& c : cases) {
        scopes.push_back(SyncScope::make(queue, keep, {}, c.start, ref));
        expect_trajectory(*scopes.back(), c.trajectory, c.what);
    }
    // The first two scopes hold the very same map object, even though a plan that starts elsewhere
    // would not fit it; the scope one beat behind must hold another.
    EXPECT_EQ(scopes[0]->future_sec2beat.get(), scopes[1]->future_sec2beat.get());
    EXPECT_NE(scopes[1]->future_sec2beat.get(), scopes[2]->future_sec2beat.get());

    // One scope cutting its prediction into its history leaves its sibling's whole.
    host.set_now(1.0);
    // Cutting at 1 s must work on a map of the scope's own: done on the shared one, it would take
    // away part of the sibling's prediction, which is still read at both 0.5 s and 10 s.
    scopes[0]->adjust_futurs();
    expect_trajectory(*scopes[1], {{0.5, 1}, {10, 20}}, "sibling after a cut");

    // The reference re-planned at 60 BPM: neither the re-planned scopes nor a new one
    // keep the old prediction.
    static_cast<HorizonSource&>(*source).bpm = 60;
    // Beat 2 is where the reference already stands at 1 s, so nothing jumps and the new tempo
    // alone changes the plans: 2 s later the scopes on the reference are at beat 4 instead of 6.
    ref->set_beat_pos_and_propagate(2.0);
    scopes.push_back(SyncScope::make(queue, keep, {}, 2.0, ref));
    for (const sync_scope_ptr& s : {scopes[1], scopes[3], scopes[4]})
        expect_trajectory(*s, {{1, 2}, {3, 4}}, "after the reference's new tempo");
    // The offset of one beat outlives the re-planning: beat 1 at 1 s, then 3 at 3 s.
    expect_trajectory(*scopes[2], {{1, 1}, {3, 3}}, "behind, after the new tempo");
}

TEST_F(Strategies, StaticTargetCatchUps) {
    // The targets are given as a list of beats or, when `period` is not 0, as a grid. The distance
    // from the scope's own position to the next target sets how long the correction lasts.
    struct Case {
        const char* what;
        std::vector<double> targets;
        double phase, period;
        interpolate_type kind;
        double scope_pos;
        // In the first case the scope is at beat 1 and its target at 5, so 1 beat is given back
        // over 4: at 2 s it stands at 1 + 2 - 0.5 = 2.5. On the grid, 1 beat is given back over
        // the single beat to the target, so the scope waits at beat 1 until the reference gets
        // there at 1 s.
        std::vector<Expect> trajectory;
    };
    // The reference plays at 60 BPM from beat 0 at date 0, without horizon.
    const Case cases[] = {
        {"1 beat ahead, linear, target 4 beats ahead: -0.25 over 4",
         {5, 9},
         0,
         0,
         IT_LINEAR,
         1,
         {{2, 2.5}, {4, 4}, {6, 6}}},
        {"the same with the default kind: from -0.5 down to 0 over 4",
         {5, 9},
         0,
         0,
         IT_QUAD_IN,
         1,
         {{2, 2.25}, {4, 4}, {6, 6}}},
        {"on the trajectory: the reference unchanged",
         {5},
         0,
         0,
         IT_LINEAR,
         0.00005,
         {{3, 3}, {7, 7}}},
        {"no target left: the offset stays", {0.5}, 0, 0, IT_LINEAR, 1, {{3, 4}}},
        {"a periodic grid: the target is beat 2, reached at 1 s",
         {},
         0,
         2,
         IT_LINEAR,
         1,
         {{0.5, 1}, {1, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        const sync_scope_ptr ref = reference(60, false);
        const strategy_ptr s(new SynchroStrategy_target_stat(
            1, source, c.targets, c.phase, c.period, std::nullopt, NaN, NaN, c.kind));
        const sync_scope_ptr scope = SyncScope::make(queue, s, {}, c.scope_pos, ref);
        expect_trajectory(*scope, c.trajectory, c.what);
    }

    // These two are searched for targets and not given to a scope, so they need no reference.
    const SynchroStrategy_target_stat grid(1, nullptr, {}, 0, 4, std::nullopt, NaN, NaN, IT_LINEAR);
    const SynchroStrategy_target_stat list(1, nullptr, {1, 3, 5}, 0, 0, std::nullopt, NaN, NaN,
                                           IT_LINEAR);
    const struct {
        const SynchroStrategy_target_stat* s;
        double x;
        // Whether a target exactly at `x` is passed over. It matters for the list, where 3 then
        // gives 5; on the grid, beat 4 is the answer from 4 either way.
        bool strict;
        double want;
    } searches[] = {{&grid, 4, true, 4}, {&grid, 4, false, 4}, {&grid, 4.5, true, 8},
                    {&list, 3, true, 5}, {&list, 3, false, 3}, {&list, 5, true, INF}};
    for (const auto& q : searches)
        EXPECT_EQ(q.s->next_target_after(q.x, q.strict), q.want) << q.x << " " << q.strict;
}

TEST_F(Strategies, MixedTargetCatchUps) {
    // With both targets and a window, the correction ends at whichever comes first, so each case
    // puts the other one far away.
    struct Case {
        const char* what;
        std::vector<double> targets;
        SyncSpan window;
        interpolate_type kind;
        double scope_pos;
        // The linear kind is a falling ramp here, not the even rate it gives with a window alone.
        // In the second case the extra speed goes from 1 to 0 beat/s over 2 s, so 0.75 beat of the
        // drift is already corrected at 1 s.
        std::vector<Expect> trajectory;
    };
    // The reference plays at 60 BPM from beat 0 at date 0, without horizon.
    const Case cases[] = {
        {"the target 0.5 beat ahead comes first: from 2|d|/0.5 down to 0 by the target",
         {0.3},
         {10, ABSOLUTE},
         IT_LINEAR,
         -0.2,
         {{0.25, 0.25 - 0.2 + 0.15}, {0.5, 0.5}, {2, 2}}},
        {"the window comes first: the linear ramp corrects the whole drift",
         {100},
         {2, ABSOLUTE},
         IT_LINEAR,
         -1,
         {{1, -1 + 1 + 0.75}, {2, 2}, {3, 3}}},
        {"the window comes first with the default kind",
         {100},
         {2, ABSOLUTE},
         IT_QUAD_IN,
         -1,
         {{2, 2}, {5, 5}}},
    };
    for (const Case& c : cases) {
        const sync_scope_ptr ref = reference(60, false);
        const strategy_ptr s(new SynchroStrategy_target_mixte(
            1, source, c.targets, 0, 0, std::nullopt, NaN, NaN, c.window, c.kind));
        const sync_scope_ptr scope = SyncScope::make(queue, s, {}, c.scope_pos, ref);
        expect_trajectory(*scope, c.trajectory, c.what);
    }
}

TEST_F(Strategies, TheReferenceContinuesPastItsNextEventUpToTheTarget) {
    // A ramp from the reference's speed down to 0 covers half of speed times duration, so it lasts
    // twice the distance over the speed: 2 * 2 / 2 = 2 s from beat 1 to 3 at 120 BPM, and 2 * 1 /
    // 1 = 2 s from beat 1 to 2 at 60 BPM.
    struct Case {
        const char* what;
        double bpm;
        std::vector<double> targets;
        // The date at which the reference reaches beat 1, plus the 2 s of the ramp.
        double want_next_date;
    };
    // The reference stops at its next event, beat 1; past it a ramp down to 0 covers the
    // beats up to the next target.
    const Case cases[] = {
        {"120 BPM, target 3: 2 beats in 2 s", 120, {3}, 0.5 + 2.0},
        {"60 BPM, target 2: 1 beat in 2 s", 60, {2}, 1.0 + 2.0},
        {"no target: 2 s", 120, {}, 0.5 + 2.0},
    };
    for (const Case& c : cases) {
        const sync_scope_ptr ref = reference(c.bpm, true);
        // A NaN phase with a period of 0 leaves the list as the only source of targets.
        const strategy_ptr s(new SynchroStrategy_target_stat(1, source, c.targets, NaN, 0,
                                                             std::nullopt, NaN, NaN, IT_LINEAR));
        const sync_scope_ptr scope = SyncScope::make(queue, s, {}, 0.0, ref);
        EXPECT_NEAR(scope->next_event_date, c.want_next_date, 1e-9) << c.what;
        if (!c.targets.empty()) {
            EXPECT_NEAR(scope->next_event_position, c.targets[0], 1e-9) << c.what;
            // Well past the ramp the scope still stands on the target: the tempo there is 0.
            EXPECT_NEAR(scope->sec2beat(c.want_next_date + 5), c.targets[0], 1e-9) << c.what;
        }
    }
}

TEST_F(Strategies, TempoBoundsAreInBeatsPerMinute) {
    host_console::Capture capture;
    // The bounds as given and as they come out. A bound that cannot hold falls back to its
    // default, 0 or 6000: a maximum of 5 under a minimum of 10 is dropped without a report,
    // whereas a minimum of 7000 is dropped with one.
    struct Case {
        double min, max;
        double want_min, want_max;
        // Whether the resulting bounds leave the tempo as it is, which is so when they are back to
        // 0 and 6000.
        bool neutral;
        const char* report;
    };
    const Case cases[] = {
        {NaN, NaN, 0, 6000, true, nullptr},
        {10, 5, 10, 6000, false, nullptr},
        {-3, NaN, 0, 6000, true, nullptr},
        {NaN, 90, 0, 90, false, nullptr},
        {7000, NaN, 0, 6000, true, "min tempo specification too big"},
        {INF, NaN, 0, 6000, true, "min tempo specification too big"},
    };
    for (const Case& c : cases) {
        capture.clear();
        SynchroStrategy_target_dyn s(1, nullptr, std::nullopt, std::nullopt, c.min, c.max,
                                     IT_LINEAR);
        double min = 0, max = 0;
        EXPECT_EQ(s.compute_min_max_tempo(min, max), c.neutral) << c.min << " " << c.max;
        EXPECT_EQ(min, c.want_min);
        EXPECT_EQ(max, c.want_max);
        const auto errors = reports::errors(capture);
        if (!c.report) {
            EXPECT_TRUE(errors.empty()) << c.min;
            continue;
        }
        // Stops the test when there is no report, because the next line reads the first one.
        ASSERT_EQ(errors.size(), 1u) << c.min;
        EXPECT_NE(errors[0].find(c.report), std::string::npos);
    }

    // "@tempo_min 60 @tempo_max 90" on a reference at 120 BPM: the scope plays at 90 BPM.
    const sync_scope_ptr ref = reference(120, false);
    const strategy_ptr s(
        new SynchroStrategy_target_dyn(1, source, std::nullopt, std::nullopt, 60, 90, IT_LINEAR));
    const sync_scope_ptr scope = SyncScope::make(queue, s, {}, 0.0, ref);
    // 90 BPM is 1.5 beats per second, so the scope falls behind the reference, which is at beat 2
    // after 1 s.
    expect_trajectory(*scope, {{1, 1.5}, {2, 3}}, "clipped to 90 BPM");
}

TEST_F(Strategies, LatencyShiftsTheStartOnTheReference) {
    const sync_scope_ptr ref = reference(120, false);
    const struct {
        // A latency in seconds is converted at the reference's tempo: 0.5 s at 120 BPM puts the
        // scope 1 beat ahead, while 0.25 beat is taken as it is.
        SyncSpan latency;
        double start;
    } cases[] = {{{0.5, ABSOLUTE}, 1.0}, {{0.25, RELATIVE}, 0.25}, {{0, ABSOLUTE}, 0.0}};
    for (const auto& c : cases) {
        const strategy_ptr s(new SynchroStrategy_target_dyn(1, source, SyncSpan{0, RELATIVE},
                                                            c.latency, NaN, NaN, IT_LINEAR));
        // Asked to start at beat 0, the scope starts ahead by the latency instead, since its
        // window of 0 puts it on its shifted reference at once.
        const sync_scope_ptr scope = SyncScope::make(queue, s, {}, 0.0, ref);
        EXPECT_NEAR(scope->real_beat_position(), c.start, 1e-9) << c.latency.value;
        EXPECT_NEAR(scope->sec2beat(1.0), 2.0 + c.start, 1e-9) << "tight, ahead by the latency";
    }
}

TEST(StrategySelection, EachRowYieldsItsStrategy) {
    // One combination of attributes and the choice it must lead to. Several rows set attributes
    // that compete, to fix which one wins: @temporalscope over the others, @tight over static
    // targets, and @tight over @corv for the progression.
    struct Case {
        const char* what;
        SyncAttributes a;
        StrategyKind kind;
        int progression;
        bool tight_window;
    };
    // Builds the attributes from their defaults, so that a row names just what it sets.
    auto with = [](auto f) {
        SyncAttributes a;
        f(a);
        return a;
    };
    const Case cases[] = {
        {"nothing", {}, StrategyKind::none, 1, false},
        {"@temporalscope decides alone",
         with([](SyncAttributes& a) { a.temporal_scope = a.tight = a.static_targets = true; }),
         StrategyKind::computed_strategy, 1, false},
        {"@tight alone follows the conservative musician",
         with([](SyncAttributes& a) { a.tight = true; }), StrategyKind::reference, 1, true},
        {"@corv alone follows the progressive musician",
         with([](SyncAttributes& a) { a.corv = true; }), StrategyKind::reference, 3, true},
        {"@tight with @corv keeps the progression",
         with([](SyncAttributes& a) { a.tight = a.corv = true; }), StrategyKind::reference, 1,
         true},
        {"static targets and a window", with([](SyncAttributes& a) {
             // Setting this to false is not the same as leaving it alone: by itself it yields
             // target_dyn, where untouched attributes yield none.
             a.static_targets = true;
             a.window_tight = false;
         }),
         StrategyKind::target_mixte, 1, false},
        {"static targets alone", with([](SyncAttributes& a) { a.static_targets = true; }),
         StrategyKind::target_stat, 1, false},
        {"a window alone", with([](SyncAttributes& a) { a.window_tight = false; }),
         StrategyKind::target_dyn, 1, false},
        {"static targets with @tight: the reference",
         with([](SyncAttributes& a) { a.static_targets = a.tight = true; }),
         StrategyKind::reference, 1, true},
        {"tight with a latency", with([](SyncAttributes& a) { a.window_tight = a.latency = true; }),
         StrategyKind::target_dyn, 1, true},
        {"a tempo expression alone", with([](SyncAttributes& a) { a.tempo_expression = true; }),
         StrategyKind::target_dyn, 1, false},
        {"@sync alone yields nothing", with([](SyncAttributes& a) { a.sync = true; }),
         StrategyKind::none, 1, false},
    };
    for (const Case& c : cases) {
        const StrategyChoice got = select_strategy(c.a);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.progression, c.progression) << c.what;
        EXPECT_EQ(got.window_is_tight, c.tight_window) << c.what;
    }
}

TEST_F(Strategies, ComputedTempoFollowsItsExpressionFromNow) {
    host_console::Capture capture;
    const sync_scope_ptr ref = reference(60, false);
    // The value of a tempo expression comes as a number, a curve or, when it is neither, the name
    // to report; the tempo is then 60.
    struct Case {
        const char* what;
        ComputedTempoValue value;
        double start;
        double beat_after_one_second;
        const char* report;
    };
    // After 1 s the curve has gone from 60 to 66 BPM, 63 on average, which makes 63 / 60 = 1.05
    // beats.
    sim_t accelerando(new ScalarInterpolatedMap(IT_LINEAR, 0.0, 60.0, 10.0, 120.0));
    const Case cases[] = {
        {"@tempo 120", {120.0, {}, {}}, 4.0, 2.0, nullptr},
        // The curve is read from the abscissa of the scope's position.
        {"a curve over time: 60 to 120 BPM in 10 s",
         {std::nullopt, accelerando, {}},
         0.0,
         1.05,
         nullptr},
        {"a string",
         {std::nullopt, {}, "STRING"},
         4.0,
         1.0,
         "Bad argument in computed tempo (STRING), set to 60"},
    };
    for (const Case& c : cases) {
        capture.clear();
        host.set_now(0.0);
        const ComputedTempoValue v = c.value;
        // The expression is evaluated through this function, which holds a copy of the value.
        const strategy_ptr s(new SynchroStrategy_computed_tempo(source, [v] { return v; }));
        const sync_scope_ptr scope = SyncScope::make(queue, s, {}, c.start, ref);
        EXPECT_NEAR(scope->sec2beat(0.0), c.start, 1e-9) << c.what;
        EXPECT_NEAR(scope->sec2beat(1.0), c.start + c.beat_after_one_second, 1e-9) << c.what;
        const auto errors = reports::errors(capture);
        EXPECT_EQ(errors.size(), c.report ? 1u : 0u) << c.what;
        // The count above does not stop the test, so the vector is checked before its first
        // element is read.
        if (c.report && !errors.empty()) {
            EXPECT_NE(errors[0].find(c.report), std::string::npos);
        }
    }

    // A change of the expression takes effect from now, without a jump of position.
    double bpm = 60;
    // Captured by reference, so that assigning `bpm` below changes what the strategy reads at its
    // next planning.
    const strategy_ptr s(new SynchroStrategy_computed_tempo(source, [&bpm] {
        return ComputedTempoValue{bpm, {}, {}};
    }));
    host.set_now(0.0);
    const sync_scope_ptr scope = SyncScope::make(queue, s, {}, 0.0, ref);
    host.set_now(2.0);
    bpm = 120;
    // Planned again at 2 s from beat 2: one second at 120 BPM leads to beat 4, and beat 1 stays at
    // 1 s.
    scope->update_ts(nullptr);
    EXPECT_NEAR(scope->sec2beat(2.0), 2.0, 1e-9);
    EXPECT_NEAR(scope->sec2beat(3.0), 4.0, 1e-9);
    EXPECT_NEAR(scope->sec2beat(1.0), 1.0, 1e-9) << "the past is kept";
}

namespace {

// The musician as the environment would report them: events every beat, tempo resets where
// the test puts them.
struct FakeMusician final : MusicianSource {
    double global_coef() const override { return coef; }
    double ratio() const override { return r; }
    double next_event_position(double x, long n) const override {
        // The n-th whole beat after `x`, with the same small margin as the source above: from 0,
        // one event ahead is beat 1 and eight are beat 8.
        return std::floor(x + 1e-4) + double(n);
    }
    double next_tempo_reset(double x) const override {
        for (double p : resets)
            if (p >= x) return p;
        return INF;
    }
    double coef = 1.0;
    double r = 1.0;
    std::vector<double> resets;
};

} // namespace

TEST_F(Strategies, MusicianPredictionsFollowRatioCoefficientAndHorizon) {
    struct Case {
        const char* what;
        int progression;
        bool fully_progressive;
        double ratio, coef;
        std::vector<double> resets;
        // With a score at 120 BPM, a ratio of 1.5 gives 180 BPM and beat 1 falls at 1/3 s. With a
        // reset at beat 4 and a coefficient of 2, four beats take 2 s and the next four, at 240
        // BPM, take 1 s.
        double next_position, next_date, half_beat_date;
    };
    const Case cases[] = {
        {"conservative: the score tempo up to the next event", 1, false, 1, 1, {}, 1, 0.5, 0.25},
        {"the musician's ratio scales the tempo", 1, false, 1.5, 1, {}, 1, 1 / 3.0, 1 / 6.0},
        {"without silence predicts alike", 2, false, 1.5, 1, {}, 1, 1 / 3.0, 1 / 6.0},
        {"progressive: eight events ahead", 3, false, 1, 1, {}, 8, 4.0, 0.25},
        {"fully progressive: no horizon", 3, true, 1, 1, {}, INF, INF, 0.25},
        // 4 beats at 120 BPM (the ratio up to the reset), then 4 at 240 (the coefficient).
        {"the coefficient rules from the reset on", 3, false, 1, 2, {4}, 8, 3.0, 0.25},
        {"a zero coefficient counts as 1", 3, false, 1, 0, {4}, 8, 4.0, 0.25},
    };
    for (const Case& c : cases) {
        // The strategy holds a pointer to the musician, which is therefore declared before the
        // strategy and the scope.
        FakeMusician musician;
        musician.r = c.ratio;
        musician.coef = c.coef;
        musician.resets = c.resets;
        // Held by its own type so that the horizon can be set below; the scope then shares this
        // same object through a retained pointer.
        SharedPtr<SynchroStrategy_musician> s(
            new SynchroStrategy_musician(&musician, c.progression));
        s->fully_progressive = c.fully_progressive;
        // Must come before the scope is made: without an ideal tempo the scope would get no
        // prediction.
        s->set_ideal_sims(sim_t(new ScalarInterpolatedMap(120.0, 0.0, 0.0)), 0.0, 0.0);
        const sync_scope_ptr scope = SyncScope::make(queue, strategy_ptr::retain(s.get()));
        EXPECT_EQ(scope->next_event_position, c.next_position) << c.what;
        if (std::isinf(c.next_date))
            EXPECT_TRUE(std::isinf(scope->next_event_date)) << c.what;
        else
            EXPECT_NEAR(scope->next_event_date, c.next_date, 1e-9) << c.what;
        EXPECT_NEAR(scope->beat2sec(0.5), c.half_beat_date, 1e-9) << c.what;
    }
}

TEST_F(Strategies, MusicianTempoIgnoresTheRatioExactlyAtAReset) {
    FakeMusician musician;
    musician.r = 1.5;
    musician.resets = {2.0};
    SynchroStrategy_musician s(&musician, 1);
    EXPECT_EQ(s.get_tempo(1.0), -1.0) << "no ideal tempo yet";
    s.set_ideal_sims(sim_t(new ScalarInterpolatedMap(100.0, 0.0, 0.0)), 0.0, 0.0);
    EXPECT_DOUBLE_EQ(s.get_tempo(1.0), 150.0);
    // Exactly at the reset the score's 100 BPM comes out unscaled; just before and after it the
    // ratio of 1.5 gives 150.
    EXPECT_DOUBLE_EQ(s.get_tempo(2.0), 100.0);
    EXPECT_DOUBLE_EQ(s.get_tempo(3.0), 150.0) << "past the last reset the ratio holds again";
    EXPECT_EQ(s.find_next_pos_bpm_reset(2.5), INF);
}

TEST_F(Strategies, AMusicianWithoutTempoMapLeavesTheScopeUnplanned) {
    FakeMusician musician;
    const strategy_ptr s(new SynchroStrategy_musician(&musician, 1));
    // No ideal tempo was set, so there is nothing to plan from and conversions fall back to the
    // identity: beat 3 at 3 s.
    const sync_scope_ptr scope = SyncScope::make(queue, s);
    EXPECT_FALSE(scope->has_predicted_map());
    EXPECT_DOUBLE_EQ(scope->beat2sec(3.0), 3.0);
}

TEST_F(Strategies, ListingsNameTheStrategyAndItsReference) {
    FakeMusician musician;
    const struct {
        int progression;
        const char* header;
    } musicians[] = {{1, "Synchro(musician time: conservative)\n"},
                     {2, "Synchro(musician time: conservative no silence)\n"},
                     {3, "Synchro(musician time: progressive)\n"},
                     {7, "Synchro(musician time: <<error>>\n"}};
    // Progression 7 is none of the known ones, and the listing must still come out, with an error
    // mark in its header.
    for (const auto& m : musicians) {
        std::ostringstream os;
        SynchroStrategy_musician(&musician, m.progression).show(os);
        EXPECT_EQ(os.str(), m.header);
    }
    std::ostringstream physical;
    SynchroStrategy_physic().show(physical);
    EXPECT_EQ(physical.str(), "Synchro(physical time)\n");

    const sync_scope_ptr ref = reference(120, true);
    const strategy_ptr dyn(new SynchroStrategy_target_dyn(1, source, SyncSpan{2.0, ABSOLUTE},
                                                          std::nullopt, NaN, NaN, IT_QUAD_IN));
    const sync_scope_ptr scope = SyncScope::make(queue, dyn, {}, 0.0, ref);
    std::ostringstream os;
    scope->show(os);
    const std::string text = os.str();
    // Lines are looked for one by one, so their order is not checked. The deeper indent belongs to
    // the strategy, which is listed inside its scope.
    for (const char* line :
         {"temporalScope (", "    in scope by: <none>\n",
          "    specified as: Synchro(target dynamic): \n", "        dyn targets[2 s]\n",
          "        refeering TS: 1\n", "        anticipation window:1\n",
          "        ideal tempo: <no ideal tempo>\n", "        REF: ", "    pending actions:\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    // The following strategy has no ideal tempo of its own, as the lines above require; this one
    // can come from the reference listed within it, whose source set 120 BPM.
    EXPECT_NE(text.find("ideal tempo: NIM { 0 120"), std::string::npos)
        << "the reference's ideal tempo\n"
        << text;
}
