/*
 * These tests check the calculus of scalar maps: chords that replace a curve, definite integrals,
 * antiderivatives and derivatives, first on single segments and then on whole maps. Closed forms
 * are compared with the numerical rule n_integrate, with finite differences or with values worked
 * out by hand. The map tests add what single segments cannot show: jumps, starting points outside
 * the domain or inside a segment, and values held past the ends. Most tests also check the error
 * count, since an operation without a closed form reports and answers a zero segment.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace nim_support;

namespace {

// Every segment of m is well formed and no value read on [from, to] is NaN.
void expect_sound(const ScalarInterpolatedMap& m, double from, double to) {
    EXPECT_TRUE(m.check(true));
    // The 65 points include both ends. The value reached from the left is read as well, because at
    // a jump the two sides come from different segments.
    for (int i = 0; i <= 64; ++i) {
        const double x = from + (to - from) * i / 64;
        EXPECT_FALSE(std::isnan(m.apply(x))) << x;
        EXPECT_FALSE(std::isnan(m.apply_left(x))) << x;
    }
}

using ScalarInterpolatedMapCalculusTest = NimTest;

TEST_F(ScalarInterpolatedMapCalculusTest, LinearisationSplitsWhereTheCurveLeavesItsChord) {
    // A tolerance of 0 does not ask for an exact fit. For x², a chord of width h is off by h²/4 at
    // its middle: about 0.0156 for 0.25 and 0.0039 for 0.125. Three halvings give the eight
    // chords.
    const std::vector<SimpleScalarNim> rising = SimpleScalarNim(IT_QUAD_IN, 1, 0, 1).linearize(0);
    ASSERT_EQ(rising.size(), 8u);
    double x = 0;
    for (const SimpleScalarNim& chord : rising) {
        EXPECT_EQ(chord.kind, IT_LINEAR);
        EXPECT_DOUBLE_EQ(chord.d, 0.125);
        EXPECT_DOUBLE_EQ(chord.y0, x * x); // the chords join on the curve
        x += chord.d;
        // The end value may differ from the square by rounding, so a tiny gap is allowed here.
        EXPECT_NEAR(chord.end_value(), x * x, 1e-15);
    }
    // The falling curve needs as many chords as the rising one: the error is judged by its size,
    // not by its direction.
    EXPECT_EQ(SimpleScalarNim(IT_QUAD_IN, 1, 1, 0).linearize(0).size(), 8u);
    // A shape back at its start value is within any share of its height.
    EXPECT_EQ(seg(IT_POLY3, 2, 0, 0, 0, -1, 2).linearize(0).size(), 1u);
    // Depth-limited: never more than 64 chords for one refinement, 128 for a segment.
    EXPECT_LE(SimpleScalarNim(IT_ELASTIC_IN_OUT, 1, 0, 1).linearize(1e-12).size(), 128u);
    EXPECT_LE(SimpleScalarNim(IT_EXP_IN, 1, 0, 1).linearize(1e-12).size(), 64u);
    EXPECT_EQ(error_count(), 0);
}

// The closed forms of the definite integral against the numerical rule, on sub-intervals
// that cut each shape away from its ends.
TEST_F(ScalarInterpolatedMapCalculusTest, ClosedIntegralsAgreeWithTheNumericalRule) {
    const SimpleScalarNim cases[] = {
        SimpleScalarNim(IT_LINEAR, 2, 1, 3),
        SimpleScalarNim(IT_BACK_IN, 2, 1, 3),
        SimpleScalarNim(IT_BACK_OUT, 2, 1, 3),
        SimpleScalarNim(IT_CUBIC_IN, 2, 1, 3),
        SimpleScalarNim(IT_CUBIC_OUT, 2, 1, 3),
        SimpleScalarNim(IT_CUBIC_IN_OUT, 2, 1, 3),
        SimpleScalarNim(IT_EXP_IN, 2, 1, 3),
        SimpleScalarNim(IT_EXP_OUT, 2, 1, 3),
        SimpleScalarNim(IT_QUAD_IN, 2, 1, 3),
        SimpleScalarNim(IT_QUAD_OUT, 2, 1, 3),
        SimpleScalarNim(IT_QUART_IN, 2, 1, 3),
        SimpleScalarNim(IT_QUART_OUT, 2, 1, 3),
        SimpleScalarNim(IT_SINE_IN, 2, 1, 3),
        SimpleScalarNim(IT_SINE_OUT, 2, 1, 3),
        SimpleScalarNim(IT_SINE_IN_OUT, 2, 1, 3),
        fitted(IT_POLY3, 2, 0.5, -1, 2),
        fitted(IT_PINV, 2, 2, 2, 0),
    };
    // The exp shapes do not meet their end values exactly: the reference rule converges
    // slowly on an interval that reaches an end.
    const double in = 1e-9;
    // The intervals take nearly the whole segment, a part of the first half, one across the middle
    // at 1, where an in-out shape such as the cubic changes formula, and one in the second half.
    const std::pair<double, double> intervals[] = {
        {in, 2 - in}, {0.3, 0.9}, {0.7, 1.6}, {1.2, 2 - in}};
    for (const SimpleScalarNim& s : cases)
        for (const auto& [a, b] : intervals)
            EXPECT_NEAR(s.integrate(a, b), s.n_integrate(a, b, 1e-9), 1e-7)
                << interpol_to_str(s.kind) << " on " << a << ", " << b;
    EXPECT_EQ(error_count(), 0);
}

// By hand: 1 - (1 - x)³ has the area 1 - 1/4 = 0.75. The pinv segment is 1 / (x + 1), falling from
// 1 to 1/4 over [0, 3], so its area is ln 4. The ramp is 1 + 2x, whose area from 1 to 3 is 2 + (9
// - 1) = 10.
TEST_F(ScalarInterpolatedMapCalculusTest, WorkedDefiniteIntegrals) {
    EXPECT_DOUBLE_EQ(SimpleScalarNim(IT_CUBIC_OUT, 1, 0, 1).integrate(0, 1), 0.75);
    EXPECT_DOUBLE_EQ(SimpleScalarNim(IT_EXP_OUT, 1, 0, 1).integrate(0, 1),
                     1 - (1 - std::pow(2.0, -10)) / (10 * std::numbers::ln2));
    // pinv: ln((u·b + v) / (u·a + v)) / u.
    EXPECT_DOUBLE_EQ(seg(IT_PINV, 3, 1, -0.75, 1, 1).integrate(0, 3), std::log(4.0));
    EXPECT_EQ(SimpleScalarNim(IT_QUAD_IN, 1, 0, 1).n_integrate(0.5, 0.5, 1e-5), 0);
    // Without closed form: the numerical rule.
    const SimpleScalarNim bounce(IT_BOUNCE_OUT, 1, 0, 1);
    // The two calls may use different precisions, so the margin is wider than the tolerance asked
    // of the rule.
    EXPECT_NEAR(bounce.integrate(0, 1), bounce.n_integrate(0, 1, 1e-7), 1e-5);
    // A ramp has no width to scale its shape by.
    EXPECT_DOUBLE_EQ(seg(IT_LINEAR, INF, 1, INF, 0, 0, 2).integrate(1, 3), 2 + 8);
    EXPECT_EQ(error_count(), 0);
}

// F(x) - c0 equals the integral from 0 to x for every kind integrated in closed form.
TEST_F(ScalarInterpolatedMapCalculusTest, AntiderivativesFollowTheIntegral) {
    // The rows vary the signs of u and w and the factor alpha, so that different closed forms are
    // reached. In the pinv rows u·x + v stays positive on [0, 2], as in 2 - 0.5·2 = 1, which keeps
    // the pole out of the segment.
    const SimpleScalarNim cases[] = {
        SimpleScalarNim(IT_LINEAR, 2, 1, 3), SimpleScalarNim(IT_LINEAR, 2, 4, 4),
        fitted(IT_POLY3, 2, 0, 2, -1),       fitted(IT_PINV, 2, 1, 1, 0),
        fitted(IT_PINV, 2, -0.5, 2, 0),      fitted(IT_PEXP, 2, 1, 0, 0.5),
        fitted(IT_PEXP, 2, -1, 0, 1, 2),     fitted(IT_DSQRT, 2, 1, 1, 1),
        fitted(IT_DSQRT, 2, -1, 4, 1),       fitted(IT_DSQRT, 2, 1, 1, 1, -1),
        fitted(IT_DSQRT, 2, 1, 1, -1),       fitted(IT_DSQRT, 2, -1, 4, -1, 0.5),
    };
    // A constant other than zero would show if it were left out or added twice.
    const double c0 = 5;
    for (const SimpleScalarNim& s : cases) {
        const SimpleScalarNim f = s.integrate_symb(c0);
        ASSERT_TRUE(f.check(true)) << s;
        EXPECT_EQ(f.d, s.d);
        for (double x : {0.0, 0.25, 1.0, 1.7, 2.0})
            EXPECT_NEAR(f.eval(x) - c0, s.n_integrate(0, x, 1e-9), 1e-7) << s << " at " << x;
    }
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapCalculusTest, PinvIntegratesToPlog) {
    // The segment is 1 / (x + 1) on [0, 4], so the antiderivative is 2 + ln(x + 1): ln 2.5 at 1.5
    // and ln 5 at the end.
    const SimpleScalarNim f = fitted(IT_PINV, 4, 1, 1, 0).integrate_symb(2);
    EXPECT_EQ(f.kind, IT_PLOG);
    EXPECT_DOUBLE_EQ(f.eval(1.5), 2 + std::log(2.5));
    EXPECT_DOUBLE_EQ(f.end_value(), 2 + std::log(5.0));
}

// A tempo falling to 0: the time to reach the pole is infinite, and the antiderivative
// stops there instead of reading a logarithm of a negative number.
TEST_F(ScalarInterpolatedMapCalculusTest, PinvReachingItsPoleEndsAtInfinity) {
    // The formula is 1 / (1 - 0.5x), with its pole at x = 2, exactly the width of this segment.
    const SimpleScalarNim to_pole = seg(IT_PINV, 2, 1, INF, -0.5, 1).integrate_symb(0);
    EXPECT_EQ(to_pole.d, 2);
    EXPECT_EQ(to_pole.end_value(), INF);
    // This segment is 4 wide, but the result is cut to 2, the distance to the pole. Before the
    // pole the values stay finite: at 1 the area is ln(0.5) / -0.5, about 1.386.
    const SimpleScalarNim past_pole = seg(IT_PINV, 4, 1, 0, -0.5, 1).integrate_symb(0);
    EXPECT_EQ(past_pole.d, 2);
    EXPECT_EQ(past_pole.end_value(), INF);
    EXPECT_NEAR(past_pole.eval(1), std::log(0.5) / -0.5, 1e-12);
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapCalculusTest, SegmentsWithoutClosedFormReport) {
    const SimpleScalarNim i = SimpleScalarNim(IT_BOUNCE_OUT, 1, 0, 1).integrate_symb(3);
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "Symbolic integration of a nim not yet defined for interpolation type "
                            "\"bounce_out\" (u=0.000000, v=0.000000, alpha=1.000000)"});
    // The answer is an all-zero segment: the constant 3 that was asked for is not kept.
    EXPECT_EQ(i.d, 0);
    EXPECT_EQ(i.y0, 0);
    EXPECT_EQ(i.c, 0);
    // The next check compares the whole list of errors and the count at the end expects 1, so the
    // first report must go.
    forget();
    const SimpleScalarNim d = SimpleScalarNim(IT_SINE_IN, 1, 0, 1).derivate();
    EXPECT_EQ(errors(), std::vector<std::string>{"Symbolic derivation of a nim not yet defined "
                                                 "for interpolation type \"sine\""});
    EXPECT_EQ(d.d, 0);
    EXPECT_EQ(error_count(), 1);
}

TEST_F(ScalarInterpolatedMapCalculusTest, ZeroWidthHasNoAreaAndNoSlope) {
    // A jump from 1 to 4, its height being 3. The antiderivative keeps only the constant 7, and
    // the slope is 0 rather than a division by the zero width.
    const SimpleScalarNim jump = seg(IT_LINEAR, 0, 1, 3);
    const SimpleScalarNim f = jump.integrate_symb(7);
    EXPECT_EQ(f.d, 0);
    EXPECT_EQ(f.y0, 7);
    EXPECT_EQ(f.c, 0);
    EXPECT_EQ(jump.derivate().y0, 0);
    EXPECT_EQ(jump.integrate(0, 0), 0);
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapCalculusTest, DerivativesOfClosedKinds) {
    const SimpleScalarNim cases[] = {
        SimpleScalarNim(IT_LINEAR, 2, 1, 5),
        fitted(IT_POLY3, 2, 0.5, -1, 3),
        fitted(IT_PEXP, 2, 1.5, 0.3, 0.2, 2),
    };
    for (const SimpleScalarNim& s : cases) {
        const SimpleScalarNim ds = s.derivate();
        ASSERT_TRUE(ds.check(true)) << s;
        for (double x : {0.0, 0.5, 1.3, 2.0}) {
            const double h = 1e-7;
            // The sampling points are clamped to the segment, so at its two ends the difference is
            // one-sided. Dividing by the distance really used, h there and 2h elsewhere, keeps it
            // right in both cases.
            const double numeric = (s.eval(std::min(x + h, s.d)) - s.eval(std::max(x - h, 0.0))) /
                                   (std::min(x + h, s.d) - std::max(x - h, 0.0));
            // The margin grows with the slope once it exceeds 1, since a finite difference loses
            // digits on large values.
            EXPECT_NEAR(ds.eval(x), numeric, 1e-5 * std::max(1.0, std::fabs(numeric)))
                << s << " at " << x;
        }
    }
}

// The map of one linear segment 1 -> 3 over [0, 2].
ScalarInterpolatedMap rising() {
    return ScalarInterpolatedMap(IT_LINEAR, 0, 1, 2, 3);
}

TEST_F(ScalarInterpolatedMapCalculusTest, MapIntegralsSumTheirSegments) {
    // The pieces are 1 to 3 over [0, 2], 3 to 1 over [2, 4], a jump to 4, then a flat 4 over [4,
    // 5].
    ScalarInterpolatedMap m = rising();
    m.add_last(IT_QUAD_IN, 2, 1);
    m.add_last(IT_LINEAR, 0, 4); // a jump has no area
    m.add_last(IT_LINEAR, 1, 4);
    EXPECT_DOUBLE_EQ(m.integrate(0, 2), 4);
    EXPECT_DOUBLE_EQ(m.integrate(0.5, 1.5), 2);
    // From 1 to 2 the line has the area 2.5. The quad segment is 3 - 2(t/2)² over a width of 2, so
    // 6 - 4/3, and the flat end adds 4.
    EXPECT_DOUBLE_EQ(m.integrate(1, 5), 2.5 + (6 - 2 * 2 / 3.0) + 4);
    EXPECT_EQ(m.integrate(3, 3), 0);
    EXPECT_EQ(ScalarInterpolatedMap().integrate(0, 1), 0);
}

TEST_F(ScalarInterpolatedMapCalculusTest, WorkedAntiderivativesOfAMap) {
    // The antiderivative is 5 + x + x²/2, which fixes v = 0.5 and w = 1 and gives 9 at 2. The map
    // then holds its end value 3 for ever, so a second segment of infinite width follows: at 4 it
    // is worth 9 + 2·3 = 15.
    const sim_t from0 = rising().integrate_symb(0, 5);
    ASSERT_EQ(from0->segments.size(), 2u);
    const SimpleScalarNim& p = from0->segments[0];
    EXPECT_EQ(p.kind, IT_POLY3);
    EXPECT_EQ(p.y0, 5);
    EXPECT_EQ(p.end_value(), 9);
    EXPECT_EQ(p.v, 0.5);
    EXPECT_EQ(p.w, 1);
    EXPECT_EQ(from0->breakpoints, (std::vector<double>{0, 2, INF}));
    EXPECT_EQ(from0->apply(4), 9 + 2 * 3);

    // Starting before the domain, the held start value 1 is integrated first: a linear piece from
    // -1 to 0 with area 1, to which the line then adds 4.
    const sim_t before = rising().integrate_symb(-1, 0);
    EXPECT_EQ(before->breakpoints.front(), -1);
    EXPECT_EQ(before->segments.front().kind, IT_LINEAR);
    EXPECT_EQ(before->apply(0), 1);
    EXPECT_EQ(before->apply(2), 1 + 4);

    // Starting past the domain, only the held value 3 is left: one infinite segment, worth 2 + 3·1
    // = 5 at 6.
    const sim_t after = rising().integrate_symb(5, 2);
    EXPECT_EQ(after->breakpoints, (std::vector<double>{5, INF}));
    EXPECT_EQ(after->apply(6), 5);
    expect_sound(*after, 5, 10);
    EXPECT_EQ(error_count(), 0);
}

// From inside a segment the antiderivative starts on the exact part that is left, also
// for the parameterised kinds, whose formula reads the offset from the segment's start.
TEST_F(ScalarInterpolatedMapCalculusTest, AntiderivativeFromInsideASegment) {
    // The segment is 1 / (1 + x), falling from 1 to 0.2 over [0, 4]. From 1 to 4 the area is
    // ln(5/2); restarting the formula at its own beginning would give ln 4 instead. The flat 0.2
    // then adds 0.4 by 6, and goes on past the end to 0.6 at 7.
    ScalarInterpolatedMap m(seg(IT_PINV, 4, 1, 0.2 - 1, 1, 1), 0);
    m.add_last(IT_LINEAR, 2, 0.2);
    const sim_t f = m.integrate_symb(1, 0);
    EXPECT_NEAR(f->apply(4), std::log(5.0 / 2), 1e-12);
    EXPECT_NEAR(f->apply(6), std::log(5.0 / 2) + 0.4, 1e-12);
    EXPECT_NEAR(f->apply(7), std::log(5.0 / 2) + 0.6, 1e-12);
    EXPECT_EQ(error_count(), 0);
    EXPECT_TRUE(posts().empty());
}

TEST_F(ScalarInterpolatedMapCalculusTest, CurvedSegmentsOfAMapIntegrateThroughChords) {
    ScalarInterpolatedMap m(IT_BOUNCE_OUT, 0, 0, 1, 1);
    m.add_last(seg(IT_POLY3, 1, 1, 1 + 0.5, 1, 0.5, 0)); // a true cubic
    // A single bounce segment reports an error when integrated symbolically, and a cubic would
    // need a fourth power that poly3 has no coefficient for. The map integrates chords instead, so
    // nothing is reported and the result is approximate; the allowed gap widens as their errors
    // add up.
    const sim_t f = m.integrate_symb(0, 0);
    EXPECT_EQ(error_count(), 0);
    EXPECT_TRUE(f->check(true));
    EXPECT_NEAR(f->apply(1), m.integrate(0, 1), 0.02);
    EXPECT_NEAR(f->apply(2), m.integrate(0, 2), 0.05);
}

TEST_F(ScalarInterpolatedMapCalculusTest, WorkedDerivativesOfAMap) {
    const sim_t up = ScalarInterpolatedMap(IT_LINEAR, 0, 0, 2, 4).derivate(0);
    EXPECT_EQ(up->apply(1), 2);
    // At 2 the two sides differ: the slope is still 2 coming from the left, and 0 from there on,
    // where the map holds its value.
    EXPECT_EQ(up->apply_left(2), 2);
    EXPECT_EQ(up->apply(2), 0);
    const sim_t down = ScalarInterpolatedMap(IT_LINEAR, 0, 4, 2, 0).derivate(0);
    EXPECT_EQ(down->segments.size(), 1u);
    EXPECT_EQ(down->apply(3), -2);
}

TEST_F(ScalarInterpolatedMapCalculusTest, DomainBounds) {
    ScalarInterpolatedMap m = rising();
    EXPECT_EQ(m.domain_start(), 0);
    EXPECT_EQ(m.domain_end(), 2);
    m.add_last(0.0);
    // The piece added with a single number does not move the end of the domain.
    EXPECT_EQ(m.domain_end(), 2);
    EXPECT_EQ(ScalarInterpolatedMap().domain_end(), 0);
}

// The results are maps without segments, not null pointers, so they can be read without a test,
// and nothing is reported.
TEST_F(ScalarInterpolatedMapCalculusTest, EmptyMapsGiveEmptyResults) {
    const ScalarInterpolatedMap empty;
    EXPECT_TRUE(empty.integrate_symb(0, 1)->segments.empty());
    EXPECT_TRUE(empty.derivate(0)->segments.empty());
    EXPECT_TRUE(empty.linearize(0)->segments.empty());
    EXPECT_EQ(error_count(), 0);
}

} // namespace
