/*
 * Checks the arithmetic that combines two piecewise maps, first on single segments and then on
 * whole maps. Where a sum, product or quotient has a closed form, the result is compared with the
 * operands evaluated point by point. Where it has none, the result is the straight chord between
 * the end values and a message is posted. The map tests add what happens around the segments:
 * breakpoints of both operands brought together, collinear pieces merged, and values held beyond
 * the ends. Posted messages count as part of the result, so tests of exact cases also expect
 * posts() to be empty.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>

namespace {

// Builds y0 + w*x + v*x^2 + u*x^3 on [0, d]. The field c holds the rise over the segment and has
// to agree with the coefficients: poly(2, 1, 0, 0.5, -1) gives c = 2 * (-1 + 2 * 0.5) = 0, so it
// ends where it starts, at 1.
SimpleScalarNim poly(double d, double y0, double u, double v, double w) {
    SimpleScalarNim s = SimpleScalarNim::with_fields(IT_POLY3, d, y0, 0, u, v, w, 1.0);
    s.c = d * (w + d * (v + u * d));
    return s;
}

// add_sim and times_sim take their right operand as a sim_t handle, so the map is copied to the
// heap and the handle owns that copy.
sim_t map_of(const ScalarInterpolatedMap& m) {
    return sim_t(new ScalarInterpolatedMap(m));
}

using ScalarInterpolatedMapCombineTest = NimTest;

TEST_F(ScalarInterpolatedMapCombineTest, SumOnTheUnionOfBreakpoints) {
    const ScalarInterpolatedMap ramp(IT_LINEAR, 0, 0, 2, 2);
    const sim_t sum = ramp.add_sim(map_of(ScalarInterpolatedMap(1, 1, 2)));
    // The constant 1 on [1, 3] also holds before 1, so the sum is one line on both sides of 1 and
    // that breakpoint is merged away. Past 2 the ramp holds 2, hence 2 + 1 = 3 at 2.5.
    EXPECT_EQ(sum->breakpoints, (std::vector<double>{0, 2, 3}));
    EXPECT_EQ(sum->apply(0), 1);
    EXPECT_EQ(sum->apply(1.5), 2.5);
    EXPECT_EQ(sum->apply(2.5), 3);

    // A shared breakpoint is listed twice; its empty interval adds nothing.
    ScalarInterpolatedMap a(IT_LINEAR, 0, 0, 1, 1);
    a.add_last(IT_QUAD_IN, 1, 2);
    ScalarInterpolatedMap b(IT_LINEAR, 0, 1, 1, 1);
    b.add_last(IT_QUAD_IN, 1, 3);
    const sim_t ab = a.add_sim(map_of(b));
    EXPECT_EQ(ab->breakpoints, (std::vector<double>{0, 1, 2}));
    // Two quad pieces over the same interval add into one quad, without a chord or a post. At 3,
    // past both ends, the operands hold 2 and 3, so the sum must hold 5.
    EXPECT_EQ(ab->segments[1].kind, IT_QUAD_IN);
    for (double x : {0.0, 0.5, 1.0, 1.5, 2.0, 3.0})
        EXPECT_DOUBLE_EQ(ab->apply(x), a.apply(x) + b.apply(x)) << x;
    EXPECT_TRUE(posts().empty());
}

TEST_F(ScalarInterpolatedMapCombineTest, ExactSumsAndProducts) {
    const SimpleScalarNim lin(IT_LINEAR, 2, 1, 5);
    const SimpleScalarNim lin2(IT_LINEAR, 2, -1, 0);
    const SimpleScalarNim quad = poly(2, 1, 0, 0.5, -1);
    const SimpleScalarNim cubic = poly(2, 0, 1, 0, 0);
    const SimpleScalarNim sine(IT_SINE_OUT, 2, 1, 3);
    const SimpleScalarNim sine2(IT_SINE_OUT, 2, 4, 0);
    struct Case {
        SimpleScalarNim a, b;
        bool times;
    } cases[] = {
        {lin, lin2, false},   {lin, quad, false}, {quad, lin, false}, {quad, cubic, false},
        {sine, sine2, false}, {lin, lin2, true},  {lin, quad, true},  {quad, lin, true},
    };
    // A product stays exact while the degrees add up to at most 3: lin is 1 + 2x and quad is 1 - x
    // + 0.5x^2, so their product 1 + x - 1.5x^2 + x^3 still fits a POLY3. Mixed pairs are tried in
    // both orders, since either kind may be the receiver.
    for (const Case& c : cases) {
        const SimpleScalarNim r = c.times ? c.a.times_sim(c.b) : c.a.add_sim(c.b);
        EXPECT_TRUE(r.check(true));
        for (double x : {0.0, 0.4, 1.0, 1.6, 2.0}) {
            const double want = c.times ? c.a.eval(x) * c.b.eval(x) : c.a.eval(x) + c.b.eval(x);
            EXPECT_NEAR(r.eval(x), want, 1e-12) << c.a << (c.times ? " * " : " + ") << c.b;
        }
    }
    EXPECT_TRUE(posts().empty());
}

TEST_F(ScalarInterpolatedMapCombineTest, WorkedProducts) {
    const SimpleScalarNim p =
        SimpleScalarNim(IT_LINEAR, 2, 0, 2).times_sim(SimpleScalarNim(IT_LINEAR, 2, 1, 3));
    // x * (1 + x) = x + x^2, so w and v are both 1 and the end value at 2 is 2 + 4 = 6.
    EXPECT_EQ(p.kind, IT_POLY3);
    EXPECT_EQ(p.w, 1);
    EXPECT_EQ(p.v, 1);
    EXPECT_EQ(p.end_value(), 6);
    const SimpleScalarNim x2 = poly(1, 0, 0, 1, 0);
    const SimpleScalarNim x3 = x2.times_sim(poly(1, 1, 0, 0, 1));
    EXPECT_EQ(x3.u, 1);
    EXPECT_EQ(x3.v, 1);
    EXPECT_EQ(x3.w, 0);
    EXPECT_TRUE(posts().empty());
    // x^2 * x^2 has degree 4, more than u, v and w can hold, so the result falls back to a linear
    // chord.
    const SimpleScalarNim x4 = x2.times_sim(x2);
    EXPECT_EQ(x4.kind, IT_LINEAR);
    EXPECT_EQ(posts(), std::vector<std::string>{"Problem in times_sim, not yet implemented with "
                                                "interpolation poly3 and poly3"});
}

TEST_F(ScalarInterpolatedMapCombineTest, ChordsForOtherPairs) {
    const SimpleScalarNim s =
        SimpleScalarNim(IT_SINE_IN, 2, 0, 1).add_sim(SimpleScalarNim(IT_QUAD_IN, 2, 1, 2));
    // The end values 0 + 1 and 1 + 2 are kept and the curve between them becomes a line. The
    // message names quad before sine although the sine segment is the receiver.
    EXPECT_EQ(s.kind, IT_LINEAR);
    EXPECT_EQ(s.y0, 1);
    EXPECT_EQ(s.end_value(), 3);
    EXPECT_EQ(posts(), std::vector<std::string>{"Problem in add_sim, not yet implemented with "
                                                "interpolation quad and sine"});
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapCombineTest, Quotients) {
    const SimpleScalarNim q =
        SimpleScalarNim(IT_LINEAR, 2, 2, 4).divide_sim(SimpleScalarNim(IT_LINEAR, 2, 2, 2));
    EXPECT_EQ(q.y0, 1);
    EXPECT_EQ(q.end_value(), 2);
    EXPECT_TRUE(posts().empty());
    // The divisor varies here, so the result is the chord from 2/1 to 4/2. It is flat and happens
    // to equal the true quotient, yet the simplification is still posted.
    const SimpleScalarNim r =
        SimpleScalarNim(IT_LINEAR, 2, 2, 4).divide_sim(SimpleScalarNim(IT_LINEAR, 2, 1, 2));
    EXPECT_EQ(r.y0, 2);
    EXPECT_EQ(r.c, 0);
    EXPECT_EQ(posts(), std::vector<std::string>{"Simplification in divide_sim with interpolation "
                                                "linear and linear"});
    // A quotient by 0 is 0, also between two points.
    const SimpleScalarNim zero =
        SimpleScalarNim(IT_LINEAR, 2, 2, 4).divide_sim(SimpleScalarNim(IT_LINEAR, 2, 0, 0));
    EXPECT_EQ(zero.y0, 0);
    const SimpleScalarNim point =
        SimpleScalarNim(IT_LINEAR, 0, 0, 0).divide_sim(SimpleScalarNim(IT_LINEAR, 0, 0, 0));
    EXPECT_EQ(point.y0, 0);
}

TEST_F(ScalarInterpolatedMapCombineTest, Degree) {
    EXPECT_EQ(poly(1, 0, 0, 0, 3).degree(), 1);
    EXPECT_EQ(poly(1, 0, 0, 0, 0).degree(), 0);
    EXPECT_EQ(poly(1, 0, 0, 2, 0).degree(), 2);
    EXPECT_EQ(poly(1, 0, -1, 0, 0).degree(), 3);
    // A linear segment answers -1 and not 1: the other answers here are for the POLY3 kind, read
    // from the highest non-zero coefficient.
    EXPECT_EQ(SimpleScalarNim(IT_LINEAR, 1, 0, 1).degree(), -1);
}

// Tails combine into tails: the sum of two ramps is a ramp, a ramp times a constant too.
TEST_F(ScalarInterpolatedMapCombineTest, InfiniteTails) {
    ScalarInterpolatedMap a(IT_LINEAR, 0, 0, 1, 1);
    // With a single number, add_last appends an unbounded tail of that slope, so a reads 10 at 10.
    // The tail of b starts later, at 3, so on [1, 3] a tail meets a bounded piece.
    a.add_last(1.0);
    ScalarInterpolatedMap b(2, 0, 3);
    b.add_last(0.0);
    const sim_t sum = a.add_sim(map_of(b));
    const sim_t product = a.times_sim(map_of(b));
    EXPECT_TRUE(sum->check(true));
    EXPECT_TRUE(product->check(true));
    for (double x : {0.5, 2.0, 10.0}) {
        EXPECT_DOUBLE_EQ(sum->apply(x), x + 2) << x;
        EXPECT_DOUBLE_EQ(product->apply(x), 2 * x) << x;
    }
}

TEST_F(ScalarInterpolatedMapCombineTest, SlicesOfAMap) {
    const ScalarInterpolatedMap m(IT_LINEAR, 0, 1, 2, 3);
    // A slice beyond either end is a flat segment at the value held there: 3 after the end, 1
    // before the start.
    const SimpleScalarNim after = m.slice(3, 4);
    EXPECT_EQ(after.d, 1);
    EXPECT_EQ(after.y0, 3);
    EXPECT_EQ(after.c, 0);
    const SimpleScalarNim before = m.slice(-1, 0);
    EXPECT_EQ(before.y0, 1);
    EXPECT_EQ(before.c, 0);
    const SimpleScalarNim middle = m.slice(0.5, 1.5);
    EXPECT_EQ(middle.y0, 1.5);
    EXPECT_EQ(middle.end_value(), 2.5);
}

TEST_F(ScalarInterpolatedMapCombineTest, AlignBreakpoints) {
    const ScalarInterpolatedMap quad(IT_QUAD_IN, 0, 0, 4, 4);
    const sim_t q = quad.align_breakpoints({-1, 1, 5});
    // The new points outside [0, 4] add flat pieces at the end values. The cut at 1 keeps the
    // value of the curve there, 4 * (1/4)^2 = 0.25, but cutting a quad is approximate and is
    // posted.
    EXPECT_EQ(q->breakpoints, (std::vector<double>{-1, 0, 1, 4, 5}));
    EXPECT_EQ(q->apply(-0.5), 0);
    EXPECT_EQ(q->apply(1), 0.25);
    EXPECT_EQ(q->apply(4.5), 4);
    EXPECT_EQ(posts().size(), 2u);

    const sim_t lin = ScalarInterpolatedMap(IT_LINEAR, 0, 0, 4, 4).align_breakpoints({-1, 1, 5});
    // The point 1 is missing because the two halves of a line are collinear and merge again;
    // callers cannot count on finding each requested breakpoint.
    EXPECT_EQ(lin->breakpoints, (std::vector<double>{-1, 0, 4, 5}));
    EXPECT_EQ(quad.align_breakpoints({})->breakpoints, quad.breakpoints);
}

TEST_F(ScalarInterpolatedMapCombineTest, SumOverOneInterval) {
    ScalarInterpolatedMap a(IT_LINEAR, 0, 0, 2, 4);
    const ScalarInterpolatedMap b(poly(4, 1, 0.25, -1, 0.5), 0);
    // The result runs on local time: its x = 0 stands for 1 in both maps, hence the 1 + x below.
    const SimpleScalarNim s = a.add_slice(b, 1, 2, -1, -1);
    EXPECT_EQ(s.kind, IT_POLY3);
    for (double x : {0.0, 0.25, 0.5, 1.0})
        EXPECT_NEAR(s.eval(x), a.apply(1 + x) + b.apply(1 + x), 1e-12) << x;
    const SimpleScalarNim same = a.add_slice(a, 0.5, 1.5, -1, -1);
    EXPECT_EQ(same.y0, 2);
    EXPECT_EQ(same.end_value(), 6);
    // An interval of width 0 still carries the sum of the values: 2 + 0.75 at 1.
    const SimpleScalarNim point = a.add_slice(b, 1, 1, -1, -1);
    EXPECT_EQ(point.d, 0);
    EXPECT_EQ(point.y0, a.apply(1) + b.apply(1));
}

TEST_F(ScalarInterpolatedMapCombineTest, EmptyOperands) {
    const ScalarInterpolatedMap m(1, 0, 1);
    // A null handle and an empty map are treated alike: the sum is an empty map, not a copy of m,
    // and the returned handle can be dereferenced.
    EXPECT_TRUE(m.add_sim(sim_t())->segments.empty());
    EXPECT_TRUE(m.add_sim(map_of(ScalarInterpolatedMap()))->segments.empty());
    EXPECT_EQ(ScalarInterpolatedMap().slice(0, 1).y0, 0);
}

} // namespace
