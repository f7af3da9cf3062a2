/*
 * Checks one interpolation segment: a function that runs from y0 at offset 0 to y0 + c at offset
 * d, shaped by its kind and by u, v, w and alpha. Tests build a segment either from its two end
 * values or from raw fields through seg(), then evaluate, cut, slice, simplify, validate or print
 * it. The fixture collects what these calls emit: errors() and error_count() hold faults, while
 * posts() holds notes that a result is approximate. Since messages pile up within a test, the
 * order of calls matters wherever they are counted, and forget() empties the record between
 * checks.
 */
#include "Exp/Maps/SimpleScalarNim.h"

#include "Exp/Maps/NimTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The fourth argument is the increase c, whereas the public constructor takes the end value there.
// From y0 = 3, seg(k, 2, 3, 4) ends at 7 while SimpleScalarNim(k, 2, 3, 4) ends at 4. Mixing up
// the two shifts the expected results without any compile error.
SimpleScalarNim seg(interpolate_type k, double d, double y0, double c, double u = 0, double v = 0,
                    double w = 0, double alpha = 1.0) {
    return SimpleScalarNim::with_fields(k, d, y0, c, u, v, w, alpha);
}

std::string printed(const SimpleScalarNim& s) {
    std::ostringstream os;
    os << s;
    return os.str();
}

using SimpleScalarNimTest = NimTest;

