/*
 * Checks two different inversions of a map, and its absolute value. reciproc swaps the axes and
 * returns the function from values back to positions, while inverse_symb keeps the positions and
 * returns 1 / value at each of them. Both work segment by segment with closed forms where these
 * exist. A lone segment without one reports an error, whereas inside a map it is first replaced by
 * chords, so the result has no gap. The expected errors are compared word for word, and forget()
 * clears the record between cases that share a test.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>

using namespace nim_support;

namespace {

using ScalarInterpolatedMapInverseTest = NimTest;

TEST_F(ScalarInterpolatedMapInverseTest, LinearReversesAndLeapsToInfinity) {
    const sim_t r = ScalarInterpolatedMap(IT_LINEAR, 0, 0, 2, 4).reciproc();
    // The segment is y = 2x, so 3 goes back to 1.5. The map does not rise above 4: its inverse
    // reaches 2 from the left and is infinite from 4 on.
    EXPECT_EQ(r->apply(3), 1.5);
    EXPECT_EQ(r->apply_left(4), 2);
    EXPECT_EQ(r->apply(4), INF);
    EXPECT_TRUE(r->check(true));
}

TEST_F(ScalarInterpolatedMapInverseTest, AJumpBecomesAFlatPiece) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    m.add_last(IT_LINEAR, 1, 2, 3);
    const sim_t r = m.reciproc();
    // No position has a value between 1 and 2, so the inverse stays at 1 over that range. Then 2.5
    // lies half-way up the second piece, at 1.5.
    EXPECT_EQ(r->apply(0.5), 0.5);
    EXPECT_EQ(r->apply(1.5), 1);
    EXPECT_EQ(r->apply(2.5), 1.5);
    // The same jump written as a segment of width 0.
    ScalarInterpolatedMap z(IT_LINEAR, 0, 0, 1, 1);
    z.add_last(IT_LINEAR, 0, 1, 2);
    z.add_last(IT_LINEAR, 1, 2, 3);
    const sim_t rz = z.reciproc();
    // Both spellings of the jump must agree at its two ends, 1 and 2, as well as inside the
    // pieces.
    for (double s : {0.5, 1.0, 1.5, 2.0, 2.5})
        EXPECT_EQ(rz->apply(s), r->apply(s)) << s;
}

TEST_F(ScalarInterpolatedMapInverseTest, FallingPiecesAreReportedLikeAFallingSegment) {
    const std::string nim17b = "NIM: duration between breakpoints must be positive [nim17b]";
    // 0 -> 4 over [0, 1], down to 1, then 1 -> 2 over [1, 2]
    ScalarInterpolatedMap jump(IT_LINEAR, 0, 0, 1, 4);
    jump.add_last(IT_LINEAR, 0, 1, 1);
    jump.add_last(IT_LINEAR, 1, 1, 2);
    ASSERT_EQ(jump.apply(1.5), 1.5);
    ScalarInterpolatedMap falling(IT_LINEAR, 0, 0, 1, 4);
    falling.add_last(IT_LINEAR, 1, 4, 1);
    // A drop written as a jump of width 0 must be refused like a falling segment, since neither
    // has an increasing inverse. One error is expected for each map, and the first piece, 0 to 4
    // over [0, 1], still sends 2 back to 0.5.
    for (const ScalarInterpolatedMap* m : {&jump, &falling}) {
        forget();
        const sim_t r = m->reciproc();
        EXPECT_EQ(errors(), std::vector<std::string>{nim17b});
        // the rising part before the fall still reverses
        EXPECT_EQ(r->apply(2), 0.5);
    }
    // a jump up is no fault
    forget();
    ScalarInterpolatedMap up(IT_LINEAR, 0, 0, 1, 1);
    up.add_last(IT_LINEAR, 0, 1, 3);
    up.reciproc();
    EXPECT_TRUE(errors().empty());
}

// Each closed form is the exact inverse function of its segment.
TEST_F(ScalarInterpolatedMapInverseTest, ClosedReciprocalsInvertTheirSegment) {
    struct Case {
        SimpleScalarNim s;
        interpolate_type inverse_kind;
    } cases[] = {
        {SimpleScalarNim(IT_LINEAR, 2, 1, 5), IT_LINEAR},
        {fitted(IT_POLY3, 2, 0, 1, 0), IT_SQRT},
        {fitted(IT_POLY3, 2, 0, 0.5, 1), IT_SQRT},
        {fitted(IT_POLY3, 2, 0, -0.5, 3), IT_SQRT},
        {fitted(IT_PLOG, 2, 1, 1, 0), IT_PEXP},
        {fitted(IT_PLOG, 2, -0.25, 1, 2), IT_PEXP},
        {fitted(IT_SQRT, 2, 1, 1, 0), IT_POLY3},
    };
    // The segments all rise over [0, 2], which an inverse needs; even -0.5x^2 + 3x does, as its
    // slope 3 - x stays positive there.
    for (const Case& c : cases) {
        const double x = 3;
        // The argument is the position where the segment starts in its map, and becomes the start
        // value of the inverse. The inverse runs on values counted from y0, hence the subtraction
        // below.
        const SimpleScalarNim r = c.s.reciproc(x);
        EXPECT_EQ(r.kind, c.inverse_kind) << c.s;
        EXPECT_TRUE(r.check(true)) << c.s;
        for (double t : {0.0, 0.3, 1.0, 1.9}) {
            const double y = c.s.eval(t) - c.s.y0;
            EXPECT_NEAR(r.eval(y), x + t, 1e-12) << c.s << " at " << t;
        }
    }
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapInverseTest, WorkedReciprocals) {
    // y = x^2 over a width of 2 rises by 4, and that rise becomes the width of the inverse,
    // sqrt(y).
    const SimpleScalarNim root = seg(IT_POLY3, 2, 0, 4, 0, 1, 0).reciproc(0);
    EXPECT_EQ(root.kind, IT_SQRT);
    EXPECT_EQ(root.d, 4);
    EXPECT_EQ(root.u, 1);
    EXPECT_EQ(root.v, 0);
    EXPECT_EQ(root.w, 0);
    EXPECT_EQ(root.alpha, 1);

    // log(1 + x) rises by log(3) over a width of 2; its inverse is exp(y) - 1.
    const SimpleScalarNim e = seg(IT_PLOG, 2, 0, std::log(3.0), 1, 1, 0).reciproc(0);
    EXPECT_EQ(e.kind, IT_PEXP);
    EXPECT_EQ(e.u, 1);
    EXPECT_EQ(e.v, 1);
    EXPECT_EQ(e.w, 0);
    EXPECT_EQ(error_count(), 0);

    const SimpleScalarNim cubic = seg(IT_POLY3, 1, 0, 1, 1, 0, 0).reciproc(0);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Reciproc of a nim not yet defined for full POLY3"});
    // The failed inversion still returns a segment, of width 0, so the caller has to rely on the
    // error.
    EXPECT_EQ(cubic.d, 0);
    forget();
    (void)SimpleScalarNim(IT_QUAD_IN, 1, 0, 1).reciproc(0);
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "Reciproc of a nim not yet defined for interpolation type \"quad\" "
                            "(u=0.000000, v=0.000000, w=0.000000, alpha=1.000000)"});
}

// Inside a map, a segment without a closed inverse goes through its chords instead of
// leaving a drop to 0 in the middle of a time map.
TEST_F(ScalarInterpolatedMapInverseTest, CurvedSegmentsOfAMapReverseThroughChords) {
    ScalarInterpolatedMap m(seg(IT_POLY3, 1, 0, 1.5, 1, 0, 0.5), 0);
    m.add_last(IT_QUAD_IN, 1, 3.5);
    const sim_t r = m.reciproc();
    EXPECT_EQ(error_count(), 0);
    EXPECT_TRUE(r->check(true));
    EXPECT_TRUE(r->is_increasing());
    // Chords make the result approximate, hence the wide tolerance. The left-hand reading is
    // needed at 2: the value there is the top of the map, where apply would already give infinity.
    for (double x : {0.0, 0.5, 1.0, 1.25, 2.0})
        EXPECT_NEAR(r->apply_left(m.apply_left(x)), x, 0.05) << x;
}

TEST_F(ScalarInterpolatedMapInverseTest, PointwiseInverses) {
    const sim_t p = ScalarInterpolatedMap(IT_LINEAR, 0, 1, 2, 3).inverse_symb();
    ASSERT_EQ(p->segments.size(), 1u);
    EXPECT_EQ(p->segments[0].kind, IT_PINV);
    EXPECT_EQ(p->apply(0), 1);
    EXPECT_DOUBLE_EQ(p->apply(1), 0.5);
    EXPECT_DOUBLE_EQ(p->apply(2), 1.0 / 3);
    EXPECT_EQ(ScalarInterpolatedMap(4, 0, 2).inverse_symb()->apply(1), 0.25);

    // Closed forms and their inverse, both ways.
    const SimpleScalarNim cases[] = {
        fitted(IT_PINV, 2, 1, 1, 0),        fitted(IT_SQRT, 2, 1, 1, 0),
        fitted(IT_SQRT, 2, 1, 1, 0, -2),    fitted(IT_DSQRT, 2, 1, 1, 1),
        fitted(IT_DSQRT, 2, 1, 1, -0.5, 3),
    };
    // Multiplying a segment by its inverse must give 1 wherever both are read, which tests the
    // formulas without spelling them out.
    for (const SimpleScalarNim& s : cases) {
        const SimpleScalarNim r = s.inverse_symb();
        EXPECT_TRUE(r.check(true)) << s;
        for (double x : {0.0, 0.7, 1.5})
            EXPECT_NEAR(r.eval(x) * s.eval(x), 1, 1e-12) << s << " at " << x;
    }
    EXPECT_EQ(error_count(), 0);
}

// A tempo starting at rest: the minutes per beat start at +infinity, and nothing in the
// map reads NaN.
TEST_F(ScalarInterpolatedMapInverseTest, InverseOfAMapStartingAtZero) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 2, 60);
    m.add_last(IT_LINEAR, 1, 60);
    const sim_t p = m.inverse_symb();
    // The value 0 at the start makes 1 / 0, read as +infinity. Further on the map is 30 at 1 and
    // 60 from 2.
    EXPECT_EQ(p->apply(0), INF);
    EXPECT_DOUBLE_EQ(p->apply(1), 1.0 / 30);
    EXPECT_DOUBLE_EQ(p->apply(2.5), 1.0 / 60);
    EXPECT_TRUE(p->check(true));
    // Both readings are tried at the breakpoints and past the end, because an infinite start value
    // can turn into NaN through inf - inf or 0 * inf.
    for (double x : {0.0, 1.0, 2.0, 3.0, 4.0}) {
        EXPECT_FALSE(std::isnan(p->apply(x)));
        EXPECT_FALSE(std::isnan(p->apply_left(x)));
    }
}

TEST_F(ScalarInterpolatedMapInverseTest, InverseOfCurvedSegments) {
    const sim_t chords = ScalarInterpolatedMap(IT_BOUNCE_OUT, 0, 1, 1, 2).inverse_symb();
    EXPECT_EQ(error_count(), 0);
    // The curve is cut into chords first, and the inverse of each chord is then an exact PINV.
    for (const SimpleScalarNim& s : chords->segments)
        EXPECT_EQ(s.kind, IT_PINV);
    (void)SimpleScalarNim(IT_BOUNCE_OUT, 1, 1, 2).inverse_symb();
    EXPECT_EQ(errors(), std::vector<std::string>{"Symbolic inversion of a nim not yet defined for "
                                                 "interpolation type \"bounce_out\""});
    forget();
    (void)fitted(IT_SQRT, 1, 1, 1, 2).inverse_symb();
    // Two messages come in this order: the one specific to a Sqrt with non-zero w, then the
    // general one for the kind.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Symbolic inversion of a Sqrt with w=2 not yet defined",
                            "Symbolic inversion of a nim not yet defined for interpolation type "
                            "\"sqrt\""}));
}

TEST_F(ScalarInterpolatedMapInverseTest, AbsoluteValuesOfTheEnds) {
    // The absolute value is taken at the ends, -2 and 1, and a line joins 2 to 1. The zero
    // crossing inside the segment, at 2/3, is not followed.
    const SimpleScalarNim a = SimpleScalarNim(IT_LINEAR, 1, -2, 1).positive_nim();
    EXPECT_EQ(a.y0, 2);
    EXPECT_EQ(a.end_value(), 1);
    const SimpleScalarNim p = seg(IT_POLY3, 2, -1, 0, 0, 1, -3).positive_nim();
    EXPECT_EQ(p.kind, IT_LINEAR);
    EXPECT_EQ(p.y0, 1);
    EXPECT_EQ(p.end_value(), 1 + 2 * 3);
    const SimpleScalarNim e = fitted(IT_PEXP, 1, 1, 2, 0);
    EXPECT_EQ(e.positive_nim().v, 2);
}

TEST_F(ScalarInterpolatedMapInverseTest, EmptyMapsGiveEmptyResults) {
    const ScalarInterpolatedMap empty;
    // Each operation returns an empty map and not a null handle, so callers can read the result
    // without a test.
    EXPECT_TRUE(empty.reciproc()->segments.empty());
    EXPECT_TRUE(empty.inverse_symb()->segments.empty());
    EXPECT_TRUE(empty.positive_nim()->segments.empty());
}

} // namespace
