/*
 * Exercises a piecewise map held as two parallel vectors, breakpoints and segments, where n
 * segments go with n + 1 breakpoints and a repeated breakpoint marks a jump. The cases build maps
 * with the constructors, or field by field through local helpers, then grow, trim or replace them
 * and read them back through the right-sided, left-sided and index lookups. The fixture collects
 * reported errors across a test, so a case that compares messages clears them first when earlier
 * ones may remain. Validation, ordering, printing and the kept lookup are checked on the same
 * kinds of maps.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Sets the fields as given, so c is the increase over the segment and not its end value. The
// SimpleScalarNim constructor used beside it takes the end value instead: a constant 3 is
// seg(IT_LINEAR, 1, 3, 0) here but SimpleScalarNim(IT_LINEAR, 1, 3, 3) there.
SimpleScalarNim seg(interpolate_type k, double d, double y0, double c, double u = 0, double v = 0,
                    double w = 0, double alpha = 1.0) {
    return SimpleScalarNim::with_fields(k, d, y0, c, u, v, w, alpha);
}

// Stores both vectors without any validation, which is what lets the tests hold maps that check()
// must refuse, such as one with too few segments. Callers who want a valid map must supply one
// more breakpoint than segments, with each width matching the gap between its breakpoints.
ScalarInterpolatedMap make_map(std::vector<double> bps, std::vector<SimpleScalarNim> segs) {
    ScalarInterpolatedMap m;
    m.breakpoints = std::move(bps);
    m.segments = std::move(segs);
    return m;
}

// Linear 0 -> 1 over [0, 1], a zero-width jump from 1 to 3, then the constant 3 up to 2.
ScalarInterpolatedMap jump_map() {
    // The repeated breakpoint 1 frames the middle segment of width 0, so that segment has index 1
    // and the constant after it index 2.
    return make_map({0, 1, 1, 2},
                    {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 0, 1, 3),
                     SimpleScalarNim(IT_LINEAR, 1, 3, 3)});
}

std::string body(const ScalarInterpolatedMap& m) {
    std::ostringstream os;
    m.show_body(os);
    return os.str();
}

using ScalarInterpolatedMapTest = NimTest;

// The lookups differ in what they answer without breakpoints: apply() and apply_left() give 0,
// index() gives -1, while index_left() and apply_and_index() give -2, the latter with NaN as its
// value. None of them reports an error; the one message here comes from check(true).
TEST_F(ScalarInterpolatedMapTest, EmptyMapAnswersEveryLookup) {
    const ScalarInterpolatedMap m;
    EXPECT_EQ(m.apply(1), 0);
    EXPECT_EQ(m.apply_left(1), 0);
    const auto [i, v] = m.apply_and_index(1);
    EXPECT_EQ(i, -2);
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(m.index(1), -1);
    EXPECT_EQ(m.index_left(1), -2);
    EXPECT_EQ(body(m), "<< NIM in error >>");
    EXPECT_FALSE(m.is_continuous());
    EXPECT_EQ(error_count(), 0);
    EXPECT_FALSE(m.check(true));
    EXPECT_EQ(errors(), std::vector<std::string>{"ScalarInterpolatedMap with no breakpoint"});

    // A literal without breakpoint after its start: one breakpoint, no segment.
    const ScalarInterpolatedMap start_only = make_map({0}, {});
    // With a single breakpoint there is no segment to evaluate, so even a lookup exactly on that
    // breakpoint must give 0 without touching the segments.
    EXPECT_EQ(start_only.apply(0), 0);
    EXPECT_EQ(body(start_only), "<< NIM in error >>");
}

TEST_F(ScalarInterpolatedMapTest, LookupsChooseTheirSideAtAJump) {
    const ScalarInterpolatedMap m = jump_map();
    ASSERT_TRUE(m.check(true));
    // An index of -1 means before the map and 3, the number of segments, means after it. At x = 1
    // the right-sided lookup lands in segment 2 with value 3 and the left-sided one in segment 0
    // with value 1, both stepping over the zero-width segment. At x = 0 nothing lies to the left,
    // hence -1; the last breakpoint 2 still belongs to segment 2.
    struct Case {
        double x;
        double right, left;
        long index, index_left;
    } cases[] = {
        {-5, 0, 0, -1, -1}, {0, 0, 0, 0, -1}, {0.5, 0.5, 0.5, 0, 0}, {1, 3, 1, 2, 0},
        {1.5, 3, 3, 2, 2},  {2, 3, 3, 2, 2},  {7, 3, 3, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.apply(c.x), c.right) << c.x;
        EXPECT_EQ(m.apply_left(c.x), c.left) << c.x;
        EXPECT_EQ(m.index(c.x), c.index) << c.x;
        EXPECT_EQ(m.index_left(c.x), c.index_left) << c.x;
    }
    EXPECT_EQ(m.apply_and_index(1), (std::pair<int, double>{2, 3}));
    EXPECT_EQ(m.apply_and_index(-1), (std::pair<int, double>{-1, 0}));
    // Past the end this lookup gives the number of breakpoints, 4, where index() gives the number
    // of segments, 3. Code that uses either result as a subscript has to know which convention it
    // holds.
    EXPECT_EQ(m.apply_and_index(9), (std::pair<int, double>{4, 3}));
}

// An abscissa a rounding error beyond the last breakpoint still counts as inside the last segment:
// 1 + 1e-12 gives index 0, whereas 1.5 is past the end and gives 1.
TEST_F(ScalarInterpolatedMapTest, IndexAtTheLastBreakpointAllowsTheTolerance) {
    const ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 2);
    EXPECT_EQ(m.index(1), 0);
    EXPECT_EQ(m.index(1 + 1e-12), 0);
    EXPECT_EQ(m.index(1.5), 1);
    EXPECT_EQ(m.apply_and_index(1.5), (std::pair<int, double>{2, 2}));
}

// Infinite abscissae read as the nearest end of the map. NaN makes every ordered comparison false,
// so the right-sided search runs to the end and gives 2, while the left-sided one stays at the
// start and gives 0.
TEST_F(ScalarInterpolatedMapTest, NanAndInfiniteAbscissaeAreAnswered) {
    const ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 2);
    EXPECT_EQ(m.apply(INF), 2);
    EXPECT_EQ(m.apply(-INF), 0);
    EXPECT_EQ(m.apply(NaN), 2); // nothing lies above NaN
    EXPECT_EQ(m.apply_left(NaN), 0);
    EXPECT_EQ(m.index(NaN), 1);
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapTest, ConstructorsLayOutOneSegment) {
    // The arguments are value, start and width, so the breakpoints are 2 and 2 + 3 = 5.
    const ScalarInterpolatedMap constant(4.0, 2.0, 3.0);
    EXPECT_EQ(constant.breakpoints, (std::vector<double>{2, 5}));
    ASSERT_EQ(constant.segments.size(), 1u);
    EXPECT_EQ(constant.segments[0].kind, IT_LINEAR);
    EXPECT_EQ(constant.segments[0].c, 0);
    EXPECT_EQ(constant.apply(3), 4);

    const ScalarInterpolatedMap quad(IT_QUAD_IN, 0, 0, 2, 1);
    ASSERT_EQ(quad.segments.size(), 1u);
    EXPECT_EQ(quad.segments[0].kind, IT_QUAD_IN);
    EXPECT_EQ(quad.apply(1), 0.25);

    const ScalarInterpolatedMap poly(IT_POLY3, 0, 0, 2, 4, 0, 1, 0, 1);
    EXPECT_EQ(poly.segments[0].kind, IT_POLY3);
    EXPECT_EQ(poly.apply(1), 1);
    EXPECT_EQ(error_count(), 0);

    // A constructor has no return value to signal a refusal, so a negative or NaN width shows as a
    // map without breakpoints, and no error is reported. Callers have to look at the vectors or
    // run check().
    const ScalarInterpolatedMap negative(IT_LINEAR, 0, 0, -1, 1);
    EXPECT_TRUE(negative.breakpoints.empty());
    const ScalarInterpolatedMap nan_width(IT_LINEAR, 0, 0, NaN, 1);
    EXPECT_TRUE(nan_width.breakpoints.empty());
    EXPECT_EQ(error_count(), 0);

    // Unlike a bad width, a poly3 given without its parameters is refused with a report, and the
    // map is left without segments.
    const ScalarInterpolatedMap refused(IT_POLY3, 0, 0, 2, 1);
    EXPECT_TRUE(refused.segments.empty());
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    // The comparison covers the beginning and the last five characters of the message, which
    // leaves the text between them free.
    EXPECT_EQ(lines[0].rfind("Bad NIM initialization ! ça ne devrait jamais arriver. Envoyer un "
                             "mail à ",
                             0),
              0u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), " !!! ");
}

TEST_F(ScalarInterpolatedMapTest, SegmentPlacedAtAnAbscissaKeepsItsShape) {
    // A sqrt flipped by alpha = -1: the map must read the same curve as the segment.
    const SimpleScalarNim s = seg(IT_SQRT, 4, 0, -2, 1, 0, 0, -1);
    const ScalarInterpolatedMap m(s, 10);
    EXPECT_EQ(m.breakpoints, (std::vector<double>{10, 14}));
    EXPECT_EQ(m.apply(11), s.eval(1));
    EXPECT_EQ(m.apply(11), -1);
    EXPECT_TRUE(m.check(true));
}

// The reference count lives in the map object itself. Copying a handle raises it, while clone()
// gives an object with its own count of 1. The later add_last on the clone shows that the segment
// vectors are separate too.
TEST_F(ScalarInterpolatedMapTest, CopiesAndClonesStartUnshared) {
    sim_t a(new ScalarInterpolatedMap(1.0, 0.0, 1.0));
    sim_t b = a;
    EXPECT_EQ(a.use_count(), 2);
    sim_t c = a->clone();
    EXPECT_EQ(c.use_count(), 1);
    EXPECT_NE(c.get(), a.get());
    c->add_last(IT_LINEAR, 1, 5);
    EXPECT_EQ(a->segments.size(), 1u);

    ScalarInterpolatedMap copy(*a);
    // A copy made as a plain object starts at 0 although its source is held by two handles at this
    // point. Copying the source's count would leave references that nobody releases.
    EXPECT_EQ(copy.shared_count(), 0);
    EXPECT_EQ(copy.breakpoints, a->breakpoints);

    // A handle moved into itself ends empty and releases its reference.
    sim_t& self = b;
    // After the move b no longer holds the map, so a is the one handle left on it and its count
    // falls from 2 to 1.
    b = std::move(self);
    EXPECT_FALSE(b);
    EXPECT_EQ(a.use_count(), 1);
}

TEST_F(ScalarInterpolatedMapTest, AddLastMergesCollinearSegments) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    // The new piece starts at the map's end value 1 and has the same slope 1, so the last segment
    // grows to width 2 and increase 2 and the breakpoint 1 disappears. Code that counts segments
    // after an append must expect this.
    EXPECT_TRUE(m.add_last(SimpleScalarNim(IT_LINEAR, 1, 1, 2)));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 2}));
    ASSERT_EQ(m.segments.size(), 1u);
    EXPECT_EQ(m.segments[0].c, 2);

    EXPECT_TRUE(m.add_last(IT_LINEAR, 1, 2)); // flat: not collinear
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 2, 3}));
    // This overload takes width and end value; the start is the map's current end value, here 2,
    // so the append cannot create a jump.
    EXPECT_TRUE(m.add_last(IT_QUAD_IN, 1, 4));
    EXPECT_EQ(m.segments.back().kind, IT_QUAD_IN);
    EXPECT_EQ(m.segments.back().y0, 2);
    EXPECT_TRUE(m.check(true));
}

TEST_F(ScalarInterpolatedMapTest, AddLastOfZeroWidthAddsAJumpOrNothing) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    // A flat piece of width 0 at the value the map already ends with changes nothing, yet the call
    // succeeds. True therefore does not mean that a segment was added.
    EXPECT_TRUE(m.add_last(seg(IT_LINEAR, 0, 1, 0)));
    EXPECT_EQ(m.segments.size(), 1u);

    // The start 3 differs from the end value 1, so a second breakpoint is placed at 1 and the two
    // sides of it read differently.
    EXPECT_TRUE(m.add_last(seg(IT_LINEAR, 0, 3, 0)));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(m.apply(1), 3);
    EXPECT_EQ(m.apply_left(1), 1);

    // The zero-width segment at the end is replaced by the next one.
    EXPECT_TRUE(m.add_last(IT_LINEAR, 2, 5));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(m.segments.back().y0, 3);
    EXPECT_TRUE(m.check(true));
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapTest, AddLastKeepsAJumpThatStartsAtTheEndValue) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    // The start matches the end value 1, but the piece rises to 4 within its zero width. Testing
    // the start alone would drop it as the flat case above is dropped, so the end value has to be
    // looked at as well.
    EXPECT_TRUE(m.add_last(SimpleScalarNim(IT_LINEAR, 0, 1, 4)));
    EXPECT_EQ(m.apply(1), 4);
    EXPECT_EQ(m.apply(2), 4);
    EXPECT_EQ(m.apply_left(1), 1);
    EXPECT_TRUE(m.check(true));
}

// A negative or NaN width is reported and then treated as 0, so the call still succeeds. The first
// piece starts at the end value 1 and adds nothing, the second starts at 2 and adds a jump, and
// the third starts at the new end value 2 and adds nothing. That makes three reports but one new
// breakpoint.
TEST_F(ScalarInterpolatedMapTest, AddLastOfNegativeWidthGoesOnWithZero) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    EXPECT_TRUE(m.add_last(seg(IT_LINEAR, -1, 1, 0)));
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_TRUE(m.add_last(seg(IT_LINEAR, -1, 2, 0)));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 1, 1}));
    EXPECT_TRUE(m.add_last(seg(IT_LINEAR, NaN, 2, 0)));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(errors(), std::vector<std::string>(
                            3, "NIM: duration between breakpoints must be positive [nim17b]"));

    forget();
    // A width this close to 0 is taken for rounding noise and treated as 0 without a report.
    EXPECT_TRUE(m.add_last(seg(IT_LINEAR, -1e-8, 2, 0))); // within the tolerance: silent
    EXPECT_EQ(error_count(), 0);
}

// An append needs a finite end point to start from. An empty map has none, and a map whose last
// breakpoint is infinite has no abscissa left after it, so the overloads tried here return false.
TEST_F(ScalarInterpolatedMapTest, AddLastRefusesEmptyAndInfiniteMaps) {
    ScalarInterpolatedMap empty;
    EXPECT_FALSE(empty.add_last(SimpleScalarNim(IT_LINEAR, 1, 0, 1)));
    EXPECT_FALSE(empty.add_last(IT_LINEAR, 1, 1));
    EXPECT_FALSE(empty.add_last(IT_LINEAR, 1, 0, 1));
    EXPECT_FALSE(empty.add_last(0.0));
    EXPECT_TRUE(empty.segments.empty());

    ScalarInterpolatedMap tail(IT_LINEAR, 0, 0, 1, 1);
    ASSERT_TRUE(tail.add_last(0.0));
    EXPECT_FALSE(tail.add_last(SimpleScalarNim(IT_LINEAR, 1, 1, 2)));
    EXPECT_FALSE(tail.add_last(1.0));
}

TEST_F(ScalarInterpolatedMapTest, AddLastSlopeContinuesToInfinity) {
    ScalarInterpolatedMap flat(IT_LINEAR, 0, 0, 1, 1);
    // The single-argument form takes a slope and adds a segment reaching to infinity. Slope 0 is
    // stored with increase 0; it is not collinear with the rise before it, so the breakpoint 1
    // remains.
    EXPECT_TRUE(flat.add_last(0.0));
    EXPECT_EQ(flat.breakpoints, (std::vector<double>{0, 1, INF}));
    EXPECT_EQ(flat.segments.back().c, 0);
    EXPECT_EQ(flat.apply(1e9), 1);
    EXPECT_TRUE(flat.check(true));

    ScalarInterpolatedMap ramp(IT_LINEAR, 0, 0, 1, 1);
    // Slope 1 continues the existing line, so the two merge into one segment of infinite width.
    // Its increase is infinite and no longer tells the slope, which is why w holds it and
    // evaluation must read w.
    EXPECT_TRUE(ramp.add_last(1.0));
    EXPECT_EQ(ramp.breakpoints, (std::vector<double>{0, INF}));
    ASSERT_EQ(ramp.segments.size(), 1u);
    EXPECT_EQ(ramp.segments[0].c, INF);
    EXPECT_EQ(ramp.segments[0].w, 1);
    EXPECT_EQ(ramp.apply(10), 10);
    EXPECT_TRUE(ramp.check(true));

    ScalarInterpolatedMap falling(IT_LINEAR, 0, 0, 1, 1);
    EXPECT_TRUE(falling.add_last(-2.0));
    // The map stands at 1 when x = 1 and falls by 2 for each unit, so at x = 3 it gives 1 - 2 * 2
    // = -3.
    EXPECT_EQ(falling.apply(3), -3);
    EXPECT_EQ(falling.segments.back().c, INF); // the direction is carried by w
    EXPECT_TRUE(falling.check(true));

    ScalarInterpolatedMap refused(IT_LINEAR, 0, 0, 1, 1);
    // A NaN slope is reported and leaves the breakpoints as they were.
    EXPECT_FALSE(refused.add_last(NaN));
    EXPECT_EQ(refused.breakpoints, (std::vector<double>{0, 1}));
    EXPECT_EQ(error_count(), 1);
}

TEST_F(ScalarInterpolatedMapTest, AddLastSlopeAfterAJumpKeepsTheValueAfterIt) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    ASSERT_TRUE(m.add_last(SimpleScalarNim(IT_LINEAR, 0, 1, 3)));
    // The tail has to start from the value after the jump, 3, and not from the last value before
    // it, 1.
    ASSERT_TRUE(m.add_last(0.0));
    EXPECT_EQ(m.apply(1), 3);
    EXPECT_EQ(m.apply(50), 3);
    EXPECT_EQ(m.apply_left(1), 1);
    EXPECT_TRUE(m.check(true));
}

// A ramp of infinite width appended to a collinear map extends it; the result is one
// infinite segment that the map's own check accepts and that reads as a straight line.
TEST_F(ScalarInterpolatedMapTest, CollinearInfiniteRampMergesIntoAValidRamp) {
    for (double slope : {2.0, -0.5}) {
        ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, slope);
        // The appended ramp starts at x = 1 with the value the first segment ends on, which is
        // slope itself. The last argument is w, the slope; d and c are both infinite.
        ASSERT_TRUE(m.add_last(seg(IT_LINEAR, INF, slope, INF, 0, 0, slope)));
        ASSERT_EQ(m.segments.size(), 1u);
        EXPECT_EQ(m.breakpoints, (std::vector<double>{0, INF}));
        EXPECT_EQ(m.segments[0].w, slope);
        EXPECT_TRUE(std::isinf(m.segments[0].c));
        EXPECT_TRUE(m.check(true)) << m.segments[0];
        for (double x : {0.5, 1.0, 7.0, 1e6})
            EXPECT_DOUBLE_EQ(m.apply(x), slope * x);
    }
    // A flat tail merges into a flat constant.
    ScalarInterpolatedMap flat(IT_LINEAR, 0, 2, 1, 2);
    ASSERT_TRUE(flat.add_last(seg(IT_LINEAR, INF, 2, 0)));
    EXPECT_EQ(flat.segments.size(), 1u);
    EXPECT_EQ(flat.segments[0].c, 0);
    EXPECT_TRUE(flat.check(true));
    EXPECT_EQ(error_count(), 0);
}

// The beat-to-second map of a constant tempo of 120 BPM, integrated piece by piece as the
// schedulers build it: half a second per beat, one straight line to infinity.
TEST_F(ScalarInterpolatedMapTest, ConstantTempoIntegratesToAStraightLine) {
    // A point map gives add_last an end point at (0, 0) without contributing a piece, since its
    // zero-width segment is replaced by the first append. An empty map would refuse that append.
    ScalarInterpolatedMap seconds(0.0, 0.0, 0.0); // point map, replaced by the first piece
    for (int beat = 0; beat < 4; ++beat)
        ASSERT_TRUE(seconds.add_last(IT_LINEAR, 1, 0.5 * (beat + 1)));
    // Four beats end at 4 * 0.5 = 2.0, so the tail must start at exactly that value with slope 0.5
    // to be collinear and merge into the single segment asserted next.
    ASSERT_TRUE(seconds.add_last(seg(IT_LINEAR, INF, 2.0, INF, 0, 0, 0.5)));
    ASSERT_EQ(seconds.segments.size(), 1u);
    EXPECT_TRUE(seconds.check(true));
    EXPECT_TRUE(seconds.is_continuous());
    for (double beat : {0.0, 1.0, 3.5, 4.0, 10.0, 1000.0}) {
        EXPECT_DOUBLE_EQ(seconds.apply(beat), 0.5 * beat);
        EXPECT_DOUBLE_EQ(seconds.apply_left(beat), 0.5 * beat);
    }
    EXPECT_EQ(error_count(), 0);
}

// This overload takes a width and a new start value and leads from there to the map's present
// start value. When the new piece and the first segment are both flat at the same value, the first
// segment is widened, here from 1 to 3; otherwise a segment is put in front.
TEST_F(ScalarInterpolatedMapTest, AddFirstStretchesOnlyAFlatStart) {
    ScalarInterpolatedMap flat(5.0, 0.0, 1.0);
    EXPECT_TRUE(flat.add_first(IT_LINEAR, 2, 5));
    EXPECT_EQ(flat.breakpoints, (std::vector<double>{-2, 1}));
    EXPECT_EQ(flat.segments.size(), 1u);
    EXPECT_EQ(flat.segments[0].d, 3);

    ScalarInterpolatedMap rising(IT_LINEAR, 0, 0, 1, 1);
    EXPECT_TRUE(rising.add_first(IT_LINEAR, 2, 4));
    EXPECT_EQ(rising.breakpoints, (std::vector<double>{-2, 0, 1}));
    // The new piece falls from 4 at x = -2 to 0 at x = 0, which gives 2 halfway.
    EXPECT_EQ(rising.apply(-1), 2);
    // The call succeeds but adds no breakpoint, so the value 9 is not stored.
    EXPECT_TRUE(rising.add_first(IT_LINEAR, 1e-12, 9)); // narrower than the tolerance
    EXPECT_EQ(rising.breakpoints.size(), 3u);

    // A map that starts with a jump keeps it: the start value holds before it.
    ScalarInterpolatedMap jump = make_map(
        {0, 0, 1}, {SimpleScalarNim(IT_LINEAR, 0, 5, 7), SimpleScalarNim(IT_LINEAR, 1, 7, 7)});
    // The first segment starts at 5, the value asked for, but it has width 0 and rises to 7.
    // Treating it as flat would wipe out the jump.
    EXPECT_TRUE(jump.add_first(IT_LINEAR, 2, 5));
    EXPECT_EQ(jump.apply(-1), 5);
    EXPECT_EQ(jump.apply(0.5), 7);
    EXPECT_EQ(jump.breakpoints.front(), -2);

    ScalarInterpolatedMap empty;
    EXPECT_FALSE(empty.add_first(IT_LINEAR, 2, 5));
    EXPECT_FALSE(empty.add_first(IT_LINEAR, 2, 5, 6));
    EXPECT_EQ(error_count(), 0);
}

TEST_F(ScalarInterpolatedMapTest, AddFirstWithBothValuesMayJump) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 1, 1);
    // With both values given, the piece may end elsewhere than the map starts: it ends at 20 while
    // the map starts at 0. No zero-width segment is needed, and the jump shows as the difference
    // between apply_left(0) and apply(0).
    EXPECT_TRUE(m.add_first(IT_QUAD_IN, 2, 10, 20));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{-2, 0, 1}));
    EXPECT_EQ(m.apply(-2), 10);
    EXPECT_EQ(m.apply_left(0), 20);
    EXPECT_EQ(m.apply(0), 0);
    EXPECT_TRUE(m.check(true));

    // Widths that would make the breakpoints descend or reach infinity are refused.
    for (double bad : {-1.0, NaN, INF})
        EXPECT_FALSE(m.add_first(IT_LINEAR, bad, 1, 2)) << bad;
    EXPECT_FALSE(m.add_first(IT_LINEAR, INF, 1));
    EXPECT_EQ(m.breakpoints, (std::vector<double>{-2, 0, 1}));
    // Three refusals come from the loop and one from the three-argument overload; each reports
    // once and leaves the map as it was.
    EXPECT_EQ(error_count(), 4);
}

TEST_F(ScalarInterpolatedMapTest, RemoveFirstBreakpoints) {
    ScalarInterpolatedMap m = jump_map();
    m.remove_first_bp(0);
    EXPECT_EQ(m.breakpoints.size(), 4u);
    // Removing two breakpoints takes the first two segments with them, the ramp and the jump, and
    // leaves the constant on [1, 2]. Both vectors must shrink by the same number to stay in step.
    m.remove_first_bp(2);
    EXPECT_EQ(m.breakpoints, (std::vector<double>{1, 2}));
    EXPECT_EQ(m.segments.size(), 1u);
    m.remove_first_bp(5); // more than there are: refused
    EXPECT_EQ(m.segments.size(), 1u);
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(ScalarInterpolatedMapTest, CheckNamesWhatIsWrong) {
    // A null message marks a map that check() accepts. Widths are compared with the breakpoint
    // gaps under a tolerance: a difference of 5e-5 passes and one of 2e-4 is reported. Two
    // zero-width segments in a row are refused, except at the very start of the map.
    struct Case {
        ScalarInterpolatedMap m;
        const char* message;
    } cases[] = {
        {make_map({0, 1}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1)}), nullptr},
        {make_map({0, 1 + 5e-5}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1)}), nullptr},
        {make_map({0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1)}),
         "ScalarInterpolatedMap: invalid breakpoint description (1)"},
        {make_map({INF}, {}), "ScalarInterpolatedMap: invalid breakpoint description: x0 cannot be "
                              "infty"},
        {make_map({0}, {}), "ScalarInterpolatedMap: invalid breakpoint description (2)"},
        {make_map({0, 1 + 2e-4}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1)}),
         "ScalarInterpolatedMap: invalid breakpoint duration 1 and 1.0002 (-0.0002)"},
        {make_map({0, NaN, 2},
                  {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 1, 1, 1)}),
         "ScalarInterpolatedMap: invalid abscisse description"},
        {make_map({0, 1, 1, 1},
                  {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 0, 1, 2),
                   SimpleScalarNim(IT_LINEAR, 0, 2, 3)}),
         "ScalarInterpolatedMap: multiple contiguous null duration"},
        {make_map({0, 0, 0, 1},
                  {SimpleScalarNim(IT_LINEAR, 0, 0, 1), SimpleScalarNim(IT_LINEAR, 0, 1, 2),
                   SimpleScalarNim(IT_LINEAR, 1, 2, 3)}),
         nullptr}, // the first two segments are not compared
        {make_map({0, 1}, {seg(IT_QUAD_IN, 1, 0, INF)}),
         "SimpleScalarNim of quad kind with finite duration and infinite increase 4"},
    };
    for (const Case& c : cases) {
        forget();
        // The comparison with a one-element vector also requires that checking stops at the first
        // problem and reports nothing more.
        EXPECT_EQ(c.m.check(true), c.message == nullptr) << body(c.m);
        if (c.message)
            EXPECT_EQ(errors(), std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(errors().empty());
        forget();
        // The flag governs reporting, so the same map is checked again and must stay silent.
        c.m.check(false);
        EXPECT_TRUE(errors().empty());
    }
}

// check_plus() adds a condition on the first breakpoint, which may not be negative. The same map
// passes check(), so the refusal comes from that condition alone.
TEST_F(ScalarInterpolatedMapTest, CheckPlusRefusesANegativeStart) {
    const ScalarInterpolatedMap m(IT_LINEAR, -1, 0, 2, 1);
    EXPECT_TRUE(m.check(true));
    EXPECT_FALSE(m.check_plus(false));
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(m.check_plus(true));
    EXPECT_EQ(errors(), std::vector<std::string>{"ScalarInterpolatedMap: negative x !!!"});
    EXPECT_TRUE(ScalarInterpolatedMap(IT_LINEAR, 0, 0, 2, 1).check_plus(true));
}

// Both predicates compare the end of one segment with the start of the next. Continuity also looks
// inside zero-width segments: the jump map joins 1 to 1 and 3 to 3 but rises from 1 to 3 in no
// time. The second map fails to increase because it drops from 5 to 2 at a join.
TEST_F(ScalarInterpolatedMapTest, IncreasingAndContinuousLookAtTheJoins) {
    const ScalarInterpolatedMap up = jump_map();
    EXPECT_TRUE(up.is_increasing());
    EXPECT_FALSE(up.is_continuous());

    const ScalarInterpolatedMap down = make_map(
        {0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 5), SimpleScalarNim(IT_LINEAR, 1, 2, 0)});
    EXPECT_FALSE(down.is_increasing());
    // A segment that falls inside itself does not make the map non-increasing.
    const ScalarInterpolatedMap inner_fall = make_map(
        {0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 5, 0), SimpleScalarNim(IT_LINEAR, 1, 0, 1)});
    EXPECT_TRUE(inner_fall.is_increasing());
    EXPECT_TRUE(inner_fall.is_continuous());

    // A gap of 1e-12 between end and start is within the tolerance and does not count as a jump.
    const ScalarInterpolatedMap near =
        make_map({0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1),
                             SimpleScalarNim(IT_LINEAR, 1, 1 + 1e-12, 2)});
    EXPECT_TRUE(near.is_continuous());
    const ScalarInterpolatedMap starts_jumping = make_map(
        {0, 0, 1}, {SimpleScalarNim(IT_LINEAR, 0, 0, 1), SimpleScalarNim(IT_LINEAR, 1, 1, 1)});
    EXPECT_FALSE(starts_jumping.is_continuous());
}

TEST_F(ScalarInterpolatedMapTest, CompareOrdersByBreakpointsThenSegments) {
    const ScalarInterpolatedMap a(IT_LINEAR, 0, 0, 1, 1);
    EXPECT_EQ(a._compare(a), 0);
    // When the numbers of breakpoints differ, the result is their difference, 2 - 4 = -2. After
    // that come the breakpoints themselves, then kind, start value and end value of the segments.
    // Callers should rely on the sign and not on the size.
    EXPECT_EQ(a._compare(jump_map()), -2);
    EXPECT_EQ(jump_map()._compare(a), 2);
    EXPECT_EQ(a._compare(ScalarInterpolatedMap(IT_LINEAR, 0, 0, 2, 1)), -1);
    EXPECT_EQ(a._compare(ScalarInterpolatedMap(IT_LINEAR, -1, 0, 2, 1)), 1);
    // Different kinds give the difference of their numeric values, so the order of the kinds
    // follows the enumeration.
    EXPECT_EQ(a._compare(ScalarInterpolatedMap(IT_QUAD_IN, 0, 0, 1, 1)), 1 - 20);
    EXPECT_EQ(a._compare(ScalarInterpolatedMap(IT_LINEAR, 0, 0.5, 1, 1)), -1);
    EXPECT_EQ(a._compare(ScalarInterpolatedMap(IT_LINEAR, 0, 0, 1, 0.5)), 1);

    // The parameters take no part in the order.
    const ScalarInterpolatedMap p1(IT_POLY3, 0, 0, 1, 2, 1, 1, 0, 1);
    const ScalarInterpolatedMap p2(IT_POLY3, 0, 0, 1, 2, 5, 1, 0, 1);
    EXPECT_EQ(p1._compare(p2), 0);

    // A NaN equals nothing.
    const ScalarInterpolatedMap n(IT_LINEAR, NaN, 0, 1, 1);
    EXPECT_NE(n._compare(n), 0);
    // Segment counts that disagree with the breakpoints are walked only as far as both go.
    EXPECT_EQ(make_map({0, 1}, {})._compare(a), 0);
}

TEST_F(ScalarInterpolatedMapTest, PrintsInScoreSyntax) {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 0, 2, 1);
    m.add_last(IT_LINEAR, 1, 1);
    // A map without jumps prints its start point once, then width, end value and kind for each
    // segment, because the start of a segment follows from the one before.
    EXPECT_EQ(body(m), "0 0, 2 1 linear, 1 1 linear");

    // Moving the second start to 5 while the first segment ends at 1 breaks the continuity. The
    // printer must then switch to the long form, where each segment gives its own start, width,
    // end value and kind.
    m.segments[1].y0 = 5;
    m.segments[1].c = 0;
    EXPECT_EQ(body(m), "0,  0 2 1 linear,  5 1 5 linear");

    ScalarInterpolatedMap ramp(IT_QUAD_OUT, 0, 0, 1, 1);
    ramp.add_last(1.0);
    // An infinite segment has no finite end value to print, so its slope follows the kind in
    // parentheses.
    EXPECT_EQ(body(ramp), "0 0, 1 1 quad_out, inf inf linear(1)");

    const ScalarInterpolatedMap poly(IT_POLY3, 1, 0.5, 2, 4.5, 0, 1, 0, 1);
    EXPECT_EQ(body(poly), "1 0.5, 2 4.5 @type(poly3, u:0, v:1, w:0, y0:0.5)");

    // The digits follow the precision set on the stream by the caller; the printer must not impose
    // its own.
    std::ostringstream precise;
    precise.precision(3);
    ScalarInterpolatedMap(IT_LINEAR, 0, 1.0 / 3, 1, 2.0 / 3).show_body(precise);
    EXPECT_EQ(precise.str(), "0 0.333, 1 0.667 linear");
}

} // namespace

// A kept answer is the lookup's own, and no change of the map in place lets one survive.
TEST_F(ScalarInterpolatedMapTest, KeptLookupsNeverOutliveAChangeOfTheMap) {
    using Map = ScalarInterpolatedMap;
    // The two abscissae are looked up before and after the change. They are picked per case so
    // that at least one answer differs afterwards; appending, for instance, shows at 2.5, which
    // lies past the end before and inside the new segment after.
    struct Case {
        const char* what;
        double x0, x1;
        void (*change)(Map&);
    };
    const Case cases[] = {
        {"add_last", 0.5, 2.5, [](Map& m) { m.add_last(IT_LINEAR, 1.0, 10.0); }},
        {"add_first", -0.5, 0.5, [](Map& m) { m.add_first(IT_LINEAR, 1.0, -5.0); }},
        {"keep_before", 0.5, 2.5, [](Map& m) { m.keep_before(1.0); }},
        {"keep_after", 0.5, 1.5, [](Map& m) { m.keep_after(1.0); }},
        {"keep_suffix_return_prefix_nim", 0.5, 1.5,
         [](Map& m) { (void)m.keep_suffix_return_prefix_nim(1.0); }},
        {"remove_first_bp", 0.5, 1.5, [](Map& m) { m.remove_first_bp(1); }},
        {"concat", 0.5, 2.5,
         [](Map& m) {
             // The second map starts at 2, where the first one ends, so 2.5 goes from the end
             // value 2 to 3.
             m.concat(make_map({2, 3}, {SimpleScalarNim(IT_LINEAR, 1, 2, 4)}));
         }},
        {"scale_in_place", 0.5, 1.5, [](Map& m) { m.scale_in_place(2.0); }},
        {"limitor", 0.5, 1.5, [](Map& m) { m.limitor(0.0, 0.25); }},
        {"assigned", 0.5, 1.5, [](Map& m) { m = jump_map(); }},
    };
    for (const Case& c : cases) {
        Map m = make_map(
            {0, 1, 2}, {SimpleScalarNim(IT_LINEAR, 1, 0, 1), SimpleScalarNim(IT_LINEAR, 1, 1, 2)});
        const double before[] = {m.apply(c.x0), m.apply(c.x1)};
        EXPECT_EQ(m.apply_kept(c.x0), before[0]) << c.what;
        EXPECT_EQ(m.apply_kept(c.x1), before[1]) << c.what;
        // The repeated lookup of x0 comes after one of x1, so an answer kept for another abscissa
        // must not be given here.
        EXPECT_EQ(m.apply_kept(c.x0), before[0]) << c.what << ": kept";
        c.change(m);
        // The unkept lookup computes from the present vectors and serves as the reference. A
        // mutator that forgets to drop the kept answers fails here.
        for (const double x : {c.x0, c.x1})
            EXPECT_EQ(m.apply_kept(x), m.apply(x)) << c.what << " at " << x;
        // Without this condition a case whose change misses both points would pass even with stale
        // answers. Replacing the map by the jump map leaves 0.5 unchanged but turns 1.5 into 3,
        // which is enough.
        EXPECT_TRUE(m.apply(c.x0) != before[0] || m.apply(c.x1) != before[1])
            << c.what << ": the change must show at a kept point";
    }
}