// The easing shapes from 0 to 1 over a unit width, at known points of the classic curves.
TEST_F(SimpleScalarNimTest, EasingShapesGiveTheirKnownValues) {
    // Bounce value at mid-width: 0.5 lies 1/22 from the centre of its parabola, so 7.5625 / 484 +
    // 0.75 = 0.765625. The in shape is its mirror, 0.234375, and the in-out rows are halves of
    // these: 0.1171875 at 0.25 and 0.5 + 0.3828125 = 0.8828125 at 0.75.
    const double b_half = 7.5625 * std::pow(0.5 - 0.5454545454545454, 2) + 0.75;
    // For the power and bounce kinds, an in-out value at 0.25 is half the in value at 0.5: cubic
    // gives 0.125 / 2 = 0.0625. Back and elastic do not follow this rule, so their in-out numbers
    // cannot be derived from the other rows.
    struct Case {
        interpolate_type kind;
        double x;
        double expected;
    } cases[] = {
        {IT_LINEAR, 0.25, 0.25},
        {IT_BACK_IN, 0.5, -0.0876975},
        {IT_BACK_OUT, 0.5, 1.0876975},
        {IT_BACK_IN_OUT, 0.25, -0.09968184375},
        {IT_BOUNCE_IN, 0.5, 1 - b_half},
        {IT_BOUNCE_OUT, 0.5, b_half},
        {IT_BOUNCE_IN_OUT, 0.25, 0.1171875},
        {IT_BOUNCE_IN_OUT, 0.75, 0.8828125},
        {IT_CUBIC_IN, 0.5, 0.125},
        {IT_CUBIC_OUT, 0.5, 0.875},
        {IT_CUBIC_IN_OUT, 0.25, 0.0625},
        {IT_CUBIC_IN_OUT, 0.75, 0.9375},
        {IT_CIRC_IN, 0.5, 1 - std::sqrt(0.75)},
        {IT_CIRC_OUT, 0.5, std::sqrt(0.75)},
        {IT_CIRC_IN_OUT, 0.25, 0.5 * (1 - std::sqrt(0.75))},
        {IT_ELASTIC_IN, 0.5, -0.015625},
        {IT_ELASTIC_OUT, 0.5, 1.015625},
        {IT_ELASTIC_IN_OUT, 0.25, 0.011969444423734025},
        {IT_ELASTIC_IN_OUT, 0.75, 0.988030555576266},
        {IT_EXP_IN, 0.5, 0.03125},
        {IT_EXP_OUT, 0.5, 0.96875},
        {IT_EXP_IN_OUT, 0.25, 0.015625},
        {IT_EXP_IN_OUT, 0.75, 0.984375},
        {IT_QUAD_IN, 0.5, 0.25},
        {IT_QUAD_OUT, 0.5, 0.75},
        {IT_QUAD_IN_OUT, 0.25, 0.125},
        {IT_QUAD_IN_OUT, 0.75, 0.875},
        {IT_QUART_IN, 0.5, 0.0625},
        {IT_QUART_OUT, 0.5, 0.9375},
        {IT_QUART_IN_OUT, 0.25, 0.03125},
        {IT_QUINT_IN, 0.5, 0.03125},
        {IT_QUINT_OUT, 0.5, 0.96875},
        {IT_QUINT_IN_OUT, 0.75, 0.984375},
        {IT_SINE_IN, 0.5, 1 - std::cos(std::numbers::pi / 4)},
        {IT_SINE_OUT, 0.5, std::sin(std::numbers::pi / 4)},
        {IT_SINE_IN_OUT, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        const SimpleScalarNim s(c.kind, 1.0, 0.0, 1.0);
        EXPECT_NEAR(s.eval(c.x), c.expected, 1e-12) << interpol_to_str(c.kind) << " at " << c.x;
        // The shape scales with the width, the start and the height.
        const SimpleScalarNim wide(c.kind, 4.0, 10.0, 12.0);
        // Offsets stretch by 4 and values by 12 - 10 = 2, so cubic-in at half width must read 10 +
        // 2 * 0.125 = 10.25 at offset 2. The tolerance is ten times looser because values near 10
        // carry larger rounding errors.
        EXPECT_NEAR(wide.eval(4 * c.x), 10 + 2 * c.expected, 1e-11) << interpol_to_str(c.kind);
    }
    EXPECT_EQ(error_count(), 0);
}

// Between the ends these kinds compute from u, v, w and alpha instead of from the height, so the
// expected values come straight from the formula. For example, IT_DSQRT with u = v = alpha = w = 1
// at offset 3 gives 1 / sqrt(3 + 1) = 0.5.
TEST_F(SimpleScalarNimTest, ParameterisedKindsFollowTheirFormulas) {
    struct Case {
        SimpleScalarNim s;
        double x;
        double expected;
    } cases[] = {
        {seg(IT_POLY3, 2, 1, 13, 1, 2, 3), 1, 1 + 1 + 2 + 3}, // on the offset, not normalised
        {seg(IT_PINV, 2, 1, -0.5, 1, 1), 1, 0.5},
        {seg(IT_PINV, 2, -1, 1, 1, -1), 1, INF}, // u.x + v exactly 0
        {seg(IT_PLOG, 5, 0, 1, 1, 1, 0), std::exp(1.0) - 1, 1.0},
        {seg(IT_PLOG, 5, 7, 0, 1, 1, 0), 1, 7}, // no height: y0 inside
        {seg(IT_PEXP, 2, 1, 1, 1, 0, 0, 1), 1, std::exp(1.0)},
        {seg(IT_PEXP, 2, 1, 1, 1, 0, 0, 2), 1, 2 * std::exp(1.0)},
        {seg(IT_SQRT, 9, 0, 3, 1, 0, 0, 1), 4, 2},
        {seg(IT_SQRT, 9, 0, 3, 1, 0, 0, -1), 4, -2},
        {seg(IT_SQRT, 9, 5, 3, -1, 0, 0, 1), 4, 5}, // negative range: y0
        {seg(IT_DSQRT, 9, 1, 1, 1, 1, 1, 1), 3, 0.5},
        {seg(IT_DSQRT, 9, 6, 1, -1, 0, 1, 1), 3, 6},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.s.eval(c.x), c.expected) << c.s;
    // The pole and the negative square-root arguments above are ordinary results for eval: it
    // answers infinity or y0 and reports nothing.
    EXPECT_EQ(error_count(), 0);
}

// Exact equality is required because the ends must come from y0 and y0 + c, not from the formula.
// With these fields 1 / (u.x + v) would give 1 at offset 0 and 0.5 at offset 2, yet IT_PINV has to
// answer 3 and 7 like the other kinds.
TEST_F(SimpleScalarNimTest, EveryKindIsExactAtAndBeyondItsEnds) {
    for (int code = 1; code <= 37; ++code) {
        const auto k = static_cast<interpolate_type>(code);
        const SimpleScalarNim s = seg(k, 2.0, 3.0, 4.0, 0.5, 1.0, 0.25, 1.0);
        EXPECT_EQ(s.eval(0), 3.0) << code;
        EXPECT_EQ(s.eval(-1), 3.0) << code;
        EXPECT_EQ(s.eval(-INF), 3.0) << code;
        EXPECT_EQ(s.eval(2.0), 7.0) << code;
        EXPECT_EQ(s.eval(5.0), 7.0) << code;
        EXPECT_EQ(s.eval(INF), 7.0) << code;
    }
    EXPECT_EQ(error_count(), 0);
}

// With infinite width and height, c / d would be NaN, so the slope is read from w: 1 + 2 * 3 = 7
// at offset 3.
TEST_F(SimpleScalarNimTest, RampOfInfiniteWidthFollowsItsSlope) {
    SimpleScalarNim ramp = seg(IT_LINEAR, INF, 1, INF, 0, 0, 2);
    EXPECT_EQ(ramp.eval(3), 7);
    // The cut turns the ramp into an ordinary finite segment: the height becomes 2 * 3 = 6, and no
    // approximation note is due because the line is unchanged.
    ramp.keep_before(3);
    EXPECT_EQ(ramp.d, 3);
    EXPECT_EQ(ramp.c, 6);
    EXPECT_TRUE(ramp.check(true));
    EXPECT_TRUE(posts().empty());
}

TEST_F(SimpleScalarNimTest, InvalidKindEvaluatesToZeroWithAnInternalError) {
    // 38 is the first code past the valid range 1 to 37. The answer is 0 even though y0 is 1, so a
    // caller cannot take it for the start value.
    const SimpleScalarNim s = seg(static_cast<interpolate_type>(38), 2, 1, 1);
    EXPECT_EQ(s.eval(1), 0.0);
    const auto lines = errors();
    // Stops the test here if the count is wrong, since the next line indexes the first element.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start of the text, which makes this a prefix
    // test that leaves the rest of the message free.
    EXPECT_EQ(lines[0].rfind("Internal Error (please report): ", 0), 0u);
}

// Comparisons such as x <= 0 or x >= d are false for NaN, so neither end catches it and the
// arithmetic carries it through. The bounce shape is included because it also has to choose among
// several pieces.
TEST_F(SimpleScalarNimTest, NanOffsetFlowsThroughWithoutReport) {
    EXPECT_TRUE(std::isnan(SimpleScalarNim(IT_LINEAR, 2, 0, 1).eval(NaN)));
    EXPECT_TRUE(std::isnan(SimpleScalarNim(IT_BOUNCE_OUT, 2, 0, 1).eval(NaN)));
    EXPECT_EQ(error_count(), 0);
}

// The bounds are the smaller and larger of the two end values, not the extremes of the curve.
// Back-out reaches 1.0876975 at mid-width while max_val() stays 1, so code that needs a true
// envelope cannot rely on them.
TEST_F(SimpleScalarNimTest, BoundsCompareOnlyTheEnds) {
    const SimpleScalarNim back_out(IT_BACK_OUT, 1, 0, 1);
    EXPECT_GT(back_out.eval(0.5), 1.0);
    EXPECT_EQ(back_out.min_val(), 0);
    EXPECT_EQ(back_out.max_val(), 1);
    const SimpleScalarNim falling(IT_LINEAR, 1, 5, -2);
    EXPECT_EQ(falling.min_val(), -2);
    EXPECT_EQ(falling.max_val(), 5);
}

TEST_F(SimpleScalarNimTest, OnePieceKindsAreListed) {
    // These are the raw numeric codes of the kinds for which is_con() holds; renumbering the
    // enumeration or adding a kind means revising this list.
    const std::vector<int> one_piece = {1,  2,  3,  8,  9,  11, 12, 13, 17, 18, 20, 21,
                                        23, 24, 26, 27, 29, 30, 33, 34, 35, 36, 37};
    // The loop runs one code past each end of the valid range, so 0 and 38 also have to answer
    // false.
    for (int code = 0; code <= 38; ++code) {
        const bool expected =
            std::find(one_piece.begin(), one_piece.end(), code) != one_piece.end();
        EXPECT_EQ(seg(static_cast<interpolate_type>(code), 1, 0, 1).is_con(), expected) << code;
    }
}

TEST_F(SimpleScalarNimTest, KeepBeforeCutsExactlyOrAnnouncesTheApproximation) {
    SimpleScalarNim linear(IT_LINEAR, 2, 0, 2);
    linear.keep_before(0.5);
    EXPECT_EQ(linear.d, 0.5);
    EXPECT_EQ(linear.c, 0.5);

    SimpleScalarNim poly = seg(IT_POLY3, 2, 0, 8, 1, 0, 0);
    // The curve is the cube of the offset, so cutting at 1 sets the height to 1. The parameters
    // apply to the offset itself and not to a fraction of the width, which is why they need no
    // change.
    poly.keep_before(1);
    EXPECT_EQ(poly.d, 1);
    EXPECT_EQ(poly.c, 1);
    EXPECT_EQ(poly.eval(0.5), 0.125); // the same curve, cut exactly
    EXPECT_TRUE(posts().empty());

    SimpleScalarNim quad(IT_QUAD_IN, 2, 0, 4);
    // An easing shape depends on the width, so shrinking it re-fits the shape to the new end: 4 *
    // (1 / 2)^2 = 1. That is announced by a note, not counted as an error.
    quad.keep_before(1);
    EXPECT_EQ(quad.d, 1);
    EXPECT_EQ(quad.c, 1);
    EXPECT_EQ(posts(), std::vector<std::string>{"Aproximate keep_before in NIM"});

    SimpleScalarNim same(IT_QUAD_IN, 2, 0, 4);
    same.keep_before(2); // already that width: no change, no note
    EXPECT_EQ(same.c, 4);
    // Still the single note left by the quad cut above.
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(error_count(), 0);
}

TEST_F(SimpleScalarNimTest, KeepAfterMovesParametersToTheNewOrigin) {
    SimpleScalarNim poly = seg(IT_POLY3, 2, 0, 8, 1, 0, 0);
    const SimpleScalarNim before = poly;
    // Moving the origin expands (x + 0.5)^3 into x^3 + 1.5x^2 + 0.75x + 0.125, which gives the new
    // v, w and y0 in turn. The end value stays 8, so the height has to shrink to 7.875.
    poly.keep_after(0.5);
    EXPECT_EQ(poly.d, 1.5);
    EXPECT_EQ(poly.v, 1.5);
    EXPECT_EQ(poly.w, 0.75);
    EXPECT_EQ(poly.y0, 0.125);
    EXPECT_EQ(poly.end_value(), 8);
    for (double x : {0.6, 1.0, 1.7, 2.0})
        EXPECT_DOUBLE_EQ(poly.eval(x - 0.5), before.eval(x));

    struct Case {
        SimpleScalarNim s;
        double x;
    } exact[] = {
        {seg(IT_PINV, 4, 1, 0.2 - 1, 1, 1), 1},
        {seg(IT_PLOG, 4, 0, std::log(5.0), 1, 1, 0), 1.5},
        {seg(IT_PEXP, 2, 0, std::exp(2.0) - 1, 1, 1, 0, 1), 0.5},
        {seg(IT_SQRT, 4, 1, 2, 1, 1, 0, 1), 2},
        {seg(IT_DSQRT, 4, 1, 1 / std::sqrt(5.0) - 1, 1, 1, 1, 1), 3},
    };
    for (const Case& c : exact) {
        // Works on a copy because keep_after modifies the segment in place and the original serves
        // as the reference.
        SimpleScalarNim cut = c.s;
        cut.keep_after(c.x);
        EXPECT_EQ(cut.kind, c.s.kind);
        EXPECT_DOUBLE_EQ(cut.d, c.s.d - c.x);
        // Both offsets stay inside what is left of each segment; the shortest remainder is 4 - 3 =
        // 1, in the last row. The comparison therefore tests the formula and not the fixed end
        // value.
        for (double t : {0.25, 0.5})
            EXPECT_NEAR(cut.eval(t), c.s.eval(c.x + t), 1e-12) << c.s;
    }
    EXPECT_TRUE(posts().empty());

    SimpleScalarNim quad(IT_QUAD_IN, 2, 0, 4);
    // Unlike keep_before, cutting the front of an easing shape gives up the shape: what remains is
    // a straight line from 4 * (1 / 2)^2 = 1 to the old end 4.
    quad.keep_after(1);
    EXPECT_EQ(quad.kind, IT_LINEAR);
    EXPECT_EQ(quad.y0, 1);
    EXPECT_EQ(quad.end_value(), 4);
    EXPECT_EQ(quad.d, 1);
    EXPECT_EQ(posts(), std::vector<std::string>{"Aproximate keep_after in NIM"});
    EXPECT_EQ(error_count(), 0);
}

TEST_F(SimpleScalarNimTest, KeepAfterKeepsARampAndRefusesNonFiniteOffsets) {
    SimpleScalarNim ramp = seg(IT_LINEAR, INF, 1, INF, 0, 0, 2);
    // Only the start moves, to 1 + 2 * 3 = 7. An infinite ramp stays infinite, so width, height
    // and slope are kept.
    ramp.keep_after(3);
    EXPECT_EQ(ramp.y0, 7);
    EXPECT_EQ(ramp.d, INF);
    EXPECT_EQ(ramp.c, INF);
    EXPECT_EQ(ramp.w, 2);

    SimpleScalarNim s(IT_LINEAR, 2, 0, 2);
    s.keep_after(1e-12); // below the tolerance
    EXPECT_EQ(s.d, 2);
    // A refused offset must leave the segment untouched, and each of the two attempts adds one
    // error.
    for (double bad : {INF, NaN}) {
        s.keep_after(bad);
        EXPECT_EQ(s.d, 2);
        EXPECT_EQ(s.y0, 0);
    }
    EXPECT_EQ(errors(), std::vector<std::string>(2, "Nim: keep after bad infinite parameter"));
    EXPECT_EQ(error_count(), 2);
}

TEST_F(SimpleScalarNimTest, SliceIsExactOnlyForLinear) {
    const SimpleScalarNim linear(IT_LINEAR, 4, 0, 8);
    // The slope is 8 / 4 = 2, so the first unit of width rises by 2. slice returns a new segment
    // and leaves its source as it was.
    const SimpleScalarNim first = linear.slice(0, 1);
    EXPECT_EQ(first.kind, IT_LINEAR);
    EXPECT_EQ(first.d, 1);
    EXPECT_EQ(first.y0, 0);
    EXPECT_EQ(first.c, 2);
    EXPECT_TRUE(posts().empty());

    const SimpleScalarNim sine(IT_SINE_IN, 4, 0, 8);
    // The slice keeps its kind and joins the original values at offsets 1 and 3 with a fresh sine
    // shape over width 2. Only the two ends are sure to match the source, hence the note.
    const SimpleScalarNim part = sine.slice(1, 3);
    EXPECT_EQ(part.kind, IT_SINE_IN);
    EXPECT_EQ(part.d, 2);
    EXPECT_EQ(part.y0, sine.eval(1));
    EXPECT_EQ(part.end_value(), sine.eval(3));
    EXPECT_EQ(posts(), std::vector<std::string>{"Aproximate slice in a sine NIM"});

    const SimpleScalarNim ramp = seg(IT_LINEAR, INF, 1, INF, 0, 0, 2);
    // An infinite upper bound is accepted on a ramp: the slice starts at 1 + 2 * 1 = 3 and has to
    // remain a valid infinite ramp.
    const SimpleScalarNim tail = ramp.slice(1, INF);
    EXPECT_EQ(tail.y0, 3);
    EXPECT_EQ(tail.w, 2);
    EXPECT_TRUE(tail.check(true));
}

// A segment whose parameters leave no curve becomes linear with its height recomputed, not copied.
// A POLY3 with only w = 2 over width 3 gets height 6, while the PEXP with alpha 0 enters with
// height 3 and leaves flat. Zero and negative widths both become 0.
TEST_F(SimpleScalarNimTest, DegenerateSegmentsSimplifyToLinear) {
    struct Case {
        SimpleScalarNim s;
        double d, c;
    } cases[] = {
        {seg(IT_POLY3, 3, 1, 0, 0, 0, 2), 3, 6},    {seg(IT_POLY3, INF, 1, 0, 0, 0, 0), INF, 0},
        {seg(IT_QUAD_IN, 0, 1, 0), 0, 0},           {seg(IT_QUAD_IN, -1, 1, 0), 0, 0},
        {seg(IT_PINV, 2, 0.5, 0, 0, 2), 2, 0},      {seg(IT_PEXP, 2, 1, 3, 1, 0, 0, 0), 2, 0},
        {seg(IT_SQRT, 2, 1, 3, 0, 1, 0, 1), 2, 0},  {seg(IT_SQRT, 2, 1, 3, 1, 1, 0, 0), 2, 0},
        {seg(IT_DSQRT, 2, 1, 3, 1, 1, 0, 1), 2, 0},
    };
    for (Case& c : cases) {
        c.s.simplify_ssn();
        EXPECT_EQ(c.s.kind, IT_LINEAR);
        EXPECT_EQ(c.s.d, c.d);
        EXPECT_EQ(c.s.c, c.c);
    }
    // A real curve with a positive width must come through with its kind intact.
    SimpleScalarNim kept = seg(IT_QUAD_IN, 2, 1, 3);
    kept.simplify_ssn();
    EXPECT_EQ(kept.kind, IT_QUAD_IN);
    // A linear segment between two infinite values is flat, not NaN.
    EXPECT_EQ(SimpleScalarNim(IT_LINEAR, 0, INF, INF).c, 0);
}

TEST_F(SimpleScalarNimTest, CheckNamesWhatIsWrong) {
    // The rows show how limits depend on context: an infinite increase is refused over a finite
    // width but accepted over width 0, and an infinite linear segment needs c and w both zero or
    // both effective. The PINV range message gives u.x + v at both ends and their product: -1 and
    // 1 give -1, a sign change that puts a pole inside the segment.
    struct Case {
        SimpleScalarNim s;
        bool ok;
        // Null marks a valid segment, for which no error may appear; otherwise the text must be
        // the only error and match in full.
        const char* message;
    } cases[] = {
        {seg(IT_LINEAR, 2, 0, 1), true, nullptr},
        {seg(static_cast<interpolate_type>(0), 2, 0, 1), false, "SimpleScalarNim of bad kind"},
        {seg(IT_LINEAR, 2, NaN, 1), false,
         "SimpleScalarNim with kind linear with bad duration or bad parameter: y0=nan d=2 c=1 "
         "u=0 v=0 w=0, alpha=1"},
        {seg(IT_LINEAR, 2, INF, -INF), false, "SimpleScalarNim: incorrect y0 / c parameters"},
        {seg(IT_QUAD_IN, 2, 0, INF), false,
         "SimpleScalarNim of quad kind with finite duration and infinite increase 4"},
        {seg(IT_QUAD_IN, 0, 0, INF), true, nullptr},
        {seg(IT_LINEAR, INF, 0, INF, 0, 0, 2), true, nullptr},
        {seg(IT_LINEAR, INF, 0, INF), false,
         "SimpleScalarNim of linear kind with infinite duration and incorrect w param 3"},
        {seg(IT_LINEAR, INF, 0, 4), false,
         "SimpleScalarNim of linear kind with infinite duration and incorrect c param 2"},
        {seg(IT_LINEAR, INF, 0, 0, 0, 0, 2), false,
         "SimpleScalarNim of linear kind with infinite duration and incorrect w param 1"},
        {seg(IT_LINEAR, INF, 0, 0), true, nullptr},
        {seg(IT_PEXP, 2, 0, 1, 1, 0, 0, 1e-12), false,
         "SimpleScalarNim of pexp kind can be simplified into constant"},
        {seg(IT_POLY3, 2, 0, 1, INF, 1, 0), false,
         "SimpleScalarNim of POLY3 kind with incorrect inf parameters"},
        {seg(IT_POLY3, 2, 0, 1, 0, 0, 1), false,
         "SimpleScalarNim of POLY3 can be simplified into a linear"},
        {seg(IT_POLY3, 2, 0, 4, 0, 1, 0), true, nullptr},
        {seg(IT_PINV, 2, 1, 1, INF, 1), false,
         "SimpleScalarNim of PINV kind with incorrect inf parameters"},
        {seg(IT_PINV, 2, 1, 1, 0, 1), false, "SimpleScalarNim of PINV kind with null u parameter"},
        {seg(IT_PINV, 2, -1, 1, 1, -1), false,
         "SimpleScalarNim of PINV kind with nullable range -1.000000 1.000000 -1.000000e+00"},
        {seg(IT_PINV, 2, 1, -0.6, 1, 1), true, nullptr},
        {seg(IT_PLOG, 2, 0, 1, 1, -1, 0), false,
         "SimpleScalarNim of PLOG kind with incorrect u, v parameters 1 -1 1"},
        {seg(IT_PLOG, 2, 0, 1, 1, 1, INF), false,
         "SimpleScalarNim of plog kind with incorrect inf parameters"},
        {seg(IT_PEXP, 2, 0, 1, 0, 0, 0, 1), false,
         "SimpleScalarNim of pexp kind with incorrect u parameter"},
        {seg(IT_PEXP, 2, 0, 1, 1, 0, 0, 1), true, nullptr},
        {seg(IT_SQRT, 2, 0, 1, 1, INF, 0, 1), false,
         "SimpleScalarNim of SQRT kind with incorrect inf parameters"},
        {seg(IT_SQRT, 2, 0, 1, 1, -1, 0, 1), false,
         "SimpleScalarNim of SQRT kind with negative range -1.000000 1.000000"},
        {seg(IT_DSQRT, 2, 0, 1, -1, 1, 1, 1), false,
         "SimpleScalarNim of DSQRT kind with negative range 1.000000 -1.000000"},
        {seg(IT_DSQRT, 2, 1, 1, 1, 1, 1, 1), true, nullptr},
    };
    for (const Case& c : cases) {
        // Without this, messages from the previous row would be counted against the current one.
        forget();
        EXPECT_EQ(c.s.check(true), c.ok) << c.s;
        if (c.message)
            EXPECT_EQ(errors(), std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(errors().empty()) << c.s;
        // A silent check stays silent except for NaN fields and bad widths.
        forget();
        // Silence changes the reporting only; the verdict has to be the same as in the loud check.
        EXPECT_EQ(c.s.check(false), c.ok);
        // The null test comes first because building a std::string from a null pointer is
        // undefined.
        const bool always_reported =
            c.message && std::string(c.message).find("bad duration") != std::string::npos;
        EXPECT_EQ(errors().size(), always_reported ? 1u : 0u) << c.s;
    }
}

TEST_F(SimpleScalarNimTest, NegativeWidthIsReportedEvenWhenSilent) {
    EXPECT_FALSE(seg(IT_LINEAR, -1, 0, 0).check(false));
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(error_count(), 1);
    forget();
    // A width this slightly negative is treated as rounding noise around 0 and accepted without an
    // error.
    EXPECT_TRUE(seg(IT_LINEAR, -1e-8, 0, 0).check(true)); // within the tolerance
    EXPECT_EQ(error_count(), 0);
}

TEST_F(SimpleScalarNimTest, PrintsEveryField) {
    // The arrow holds the width and is followed by the end value, not the increase: in the second
    // example, -1 with height 3 prints as 2.
    EXPECT_EQ(printed(SimpleScalarNim(IT_LINEAR, 2, 0, 1)),
              "SSN:linear(0 -2-> 1, u=0, v=0, w=0, alpha=1)");
    EXPECT_EQ(printed(seg(IT_PEXP, 1.5, -1, 3, 0.5, 2, 0.25, 4)),
              "SSN:pexp(-1 -1.5-> 2, u=0.5, v=2, w=0.25, alpha=4)");
    EXPECT_EQ(printed(seg(IT_QUAD_OUT, INF, 1, INF, 0, 0, 3)),
              "SSN:quad_out(1 -inf-> inf, u=0, v=0, w=3, alpha=1)");
}

} // namespace
