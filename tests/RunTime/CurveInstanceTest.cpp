/*
 * Fires curves built by hand on a simulated scheduler and compares the messages sent, written as
 * receiver@date value, with an expected list. Scorer builds the parts: a variable $x, a message
 * that shows it, and curves that assign it at each step and then fire their action. Driven
 * supplies the core, the clock and the record; a test fires inside instant, moves time with
 * advance_to and ends with finish. The cases range from sampling and interpolation to aborts, a
 * tempo change, bad grains, late starts, a stalled scheduler, and curves that play a map.
 */
#include "RunTime/Execution/ExecCurve.h"

#include "ExecTestSupport.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Listening/TempoClass.h"
#include "Platform/Max/ext_time.h"
#include "Support/Reports.h"
#include "Tree/Actions/Curves.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace ex;

namespace {

// The delay counts from the breakpoint before, so delays 0, 1, 1 stand at beats 0, 1 and 2; the
// interpolation shapes the segment that starts here.
struct Point {
    double delay;
    double value;
    const char* interpolation;
};

struct Scorer {
    explicit Scorer(Driven& d) : d(d) {
        Environment& g = d.genv()->frame();
        // Starts at -1, a value none of the curves here takes, so a message showing -1.0 means the
        // curve assigned nothing before it fired.
        g.set_var(g.define_var("$x", false, -1), FloatValue(-1.0));
    }
    // Gives a new node at each call, so the message and the curve each get one of their own;
    // finalize ties it to the $x defined in the frame.
    Var* x() {
        auto* v = new Var(d.core.get(), "$x", here());
        Expression::finalize(v, &d.genv()->frame());
        return v;
    }
    // A message to `receiver` carrying $x when it fires.
    Action* show_x(const std::string& receiver) {
        auto* lines = new std::list<std::list<Expression*>*>{new std::list<Expression*>{x()}};
        return Action::make_message(d.core.get(), pstring_value(receiver), lines, here());
    }
    // curve `name` @grain := grain { $x { points } } @action := action
    Curve* curve(const std::string& name, double grain, const std::vector<Point>& points,
                 Action* action) {
        return curve(name, CorvDuration(grain, RELATIVE), points, action);
    }
    Curve* curve(const std::string& name, const CorvDuration& grain,
                 const std::vector<Point>& points, Action* action) {
        auto* bps = new std::list<breakpoint*>;
        for (const Point& p : points)
            bps->push_back(
                new breakpoint(std::make_pair(new CorvDuration(p.delay, RELATIVE),
                                              new std::list<Expression*>{new FloatValue(p.value)}),
                               pstring_value(p.interpolation)));
        auto* groups = new CurveGroupList{{new std::list<Reference*>{x()}, bps}};
        auto* attributes = new AttributeList;
        if (action) attributes->push_back(new ActionAttribute(action));
        return new Curve(d.core.get(), &name, nullptr, attributes, groups, nullptr, nullptr, &grain,
                         here());
    }
    Driven& d;
};

struct SamplingCase {
    const char* what;
    double grain;
    std::vector<Point> points;
    double horizon;
    std::vector<std::string> expected;
    bool runs = true; // still running when its firing returns
};

class CurveSampling : public ::testing::TestWithParam<SamplingCase> {};

} // namespace

TEST_P(CurveSampling, AssignsAndFiresAtEachStep) {
    const SamplingCase& c = GetParam();
    Driven d;
    Scorer s(d);
    ActionPtr curve(s.curve("c", c.grain, c.points, s.show_x("x")));
    // Fire answers 0 when nothing is left running, as with a single breakpoint, and something else
    // while steps are still to come.
    EXPECT_EQ(d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); }) != 0, c.runs) << c.what;
    d.advance_to(c.horizon);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
    EXPECT_EQ(exec_curve::nested_steps(), 0);
    d.finish();
}

