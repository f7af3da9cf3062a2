/*
 * Checks the operations that move, stretch and clip a map or a single segment. Those returning a
 * new object are compared point by point with the curve they came from, and the in-place ones are
 * read back from the changed object. Since the parameterised kinds evaluate a formula on the
 * offset, a transformation has to rewrite their parameters along with width and end values, and
 * most of the cases probe this. Infinite ramps, a zero factor and empty maps cover the inputs
 * where plain arithmetic would give NaN or have nothing to work on.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>

using namespace nim_support;

namespace {

struct Piece {
    double d, y0, end;
};

// The size is asserted first because a fatal failure leaves this helper before the loop could
// index past the shorter vector. Pieces are described by their end value, not by the increase
// stored in the segment.
void expect_pieces(const std::vector<SimpleScalarNim>& got, const std::vector<Piece>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].d, want[i].d) << i;
        EXPECT_DOUBLE_EQ(got[i].y0, want[i].y0) << i;
        EXPECT_DOUBLE_EQ(got[i].end_value(), want[i].end);
        EXPECT_EQ(got[i].kind, IT_LINEAR) << i;
    }
}

using ScalarInterpolatedMapTransformTest = NimTest;

TEST_F(ScalarInterpolatedMapTransformTest, Translate) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    m.add_last(IT_LINEAR, 2, 1);
    // The result is a separate map; the last expectation of the test confirms that the source
    // still starts at 0.
    const sim_t t = m.translate(2);
    EXPECT_EQ(t->breakpoints, (std::vector<double>{2, 3, 5}));
    EXPECT_EQ(t->apply(2.5), 0.5);
    EXPECT_EQ(t->apply(4), 1);
    EXPECT_EQ(m.breakpoints.front(), 0);
}

TEST_F(ScalarInterpolatedMapTransformTest, ShiftToAPoint) {
    // The first point (0, 1) is carried to (10, 5), so abscissae move by 10 and values by 4: the
    // end point (2, 3) becomes (12, 7).
    const sim_t s = ScalarInterpolatedMap(IT_LINEAR, 0, 1, 2, 3).shift(10, 5);
    EXPECT_EQ(s->breakpoints, (std::vector<double>{10, 12}));
    EXPECT_EQ(s->apply(10), 5);
    EXPECT_EQ(s->apply(12), 7);

    // With an infinite start value there is no finite distance to move by. The error is reported
    // and the caller still gets a usable handle, with the breakpoints unmoved.
    ScalarInterpolatedMap infinite(IT_LINEAR, 0, INF, 1, INF);
    infinite.add_last(IT_LINEAR, 1, 3);
    const sim_t same = infinite.shift(10, 5);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Internal error: bad nim: cannot shift infinite nim"});
    EXPECT_EQ(same->breakpoints, infinite.breakpoints);
}

// Every parameterised kind moves up by delta at its start; plog, sqrt and pexp move as a
// whole.
TEST_F(ScalarInterpolatedMapTransformTest, VerticalMoves) {
    SimpleScalarNim plog = fitted(IT_PLOG, 2, 1, 1, 0);
    // The additive term of the logarithm is w, so a move by 1 goes there and leaves the shape
    // alone. For the pexp below, the term v is subtracted, hence v becomes -1 for a move upwards.
    plog.shift_y_in_place(1);
    EXPECT_EQ(plog.w, 1);
    EXPECT_DOUBLE_EQ(plog.eval(1), 1 + std::log(2.0));
    SimpleScalarNim pexp = fitted(IT_PEXP, 2, 1, 0, 0);
    pexp.shift_y_in_place(1);
    EXPECT_EQ(pexp.v, -1);
    EXPECT_DOUBLE_EQ(pexp.eval(1), std::exp(1.0) + 1);
    for (SimpleScalarNim s : {fitted(IT_PINV, 2, 1, 1, 0), fitted(IT_DSQRT, 2, 1, 1, 1)}) {
        const double start = s.y0;
        s.shift_y_in_place(0.5);
        // An offset just above 0 asks for the curve next to the start, so the parameters must
        // agree with the moved start value.
        EXPECT_NEAR(s.eval(1e-300), start + 0.5, 1e-12) << s;
    }
    // A start moved to 0, which 1 / (u·x + v) never reaches, leaves the chord.
    SimpleScalarNim to_zero = fitted(IT_PINV, 2, 1, 1, 0);
    to_zero.shift_y_in_place(-1);
    EXPECT_EQ(to_zero.kind, IT_LINEAR);
    EXPECT_TRUE(to_zero.check(true));
}

TEST_F(ScalarInterpolatedMapTransformTest, ScaleTheAbscissae) {
    const sim_t twice = ScalarInterpolatedMap(IT_QUAD_IN, 1, 0, 1, 1).scale_x(2);
    // Both breakpoints are multiplied, 1 and 2 becoming 2 and 4, so the start moves as well. The
    // midpoint 3 still reads 0.25, as the quadratic does halfway through its width.
    EXPECT_EQ(twice->breakpoints, (std::vector<double>{2, 4}));
    EXPECT_EQ(twice->segments[0].kind, IT_QUAD_IN);
    EXPECT_EQ(twice->apply(3), 0.25);
    // A negative factor would reverse the order of the breakpoints; the answer is an empty map,
    // without an error.
    EXPECT_TRUE(ScalarInterpolatedMap(IT_QUAD_IN, 1, 0, 1, 1).scale_x(-1)->segments.empty());
    EXPECT_EQ(error_count(), 0);
}

// The parameterised kinds read the offset itself: scaling their width rescales their
// parameters so that the curve is stretched, not cut.
TEST_F(ScalarInterpolatedMapTransformTest, ScaleTheAbscissaeOfParameterisedKinds) {
    const SimpleScalarNim cases[] = {
        fitted(IT_POLY3, 2, 0.5, -1, 2),      fitted(IT_PINV, 2, 1, 1, 0),
        fitted(IT_PLOG, 2, 1, 1, 0.5),        fitted(IT_PEXP, 2, 0.7, 0.2, 0.1, 2),
        fitted(IT_SQRT, 2, 1, 1, 0.5),        fitted(IT_DSQRT, 2, 1, 1, 2),
        seg(IT_LINEAR, INF, 1, INF, 0, 0, 2),
    };
    for (const SimpleScalarNim& s : cases)
        for (double k : {0.5, 3.0}) {
            const SimpleScalarNim r = s.scale_x(k);
            EXPECT_TRUE(r.check(true)) << s;
            for (double x : {0.3, 1.0, 1.7})
                EXPECT_NEAR(r.eval(x * k), s.eval(x), 1e-12) << s << " k " << k << " at " << x;
        }
}

TEST_F(ScalarInterpolatedMapTransformTest, ScaleTheValues) {
    // The factor goes into alpha alone; changing u, v or w as well would scale the curve twice or
    // bend it.
    const SimpleScalarNim pexp = seg(IT_PEXP, 1, 1, 1, 1, 0.5, 0.2, 1).scale_y(2);
    EXPECT_EQ(pexp.alpha, 2);
    EXPECT_EQ(pexp.u, 1);
    EXPECT_EQ(pexp.v, 0.5);
    EXPECT_EQ(pexp.w, 0.2);
    // The curve is 1 / (u * x + v), so doubling it means halving both parameters.
    const SimpleScalarNim pinv = fitted(IT_PINV, 1, 1, 1, 0).scale_y(2);
    EXPECT_EQ(pinv.u, 0.5);
    EXPECT_EQ(pinv.v, 0.5);
    const SimpleScalarNim ramp = seg(IT_LINEAR, INF, 1, INF, 0, 0, 3).scale_y(2);
    EXPECT_EQ(ramp.w, 6);
    EXPECT_EQ(ramp.c, INF);

    // Every kind is k times itself, the plog and a negative factor included.
    const SimpleScalarNim cases[] = {
        SimpleScalarNim(IT_QUAD_OUT, 2, 1, 3), fitted(IT_POLY3, 2, 0.5, -1, 2),
        fitted(IT_PINV, 2, 1, 1, 0),           fitted(IT_PLOG, 2, 1, 1, 0.5),
        fitted(IT_PEXP, 2, 0.7, 0.2, 0.1, 2),  fitted(IT_SQRT, 2, 1, 1, 0.5),
        fitted(IT_DSQRT, 2, 1, 1, 2),
    };
    for (const SimpleScalarNim& s : cases)
        for (double k : {2.5, 60.0, -3.0}) {
            if (s.kind == IT_PLOG && k < 0) continue; // no plog holds it: the chord does
            // The in-place form works on a copy so that both forms start from the same segment and
            // can be held against the same reference.
            SimpleScalarNim in_place = s;
            in_place.scale_in_place(k);
            const SimpleScalarNim r = s.scale_y(k);
            for (double x : {0.0, 0.3, 1.0, 1.7, 2.0}) {
                EXPECT_NEAR(r.eval(x), k * s.eval(x), 1e-10) << s << " k " << k << " at " << x;
                EXPECT_NEAR(in_place.eval(x), k * s.eval(x), 1e-10) << s << " k " << k;
            }
        }
}

TEST_F(ScalarInterpolatedMapTransformTest, ScaleInPlace) {
    SimpleScalarNim pinv = seg(IT_PINV, 1, 0.5, 0, 2, 2);
    pinv.scale_in_place(60);
    EXPECT_DOUBLE_EQ(pinv.u, 2.0 / 60);
    EXPECT_DOUBLE_EQ(pinv.v, 2.0 / 60);
    SimpleScalarNim ramp = seg(IT_LINEAR, INF, 0, INF, 0, 0, 1);
    ramp.scale_in_place(-1);
    EXPECT_EQ(ramp.w, -1);
    // The infinite increase takes the sign of the factor here, while the direction is still read
    // from w.
    EXPECT_EQ(ramp.c, -INF);

    ScalarInterpolatedMap m(IT_LINEAR, 0, 1, 1, 2);
    m.add_last(1.0);
    m.scale_in_place(3);
    EXPECT_EQ(m.apply(0.5), 4.5);
    // The appended slope 1 continues the line, so the unscaled map gives 4 at x = 3, and the
    // factor must reach the slope for the result to be 12.
    EXPECT_EQ(m.apply(3), 3 * 4);
}

// A factor 0 flattens everything to 0: no division by it, no infinity times 0.
TEST_F(ScalarInterpolatedMapTransformTest, ScalingByZero) {
    // The map combines a pinv, whose parameters are divided by the factor, with an infinite tail,
    // whose increase is multiplied by it. Both would go wrong at 0 without special treatment.
    ScalarInterpolatedMap m(fitted(IT_PINV, 1, 1, 1, 0), 0);
    m.add_last(IT_LINEAR, 1, 3);
    m.add_last(2.0);
    // The copying form has to run before the in-place one, which overwrites the source with zeros.
    const sim_t y = m.scale_y(0);
    m.scale_in_place(0);
    for (const ScalarInterpolatedMap* r : {y.get(), &m}) {
        EXPECT_TRUE(r->check(true));
        for (double x : {0.0, 0.5, 1.5, 10.0})
            EXPECT_EQ(r->apply(x), 0) << x;
    }
}

TEST_F(ScalarInterpolatedMapTransformTest, ClipASegment) {
    // The slope is 20 / 4 = 5, so the line reaches 0 after 1 and 10 after 3, which cuts the width
    // 4 into 1, 2 and 1.
    expect_pieces(SimpleScalarNim(IT_LINEAR, 4, -5, 15).limitor(0, 10),
                  {{1, 0, 0}, {2, 0, 10}, {1, 10, 10}});
    expect_pieces(SimpleScalarNim(IT_LINEAR, 3, 20, 5).limitor(0, 10), {{2, 10, 10}, {1, 10, 5}});
    // A segment that starts exactly on a bound yields a zero-width piece first, so callers must be
    // ready for a width of 0 in the list.
    expect_pieces(SimpleScalarNim(IT_LINEAR, 2, 0, 4).limitor(0, 10), {{0, 0, 0}, {2, 0, 4}});
    // The slope is -8: the line meets 10 after 0.25 and 0 after 1.5, leaving 0.5 on the lower
    // bound. The upper bound is met first when falling.
    expect_pieces(SimpleScalarNim(IT_LINEAR, 2, 12, -4).limitor(0, 10),
                  {{0.25, 10, 10}, {1.25, 10, 0}, {0.5, 0, 0}});
    EXPECT_TRUE(posts().empty());

    // Both ends lie within the bounds, and the segment comes back as one piece of its own kind.
    // The notice goes to the posts and leaves the error count at 0.
    const std::vector<SimpleScalarNim> kept = SimpleScalarNim(IT_BACK_OUT, 1, 1, 9).limitor(0, 9.5);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, IT_BACK_OUT);
    EXPECT_EQ(posts(), std::vector<std::string>{"Limitor on NIM linearized !!"});
    EXPECT_EQ(error_count(), 0);
}

// A ramp crosses a bound where its slope takes it, not at (B - s)·inf / inf.
TEST_F(ScalarInterpolatedMapTransformTest, ClipARamp) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 50, 2, 70);
    m.add_last(10.0);
    m.limitor(60, 180);
    EXPECT_TRUE(m.check(true));
    EXPECT_EQ(m.apply(0.5), 60);
    EXPECT_EQ(m.apply(3), 80);
    EXPECT_EQ(m.apply(12), 170);
    EXPECT_EQ(m.apply(13), 180);
    EXPECT_EQ(m.apply(1000), 180);
}

TEST_F(ScalarInterpolatedMapTransformTest, ClipAMap) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 200, 3, 50);
    EXPECT_FALSE(m.in_range(60, 180));
    // The slope is -50, so the map stays at 180 until x = 0.4, reads 150 at x = 1 and holds 60
    // from x = 2.8 on.
    m.limitor(60, 180);
    EXPECT_TRUE(m.in_range(60, 180));
    EXPECT_EQ(m.apply(0), 180);
    EXPECT_EQ(m.apply(1), 150);
    EXPECT_EQ(m.apply(3), 60);

    ScalarInterpolatedMap inside(IT_QUAD_IN, 0, 70, 1, 90);
    // A map that lies within the bounds keeps its easing and posts no notice.
    inside.limitor(60, 180);
    EXPECT_EQ(inside.segments[0].kind, IT_QUAD_IN);
    EXPECT_TRUE(posts().empty());
    // An empty map has no value outside the bounds, so it counts as in range.
    EXPECT_TRUE(ScalarInterpolatedMap().in_range(0, 1));
}

// The results are handles to empty maps and not null handles, so callers may dereference them
// without a test.
TEST_F(ScalarInterpolatedMapTransformTest, EmptyMapsGiveEmptyResults) {
    const ScalarInterpolatedMap empty;
    EXPECT_TRUE(empty.translate(1)->segments.empty());
    EXPECT_TRUE(empty.shift(1, 1)->segments.empty());
    EXPECT_TRUE(empty.scale_x(2)->segments.empty());
    EXPECT_TRUE(empty.scale_y(2)->segments.empty());
    EXPECT_EQ(error_count(), 0);
}

} // namespace
