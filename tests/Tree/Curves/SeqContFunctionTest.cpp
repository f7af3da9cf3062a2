// Stepping a curve group: the samples of a run, segment changes, grains, durations, and
// the reports of a group built from mismatched breakpoints.
#include "Tree/Curves/CurveTestSupport.h"

#include <cmath>
#include <limits>

using namespace ct;

namespace {

// A non-numeric sample becomes NAN, which compares unequal even to itself, so a comparison with an
// expected vector fails instead of passing by accident.
std::vector<double> floats(const std::vector<Step>& steps) {
    std::vector<double> out;
    for (const Step& s : steps)
        out.push_back(s.value->is_numeric() ? s.value->get_double() : NAN);
    return out;
}

std::vector<double> nexts(const std::vector<Step>& steps) {
    std::vector<double> out;
    for (const Step& s : steps)
        out.push_back(s.next);
    return out;
}

// Fixture whose helper builds a one-segment group on $x. The length is the delay of the second
// breakpoint, and the curve type is the one written on the first.
struct SeqContFunctionTest : CurveTest {
    SeqContFunction line(double from, double to, CorvDuration* length, const CorvDuration& grain,
                         const char* kind = "linear") {
        return SeqContFunction(&core, targets({"$x"}),
                               points({point(beats(0), {num(from)}, type(kind)),
                                       point(length, {num(to)}, type("linear"))}),
                               grain, &curve);
    }
};

TEST_F(SeqContFunctionTest, ALinearCurveSamplesItsGrainAndEndsOnTheExactEndValue) {
    SeqContFunction g = line(0, 10, beats(2), CorvDuration(0.5, RELATIVE));
    const auto steps = play(g, "$x");
    // Each sample is 10 * t / 2 with t advancing by 0.5: t = 1.5 gives 7.5. The last step answers
    // a next of 0 because nothing is left to wait for.
    EXPECT_EQ(floats(steps), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
    EXPECT_EQ(nexts(steps), (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(SeqContFunctionTest, SegmentsFollowOneAnotherFromTheStepThatEndedThePrevious) {
    // Three breakpoints, two segments; the delay of the first breakpoint is never a
    // duration and the type written on the last one is used by no segment.
    SeqContFunction g(&core, targets({"$x"}),
                      points({point(beats(7), {num(0)}, type("linear")),
                              point(beats(1), {num(4)}, type("quad_in")),
                              point(beats(2), {num(0)}, type("no_such_type"))}),
                      CorvDuration(0.5, RELATIVE), &curve);
    ASSERT_EQ(g.segment_count(), 2u);
    const auto steps = play(g, "$x");
    // The first segment lasts 1 beat and rises linearly through 0, 2, 4. The second lasts 2 beats,
    // so each 0.5 step adds a quarter of progress, which quad_in squares: 0.25 gives 0.0625 and
    // 0.75 gives 0.5625. The value 4 appears once, since the step that ends one segment also
    // starts the next.
    EXPECT_EQ(floats(steps), (std::vector<double>{0, 2, 4, 4 - 4 * 0.0625, 3, 4 - 4 * 0.5625, 0}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(SeqContFunctionTest, AStepWithinTenToleranceOfTheEndCompletesTheSegment) {
    SeqContFunction g = line(0, 10, beats(1), CorvDuration(0.3, RELATIVE));
    curve_state s;
    s.exec = &run;
    // The first call starts the segment at 0; the second one is then measured against its length
    // of 1 beat.
    g.eval(s, 0);
    g.eval(s, 0.9995); // 5e-4 before the end: complete, evaluated at the end exactly
    // Plain interpolation at 0.9995 would leave 9.995 here, so the exact 10.0 shows that the end
    // value was used.
    EXPECT_EQ(global("$x")->get_double(), 10.0);
    EXPECT_TRUE(s.finished);
}

TEST_F(SeqContFunctionTest, AVectorisedGroupMovesEveryElement) {
    SeqContFunction g(
        &core, targets({"$v"}),
        points({point(beats(0), {expr(make_tab({IntValue(0), FloatValue(10)}))},
                      expr(make_tab({str("linear"), str("quad_in")}))),
                point(beats(2), {expr(make_tab({FloatValue(10), IntValue(0)}))}, type("linear"))}),
        CorvDuration(1, RELATIVE), &curve);
    const auto steps = play(g, "$v");
    ASSERT_EQ(steps.size(), 3u);
    // Each element has its own bounds and type. Halfway, the linear one is at 5, and the quad_in
    // one, going from 10 to 0, has covered only 0.5 squared of its way: 10 - 10 * 0.25 = 7.5.
    EXPECT_EQ(show(steps[1].value), "TAB[5.0, 7.5]");
    EXPECT_EQ(show(steps[2].value), "TAB[10.0, 0]"); // the end expression itself
}

TEST_F(SeqContFunctionTest, GrainsOutsideTheirRangeFallBackWithTheirReports) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double grain;
        duration_type unit;
        double expected;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    // The fallback depends on the unit: 0.2 for a relative grain, 0.1 for an absolute one. NaN
    // takes it without any report. An infinite grain is an error only when absolute; a relative
    // one comes back unchanged, which leaves no sample between the two ends.
    const Case cases[] = {
        {0.5, RELATIVE, 0.5, {}, {}},
        {0.0, RELATIVE, 0.2, {}, {"curve c: grain too small (b: 0)"}},
        {0.0, ABSOLUTE, 0.1, {}, {"curve c: grain too small (b: 0)"}},
        {-3, RELATIVE, 0.2, {}, {"curve c: grain too small (b: -3)"}},
        {1e-5, ABSOLUTE, 0.1, {}, {"curve c: grain too small (b: 1e-05)"}},
        {-inf, RELATIVE, 0.2, {}, {"curve c: grain too small (b: -inf)"}},
        {nan, RELATIVE, 0.2, {}, {}},
        {inf, ABSOLUTE, 0.1, {"Curve c: sampling rate is infinite : set to default"}, {}},
        {inf, RELATIVE, inf, {}, {}},
    };
    for (const Case& c : cases) {
        // The capture opens before the group is built, so a report made by the constructor would
        // be counted along with those of eval_grain.
        host_console::Capture capture;
        SeqContFunction g = line(0, 1, beats(1), CorvDuration(c.grain, c.unit));
        EXPECT_EQ(g.eval_grain(), c.expected) << c.grain;
        std::vector<std::string> errs = errors_of(capture);
        EXPECT_EQ(errs, c.errors) << c.grain;
        EXPECT_EQ(warnings_of(capture), c.warnings) << c.grain;
    }
}

TEST_F(SeqContFunctionTest, ATinyGrainNeverSamplesMoreThanItsFallback) {
    SeqContFunction g = line(0, 1, beats(1), CorvDuration(1e-9, RELATIVE));
    host_console::Capture capture;
    // Taken literally, a grain of 1e-9 would cut one beat into a billion steps. With the fallback
    // of 0.2 there are five steps after the initial sample, hence 6 in all.
    const auto steps = play(g, "$x", 100);
    EXPECT_EQ(steps.size(), 6u); // 0, 0.2, ..., 1
    // Adding 0.2 repeatedly can round to slightly off 1, so exact equality checks that the last
    // sample is the end value and not an interpolated one.
    EXPECT_TRUE(steps.back().value->get_double() == 1.0);
    EXPECT_EQ(warnings_of(capture).front(), "curve c: grain too small (b: 1e-09)");
}

TEST_F(SeqContFunctionTest, ANegativeDurationIsReportedAndLastsNothing) {
    SeqContFunction g = line(0, 10, beats(-1), CorvDuration(0.5, RELATIVE));
    const auto steps = play(g, "$x");
    EXPECT_EQ(errors().front(), "Curve c: bad duration -1.000000");
    // A negative length still yields both ends of the curve: the start value, a next of 0 so that
    // the following step is due at once, then the end value.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].next, 0.0);
    EXPECT_EQ(steps[1].value->get_double(), 10.0);
}

TEST_F(SeqContFunctionTest, AnAbsoluteSegmentUnderARelativeGrainTurnsTheGrainAbsolute) {
    SeqContFunction g = line(0, 1, secs(1), CorvDuration(0.5, RELATIVE));
    curve_state s;
    s.exec = &run;
    g.eval(s, 0);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Curve: relative @grain and absolute interval in breakpoint: not yet handled",
                  "@grain is implicitly converted into absolute"}));
    // The conversion is written into the group's own grain, so it holds for later steps and not
    // just for the one that reported it.
    EXPECT_EQ(g.grain.unit, ABSOLUTE);
    run.beats_per_second = 2; // the segment is measured in seconds from now on
    run.seconds = 0.5;
    // At two beats per second, beat 1.0 is the same moment as second 0.5, halfway through the
    // one-second segment, so the value is 0.5. Counted in beats, the segment would already have
    // ended on 1.
    g.eval(s, 1.0);
    EXPECT_EQ(global("$x")->get_double(), 0.5);
}

// The group keeps as many variables as the shortest breakpoint can serve, and never more than it
// was given: counts {2, 1} keep $a alone, while {3, 2} report the extra value but keep both.
TEST_F(SeqContFunctionTest, BreakpointsWithTheWrongNumberOfValuesRestrictTheGroup) {
    struct Case {
        std::vector<int> counts; // values per breakpoint, for the variables $a, $b
        std::vector<std::string> errors;
        size_t kept;
    };
    const Case cases[] = {
        {{2, 1},
         {"Bad curve : the number of values (1) do not corresponds to the number of variables (2)",
          "Curve: restrict curve to the 1 first variables: $a "},
         1},
        {{3, 2},
         {"Bad curve : the number of values (3) do not corresponds to the number of variables (2)",
          "Curve: restrict curve to the 2 first variables: $a $b "},
         2},
        {{2, 2}, {}, 2},
    };
    for (const Case& c : cases) {
        host_console::Capture capture;
        // The fixture's vector owns each breakpoint through a unique_ptr. When the vector grows it
        // moves the pointers and not the breakpoints, so the raw pointers returned earlier stay
        // valid.
        auto bp = [&](int n) {
            std::vector<Expression*> v;
            for (int i = 0; i < n; ++i)
                v.push_back(num(i));
            breakpoints.push_back(std::make_unique<breakpoint>(
                std::make_pair(beats(1), new std::list<Expression*>(v.begin(), v.end())),
                type("linear")));
            return breakpoints.back().get();
        };
        // The list pointer is kept so that the test can see the group shorten the caller's own
        // list, not a copy.
        std::list<Reference*>* refs = targets({"$a", "$b"});
        SeqContFunction g(&core, refs, points({bp(c.counts[0]), bp(c.counts[1])}),
                          CorvDuration(0.5, RELATIVE), &curve);
        EXPECT_EQ(errors_of(capture), c.errors);
        // segments has one entry per variable kept, unlike segment_count, which counts the
        // intervals between breakpoints.
        EXPECT_EQ(g.segments.size(), c.kept);
        EXPECT_EQ(refs->size(), c.kept);
    }
}

TEST_F(SeqContFunctionTest, AGrainKnownToBeTooSmallBecomesTwoTenthsInItsUnit) {
    struct Case {
        CorvDuration grain;
        bool warned;
        double number;
    };
    // The limit is inclusive, so 1e-4 itself is too small. The replacement is 0.2 in either unit,
    // whereas eval_grain falls back to 0.1 for an absolute grain.
    const Case cases[] = {{CorvDuration(0.0, ABSOLUTE), true, 0.2},
                          {CorvDuration(1e-4, RELATIVE), true, 0.2},
                          {CorvDuration(0.5, RELATIVE), false, 0.5}};
    for (const Case& c : cases) {
        host_console::Capture capture;
        // settle_curve_grain changes its argument in place, so it works on a copy and the case
        // keeps the original unit for comparison.
        CorvDuration g = c.grain;
        settle_curve_grain(g, "", "Curve %s: Sampling-rate is not specified, use 0.2 beat.");
        EXPECT_EQ(g.number, c.number);
        EXPECT_EQ(g.unit, c.grain.unit);
        EXPECT_EQ(warnings_of(capture).size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(warnings_of(capture)[0],
                      "Curve : Sampling-rate is not specified, use 0.2 beat.");
        }
    }
}

TEST_F(SeqContFunctionTest, AFillStopsAdvancingAtTheNextStepAndRepeatsItsLastSample) {
    SeqContFunction g = line(0, 1, secs(1), CorvDuration(0.01, ABSOLUTE));
    curve_state s;
    s.exec = &run;
    g.eval(s, 0);
    ASSERT_EQ(s.next, 0.01);
    // The curve runs from 0 to 1, so the initial -1 gives away any sample that fill did not write.
    std::vector<double> block(512, -1);
    const double period = 1.0 / 44100;
    EXPECT_FALSE(g.fill(block.data(), 512, 0.0, period, 0, s, &run));
    // The samples whose abscissa, advanced by repeated addition, stays below 0.01.
    int computed = 0;
    // 0.01 s at 44100 samples per second is about 441 samples. The count is found by repeated
    // addition because rounding could make a division differ from it by one.
    for (double x = 0; x < 0.01; x += period)
        ++computed;
    for (int i = 0; i < 512; ++i) {
        const int k = std::min(i, computed - 1);
        // The curve goes from 0 to 1 in one second, so the value of a sample equals its time, k *
        // period. Past the last computed sample, k stops growing.
        EXPECT_NEAR(block[static_cast<size_t>(i)], k * period, 1e-6) << i;
    }
    EXPECT_EQ(block[511], block[static_cast<size_t>(computed - 1)]);
    // Only the flag differs in this copy, so the change of answer from false to true comes from
    // finished alone.
    curve_state done = s;
    done.finished = true;
    EXPECT_TRUE(g.fill(block.data(), 512, 0.0, period, 0, done, &run));
    EXPECT_EQ(convert(ABSOLUTE, 0.25, &run), 0.25);
}

} // namespace

namespace {

TEST_F(SeqContFunctionTest, AGroupListsTheVariablesOfItsBreakpointsGrainAndTargets) {
    Var* from = bound(var("$from"));
    Var* step = bound(var("$step"));
    // Each name occurs in one place only: $from in a breakpoint, $step in the grain, $x among the
    // targets. A name absent from the result therefore tells which part was not visited.
    SeqContFunction g(&core, targets({"$x"}),
                      points({point(beats(0), {from}, type("linear")),
                              point(beats(1), {num(1)}, type("linear"))}),
                      CorvDuration(step->clone(), RELATIVE), &curve);
    std::set<const Var*, VarPtrLess> vars;
    g.get_variables(vars);
    std::set<std::string> names;
    for (const Var* v : vars)
        names.insert(v->name);
    EXPECT_EQ(names, (std::set<std::string>{"$from", "$step", "$x"}));
}

} // namespace