// Linear gives 4 * t and quad 4 * t * t, so 0.5 yields 2.0 and 1.0. With a grain of 0.4 the step
// due at 1.2 would jump over the breakpoint at 1, so it lands on 1, and the grid restarts there:
// 1.4, 1.8, then 2 in place of 2.2. The single breakpoint fires its action once without assigning,
// hence the -1.0.
INSTANTIATE_TEST_SUITE_P(
    Grains, CurveSampling,
    ::testing::Values(
        SamplingCase{"linear, one beat at a quarter-beat grain",
                     0.25,
                     {{0, 0, "linear"}, {1, 4, "linear"}},
                     3,
                     {"x@0 0.0", "x@0.25 1.0", "x@0.5 2.0", "x@0.75 3.0", "x@1 4.0"}},
        SamplingCase{"quad eases in",
                     0.25,
                     {{0, 0, "quad"}, {1, 4, "linear"}},
                     3,
                     {"x@0 0.0", "x@0.25 0.25", "x@0.5 1.0", "x@0.75 2.25", "x@1 4.0"}},
        SamplingCase{
            "a grain past the breakpoint lands on it",
            0.4,
            {{0, 0, "linear"}, {1, 4, "linear"}, {1, 0, "linear"}},
            3,
            {"x@0 0.0", "x@0.4 1.6", "x@0.8 3.2", "x@1 4.0", "x@1.4 2.4", "x@1.8 0.8", "x@2 0.0"}},
        SamplingCase{
            "a single breakpoint plays once", 0.25, {{0, 3, "linear"}}, 2, {"x@0 -1.0"}, false}));

TEST(CurveInstance, AnActionGroupFiresAtEveryStep) {
    Driven d;
    Scorer s(d);
    // The second message waits 0.1 beat within each firing, so b follows every a by 0.1, the last
    // one at 1.1, after the curve's final step.
    Action* body = d.group("body", {s.show_x("a"), d.message("b", {1}, 0.1)});
    ActionPtr curve(s.curve("c", 0.5, {{0, 0, "linear"}, {1, 2, "linear"}}, body));
    d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(2);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"a@0 0.0", "b@0.1 1", "a@0.5 1.0", "b@0.6 1",
                                                "a@1 2.0", "b@1.1 1"}));
    d.finish();
}

TEST(CurveInstance, AbortByNameStopsTheRun) {
    Driven d;
    Scorer s(d);
    Action* curve = s.curve("c", 0.25, {{0, 0, "linear"}, {2, 8, "linear"}}, s.show_x("x"));
    Action* kill = Action::make_kill(d.core.get(), "c", here());
    // 0.6 falls between the steps at 0.5 and 0.75, so three samples go out and the one at 0.75
    // must not.
    kill->delay = CorvDuration(0.6, RELATIVE);
    ActionPtr g(d.group("g", {curve, kill}));
    d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(3);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"x@0 0.0", "x@0.25 1.0", "x@0.5 2.0"}));
    EXPECT_EQ(d.genv()->live_count(), 0u);
    d.finish();
}

TEST(CurveInstance, ATempoChangeRedatesTheRemainingSteps) {
    Driven d;
    t_tempo_var tempo;
    tempo.tempo = 60.0;
    sync_scope_ptr scope =
        SyncScope::make(*d.queue, strategy_ptr(new SynchroStrategy_var(&tempo, 3)));
    scope->physical_scope = d.physical.get();
    // From here the curve's relative dates follow this scope, whose tempo the test can change.
    d.genv()->musician_scope = scope->as_temporal_scope();
    Scorer s(d);
    ActionPtr curve(s.curve("c", 0.25, {{0, 0, "linear"}, {2, 8, "linear"}}, s.show_x("x")));
    d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(1.0);
    {
        // The tempo is changed and the scope told of it under one lock. A quarter beat then lasts
        // 0.25 * 60 / 120 = 0.125 s, so the step after 1 comes at 1.125 and beat 2 is reached at
        // 1.5.
        ProtectEnv lock(d.genv());
        tempo.tempo = 120.0;
        scope->update_ts(nullptr);
    }
    d.advance_to(3.0);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"x@0 0.0", "x@0.25 1.0", "x@0.5 2.0", "x@0.75 3.0",
                                                "x@1 4.0", "x@1.125 5.0", "x@1.25 6.0",
                                                "x@1.375 7.0", "x@1.5 8.0"}));
    {
        ProtectEnv lock(d.genv());
        scope->clear();
    }
    // The environment goes back to the driver's physical scope before this one is released, so it
    // is not left referring to it.
    d.genv()->musician_scope = d.physical->as_temporal_scope();
    scope.reset();
    d.finish();
}

