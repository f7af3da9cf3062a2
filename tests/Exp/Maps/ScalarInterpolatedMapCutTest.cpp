/*
 * Checks the operations that cut a map in two and join maps end to end. keep_before and keep_after
 * trim the receiver in place, while keep_suffix_return_prefix_nim leaves the part after the cut in
 * the receiver and returns the part before it. concat is the way back: it appends another map at
 * the receiver's end. The tests place the cut inside a segment, on a breakpoint, within rounding
 * distance of one, and outside the map, where the held end values must survive. They also fix
 * which bad inputs are ignored, posted as warnings or reported as errors.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>

namespace {

// Cut positions that are not finite; the three cutting operations answer them in different ways.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Writes the fields directly, so nothing is merged or checked on the way in. This allows collinear
// neighbours and jumps of width 0 to be set up as written. The caller has to supply one more
// breakpoint than segments, with gaps equal to each segment's d.
ScalarInterpolatedMap make_map(std::vector<double> bps, std::vector<SimpleScalarNim> segs) {
    ScalarInterpolatedMap m;
    m.breakpoints = std::move(bps);
    m.segments = std::move(segs);
    return m;
}

// The third argument is a width, not an end position: line(5, 1, 1, 2) covers [5, 6].
ScalarInterpolatedMap line(double x0, double y0, double d, double y1) {
    return ScalarInterpolatedMap(IT_LINEAR, x0, y0, d, y1);
}

using Bps = std::vector<double>;
using ScalarInterpolatedMapCutTest = NimTest;

TEST_F(ScalarInterpolatedMapCutTest, KeepBeforeCutsAtX) {
    ScalarInterpolatedMap m = line(0, 0, 2, 2);
    m.keep_before(0.5);
    EXPECT_EQ(m.breakpoints, (Bps{0, 0.5}));
    EXPECT_EQ(m.segments[0].end_value(), 0.5);
    EXPECT_TRUE(posts().empty());

    ScalarInterpolatedMap quad(IT_QUAD_IN, 0, 0, 2, 4);
    // Half of a quad segment is not kept exactly, so the cut is posted as approximate, though the
    // breakpoint itself is exact.
    quad.keep_before(0.5);
    EXPECT_EQ(quad.breakpoints, (Bps{0, 0.5}));
    EXPECT_EQ(posts(), std::vector<std::string>{"Aproximate keep_before in NIM"});

    ScalarInterpolatedMap before = ScalarInterpolatedMap(3.0, 0.0, 2.0);
    // A cut before the start leaves a single point at the cut, a segment of width 0 holding the
    // start value 3, so the map stays non-empty and can still be evaluated.
    before.keep_before(-1);
    EXPECT_EQ(before.breakpoints, (Bps{-1, -1}));
    ASSERT_EQ(before.segments.size(), 1u);
    EXPECT_EQ(before.segments[0].d, 0);
    EXPECT_EQ(before.apply(-1), 3);

    // A cut at or after the end removes nothing, and INF and NaN are ignored without an error,
    // unlike in keep_after.
    for (double x : {5.0, 2.0, INF, NaN}) {
        ScalarInterpolatedMap unchanged = line(0, 0, 2, 2);
        unchanged.keep_before(x);
        EXPECT_EQ(unchanged.breakpoints, (Bps{0, 2})) << x;
    }
    EXPECT_EQ(error_count(), 0);

    ScalarInterpolatedMap empty;
    empty.keep_before(1);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Internal Error: bad nim in keep_before function!!"});
}

TEST_F(ScalarInterpolatedMapCutTest, KeepAfterCutsAtX) {
    ScalarInterpolatedMap m = line(0, 0, 2, 2);
    m.keep_after(0.5);
    EXPECT_EQ(m.breakpoints, (Bps{0.5, 2}));
    EXPECT_EQ(m.segments[0].y0, 0.5);
    EXPECT_EQ(m.segments[0].end_value(), 2);

    ScalarInterpolatedMap two = make_map(
        {0, 1, 3}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 2, 1, 5)});
    two.keep_after(2);
    // The first segment goes entirely and the second is shortened: it starts at 1 + 2 * (2 - 1) =
    // 3, and its d must shrink with the gap for check to pass.
    EXPECT_EQ(two.breakpoints, (Bps{2, 3}));
    EXPECT_EQ(two.apply(2), 3);
    EXPECT_TRUE(two.check(true));

    ScalarInterpolatedMap early = line(0, 0, 2, 2);
    early.keep_after(-3);
    // The map is not stretched back to -3; its own start stays.
    EXPECT_EQ(early.breakpoints, (Bps{0, 2}));
    EXPECT_EQ(error_count(), 0);
}

// Beyond its end the map holds its end value: cutting there keeps that value, not the start
// of the last segment.
TEST_F(ScalarInterpolatedMapCutTest, KeepAfterBeyondTheEndKeepsTheEndValue) {
    // The last segment runs from 1 to 2, so a cut that took its start would read 1 at 5 instead of
    // 2. What remains is a single point of width 0 placed at the cut.
    ScalarInterpolatedMap m = make_map(
        {0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 1, 1, 2)});
    const double before = m.apply(5);
    m.keep_after(5);
    EXPECT_EQ(m.breakpoints, (Bps{5, 5}));
    ASSERT_EQ(m.segments.size(), 1u);
    EXPECT_EQ(m.segments[0].d, 0);
    EXPECT_EQ(m.apply(5), before);
    EXPECT_EQ(m.apply(5), 2);
}

TEST_F(ScalarInterpolatedMapCutTest, KeepAfterRefusesBadInput) {
    // Each of the three values gives one error and leaves the map untouched; the empty map below
    // adds the fourth.
    for (double x : {INF, -INF, NaN}) {
        ScalarInterpolatedMap m = line(0, 0, 2, 2);
        m.keep_after(x);
        EXPECT_EQ(m.breakpoints, (Bps{0, 2}));
    }
    ScalarInterpolatedMap empty;
    empty.keep_after(1);
    EXPECT_EQ(errors(),
              std::vector<std::string>(4, "Internal Error: bad nim in keep_after function!!"));
    EXPECT_EQ(error_count(), 4);
}

TEST_F(ScalarInterpolatedMapCutTest, SplitInsideASegment) {
    ScalarInterpolatedMap m = line(0, 0, 2, 2);
    const sim_t prefix = m.keep_suffix_return_prefix_nim(1);
    // The caller is the sole owner of the prefix, so changing it cannot affect the suffix left in
    // m.
    EXPECT_EQ(prefix.use_count(), 1);
    EXPECT_EQ(prefix->breakpoints, (Bps{0, 1}));
    EXPECT_EQ(prefix->segments[0].end_value(), 1);
    EXPECT_EQ(m.breakpoints, (Bps{1, 2}));
    EXPECT_EQ(m.segments[0].y0, 1);
    EXPECT_EQ(m.segments[0].end_value(), 2);
    EXPECT_TRUE(prefix->check(true));
    EXPECT_TRUE(m.check(true));
}

TEST_F(ScalarInterpolatedMapCutTest, SplitAtABreakpoint) {
    ScalarInterpolatedMap m = make_map(
        {0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 1, 1, 3)});
    const sim_t prefix = m.keep_suffix_return_prefix_nim(1);
    EXPECT_EQ(prefix->breakpoints, (Bps{0, 1}));
    EXPECT_EQ(prefix->segments[0].end_value(), 1);
    // A cut on a breakpoint falls between two segments, so neither side gets a leftover piece of
    // width 0.
    EXPECT_EQ(m.breakpoints, (Bps{1, 2}));
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_EQ(m.segments[0].end_value(), 3);
}

TEST_F(ScalarInterpolatedMapCutTest, SplitMergesCollinearPrefix) {
    ScalarInterpolatedMap m = make_map(
        {0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 1, 1, 2)});
    const sim_t prefix = m.keep_suffix_return_prefix_nim(1.5);
    // The prefix is first made of [0, 1] and [1, 1.5], both of slope 1; tidying joins them, so the
    // old breakpoint 1 disappears.
    EXPECT_EQ(prefix->breakpoints, (Bps{0, 1.5}));
    ASSERT_EQ(prefix->segments.size(), 1u);
    EXPECT_EQ(prefix->segments[0].end_value(), 1.5);
    EXPECT_EQ(m.breakpoints, (Bps{1.5, 2}));
    EXPECT_EQ(m.segments[0].y0, 1.5);
}

TEST_F(ScalarInterpolatedMapCutTest, SplitAfterTheEnd) {
    ScalarInterpolatedMap m = line(0, 0, 2, 2);
    const sim_t prefix = m.keep_suffix_return_prefix_nim(3);
    // The prefix is extended by a flat piece from 2 to 3 so that it ends exactly at the cut, and
    // the suffix becomes a point there. Without that piece a later concat would append too early.
    EXPECT_EQ(prefix->breakpoints, (Bps{0, 2, 3}));
    EXPECT_EQ(prefix->apply(2.5), 2);
    EXPECT_EQ(m.breakpoints, (Bps{3, 3}));
    EXPECT_EQ(m.apply(3), 2);
    EXPECT_EQ(m.segments[0].d, 0);
}

TEST_F(ScalarInterpolatedMapCutTest, SplitBeforeOrAtTheStart) {
    ScalarInterpolatedMap m = ScalarInterpolatedMap(4.0, 0.0, 2.0);
    const sim_t prefix = m.keep_suffix_return_prefix_nim(-1);
    EXPECT_EQ(prefix->breakpoints, (Bps{-1, -1}));
    EXPECT_EQ(prefix->apply(-1), 4);
    EXPECT_EQ(m.breakpoints, (Bps{-1, 2})); // the flat start stretched back
    EXPECT_EQ(m.segments.size(), 1u);

    ScalarInterpolatedMap rising = line(0, 0, 2, 2);
    // 1e-12 is close enough to the start to count as the start: the prefix is a mere point, and
    // the rising map keeps its breakpoint 0 instead of losing a sliver.
    const sim_t none = rising.keep_suffix_return_prefix_nim(1e-12);
    EXPECT_EQ(none->breakpoints, (Bps{1e-12, 1e-12}));
    EXPECT_EQ(rising.breakpoints, (Bps{0, 2})); // unchanged
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapCutTest, SplitRefusesBadInput) {
    ScalarInterpolatedMap m = line(0, 0, 2, 2);
    // A cut that is not finite gives a warning and an empty prefix, never a null one, and m keeps
    // its whole content. An empty receiver below is reported as an error instead.
    for (double x : {INF, NaN}) {
        const sim_t prefix = m.keep_suffix_return_prefix_nim(x);
        EXPECT_TRUE(prefix->breakpoints.empty());
        EXPECT_EQ(m.breakpoints, (Bps{0, 2}));
    }
    EXPECT_EQ(posts(), std::vector<std::string>(
                           2, "WARNING: Infinite args in keep_suffix_return_prefix_nim"));
    EXPECT_EQ(error_count(), 0);

    ScalarInterpolatedMap empty;
    const sim_t prefix = empty.keep_suffix_return_prefix_nim(1);
    EXPECT_EQ(prefix.use_count(), 1);
    EXPECT_TRUE(prefix->segments.empty());
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "Internal Error: bad nim in keep_suffix_return_prefix_nim function!!"});
}

// Splitting and joining again gives back the map; what a temporal scope does with its past
// and predicted maps at every move.
TEST_F(ScalarInterpolatedMapCutTest, SplitThenConcatRestoresTheValues) {
    const ScalarInterpolatedMap original =
        make_map({0, 1, 1, 3, 4},
                 {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 0, 1, 3),
                  SimpleScalarNim(IT_LINEAR, 2, 3, 7), SimpleScalarNim(IT_LINEAR, 1, 7, 7)});
    ASSERT_TRUE(original.check(true));
    // The cuts fall inside segments, on breakpoints, on the jump at 1 from 1 to 3, and just before
    // it. Wherever the jump ends up, it must be neither lost nor doubled after the join.
    for (double at : {0.5, 1.0, 1.0 - 1e-12, 2.0, 3.0, 3.5}) {
        ScalarInterpolatedMap suffix = original;
        const sim_t past = suffix.keep_suffix_return_prefix_nim(at);
        EXPECT_TRUE(past->check(true)) << at;
        EXPECT_TRUE(suffix.check(true)) << at;
        // concat ignores where the suffix starts and appends at the end of past, so the values
        // line up only if the prefix ends at the cut.
        past->concat(suffix);
        for (double x : {0.25, 0.75, 1.0, 1.5, 2.5, 3.0, 3.75})
            EXPECT_NEAR(past->apply(x), original.apply(x), 1e-9)
                << "split at " << at << ", x " << x;
    }
    EXPECT_EQ(error_count(), 0);
}

// A jump just after the cut point is a value of the map, kept by the tidying of the suffix.
TEST_F(ScalarInterpolatedMapCutTest, SplitJustBeforeAJumpKeepsIt) {
    ScalarInterpolatedMap m = make_map({0, 1, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1),
                                                      SimpleScalarNim(IT_LINEAR, 0, 1, 3),
                                                      SimpleScalarNim(IT_LINEAR, 1, 3, 4)});
    const sim_t prefix = m.keep_suffix_return_prefix_nim(1 - 1e-12);
    // Half-way through the last segment the value is 3 + 0.5 = 3.5. The prefix is read from the
    // left, because the cut is its very end.
    EXPECT_NEAR(m.apply(1.5), 3.5, 1e-9);
    EXPECT_NEAR(m.apply(2), 4, 1e-9);
    EXPECT_NEAR(prefix->apply_left(1 - 1e-12), 1, 1e-9);
}

TEST_F(ScalarInterpolatedMapCutTest, SplitAfterAStartingJumpLeavesAValidPrefix) {
    // The jump from 1 to 3 has width 0 and sits at the start itself, so a cut at 0 could leave a
    // prefix without any segment. The suffix must read 3 + 1 = 4 at 1.
    ScalarInterpolatedMap m = make_map(
        {0, 0, 2}, {SimpleScalarNim(IT_LINEAR, 0, 1, 3), SimpleScalarNim(IT_LINEAR, 2, 3, 5)});
    const sim_t prefix = m.keep_suffix_return_prefix_nim(0);
    EXPECT_FALSE(prefix->segments.empty());
    EXPECT_TRUE(prefix->check(true));
    EXPECT_EQ(m.apply(1), 4);
}

TEST_F(ScalarInterpolatedMapCutTest, ConcatAppendsFromTheEnd) {
    ScalarInterpolatedMap m = line(0, 0, 2, 2);
    const ScalarInterpolatedMap later = make_map(
        {10, 11, 12}, {SimpleScalarNim(IT_LINEAR, 1, 2, 2), SimpleScalarNim(IT_QUAD_IN, 1, 2, 6)});
    // The positions of the argument are shifted, 10 to 2, 11 to 3 and 12 to 4; only its widths and
    // values count.
    m.concat(later);
    EXPECT_EQ(m.breakpoints, (Bps{0, 2, 3, 4}));
    EXPECT_EQ(m.apply(2.5), 2);
    EXPECT_EQ(m.apply(4), 6);

    ScalarInterpolatedMap collinear = line(0, 0, 1, 1);
    collinear.concat(line(5, 1, 1, 2));
    EXPECT_EQ(collinear.breakpoints, (Bps{0, 2}));

    ScalarInterpolatedMap self = line(0, 0, 1, 1);
    // The argument is the receiver itself, so concat must not be upset by segments that it is
    // adding while it reads. The copy restarts at 0, which makes a jump at 1, and equal slopes
    // alone do not merge the two pieces.
    self.concat(self);
    EXPECT_EQ(self.breakpoints, (Bps{0, 1, 2}));
    EXPECT_EQ(self.apply(1.5), 0.5);

    ScalarInterpolatedMap unchanged = line(0, 0, 1, 1);
    unchanged.concat(ScalarInterpolatedMap());
    EXPECT_EQ(unchanged.breakpoints, (Bps{0, 1}));
    ScalarInterpolatedMap empty;
    // An empty receiver has no end to append to and stays empty, without an error.
    empty.concat(line(0, 0, 1, 1));
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_EQ(error_count(), 0);
}

} // namespace