struct GrainFault {
    const char* what;
    double grain;
    const char* warning;
    // One sample is expected for each fault below: the value at 0 is sent before the bad grain
    // stops the run.
    std::size_t samples;
};

class CurveGrainFaults : public ::testing::TestWithParam<GrainFault> {};

// A grain read from a variable is only known when the curve runs.
TEST_P(CurveGrainFaults, ABadGrainStopsTheRunWithAWarning) {
    const GrainFault& c = GetParam();
    Driven d;
    Scorer s(d);
    Environment& g = d.genv()->frame();
    g.set_var(g.define_var("$g", false, -1), FloatValue(c.grain));
    auto* gv = new Var(d.core.get(), "$g", here());
    Expression::finalize(gv, &d.genv()->frame());
    ActionPtr curve(s.curve("c", CorvDuration(gv, RELATIVE), {{0, 0, "linear"}, {1, 4, "linear"}},
                            s.show_x("x")));
    d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(3);
    EXPECT_EQ(d.sent.size(), c.samples) << c.what;
    std::vector<std::string> warnings;
    // A warning may come as a line of its own kind or as a plain post; rfind with position 0 tests
    // that the text begins with the prefix.
    for (const host_console::Line& l : d.capture.lines())
        if (l.kind == host_console::LineKind::warning ||
            (l.kind == host_console::LineKind::post && l.text.rfind("WARNING: ", 0) == 0))
            warnings.push_back(l.text);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
        return w.find(c.warning) != std::string::npos;
    })) << c.what;
    EXPECT_EQ(d.genv()->live_count(), 0u) << c.what;
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Grains, CurveGrainFaults,
    ::testing::Values(
        // The duration itself refuses a NaN ("Bad duration (NaN)") and answers 0.
        GrainFault{"nan", std::nan(""), "Curve c: bad grain specification (negative or null)", 1},
        GrainFault{"zero", 0.0, "Curve c: bad grain specification (negative or null)", 1},
        GrainFault{"negative", -1.0, "Curve c: bad grain specification (negative or null)", 1},
        GrainFault{"too small", 0.00005, "Grain too small (c: 5e-05) in curve c", 1}));

TEST(CurveInstance, ALateCurveCatchesUpWithItsScope) {
    Driven d;
    Scorer s(d);
    ActionPtr curve(s.curve("c", 0.25, {{0, 0, "linear"}, {1, 4, "linear"}}, s.show_x("x")));
    d.advance_to(0.5);
    // The scope stands at 0.5 when the curve that should have begun at 0 is fired: the steps at 0,
    // 0.25 and 0.5 all go out at once with their own values, and 0.75 is on time again.
    d.instant([&] { return curve->Fire_late(0.0, 0.5, RELATIVE); });
    d.advance_to(3);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"x@0.5 0.0", "x@0.5 1.0", "x@0.5 2.0", "x@0.75 3.0",
                                                "x@1 4.0"}));
    EXPECT_EQ(d.genv()->live_count(), 0u);
    d.finish();
}

// A stalled scheduler: the samples written at 0.75 and 1 come at 1.1, each with its own
// value, in order; the next ones keep their written dates. No sample is lost.
TEST(CurveInstance, AfterAStallEverySampleIsSentAndTheGridKept) {
    Driven d;
    Scorer s(d);
    ActionPtr curve(s.curve("c", 0.25, {{0, 0, "linear"}, {2, 8, "linear"}}, s.show_x("x")));
    d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(0.6);
    // In milliseconds, and the time to reach: the host leaps from 0.6 to 1.1 s, past the steps at
    // 0.75 and 1.
    host_time::advance_simulated(1100.0);
    d.advance_to(3);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"x@0 0.0", "x@0.25 1.0", "x@0.5 2.0", "x@1.1 3.0",
                                                "x@1.1 4.0", "x@1.25 5.0", "x@1.5 6.0",
                                                "x@1.75 7.0", "x@2 8.0"}));
    EXPECT_TRUE(reports::errors(d.capture).empty());
    d.finish();
}

TEST(CurveInstance, AnActionThatAbortsItsCurveEndsTheRun) {
    Driven d;
    Scorer s(d);
    // The message stands before the kill, so the sample at 0 still goes out before the curve ends
    // itself.
    Action* body = d.group("body", {s.show_x("x"), Action::make_kill(d.core.get(), "c", here())});
    ActionPtr curve(s.curve("c", 0.25, {{0, 0, "linear"}, {1, 4, "linear"}}, body));
    EXPECT_EQ(d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); }), 0u);
    d.advance_to(2);
    EXPECT_EQ(d.sent, std::vector<std::string>{"x@0 0.0"});
    EXPECT_EQ(d.genv()->live_count(), 0u);
    // The abort comes from inside a step, and the count must still fall back to zero.
    EXPECT_EQ(exec_curve::nested_steps(), 0);
    d.finish();
}

struct DataCase {
    const char* what;
    bool map; // else the variable holds an Int
    std::vector<std::string> expected;
    // Part of the expected error text; null when no error may be reported.
    const char* error;
};

class DataCurveRuns : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataCurveRuns, PlaysTheMapAlongItsAbscissa) {
    const DataCase& c = GetParam();
    Driven d;
    Scorer s(d);
    Environment& g = d.genv()->frame();
    // A linear map from 0..2 to 0..4, so half a beat along gives 1.0 and the run ends at 2, with
    // 4.0. The other branch stores the integer 3, which the curve has to refuse.
    if (c.map)
        g.set_var(g.define_var("$map", false, -1),
                  NimValue(std::make_shared<NewInterpolatedMap>(
                      std::vector<interpolate_type>{IT_LINEAR}, std::vector<double>{0},
                      std::vector<double>{0}, std::vector<double>{2}, std::vector<double>{4})));
    else
        g.set_var(g.define_var("$map", false, -1), IntValue(3));
    auto* map_var = new Var(d.core.get(), "$map", here());
    Expression::finalize(map_var, &g);
    auto* attributes = new AttributeList{new GrainAttribute(new CorvDuration(0.5, RELATIVE)),
                                         new ActionAttribute(s.show_x("x"))};
    const std::string name = "dc";
    ActionPtr curve(new DataCurve2(d.core.get(), &name, nullptr, attributes,
                                   new std::list<Reference*>{s.x()}, map_var, nullptr, nullptr,
                                   here()));
    // A loaded score declares the hidden abscissa with the curve's other variables.
    Var* abscissa = cast<DataCurve2>(curve.get())->abscissa();
    // The variable has to be defined in the frame before finalize can look its name up.
    g.set_var(g.define_var(abscissa->name, false, -1), FloatValue(0.0));
    Expression::finalize(abscissa, &g);
    d.instant([&] { return curve->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(3);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    const auto errors = reports::errors(d.capture);
    if (c.error) {
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
            return e.find(c.error) != std::string::npos;
        })) << c.what;
    } else {
        EXPECT_TRUE(errors.empty()) << c.what;
    }
    // In both rows, the refused one included, no instance may stay alive.
    EXPECT_EQ(d.genv()->live_count(), 0u);
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Maps, DataCurveRuns,
    ::testing::Values(DataCase{"a map over two beats at half a beat",
                               true,
                               {"x@0 0.0", "x@0.5 1.0", "x@1 2.0", "x@1.5 3.0", "x@2 4.0"},
                               nullptr},
                      DataCase{"a value that is no map",
                               false,
                               {},
                               "Curve: bad argument: expect a NIM got a Int"}));
