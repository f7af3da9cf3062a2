// The map-processing library, called by name through the registry: the observer's
// checks, extremes, integrals and projections, sampling, linearisation, alignment,
// simplification, filters, aggregation, concatenation, scaling and keyframe export.
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Exp/Libraries/Function_nim.h"
#include "Exp/Maps/NewInterpolatedMap.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace lt;

// What the extremes of a dimension without segments come out as: BIG for the minimum and -BIG for
// the maximum, the neutral starting points of such a search.
constexpr double BIG = std::numeric_limits<double>::max();

// A dimension through the knots (x, y), every segment of the given type, built as given
// (no merging of collinear segments).
ScalarInterpolatedMap dimension(const std::vector<std::pair<double, double>>& knots,
                                interpolate_type type = IT_LINEAR) {
    // Knots must come in increasing x. With n knots there are n breakpoints and n - 1 segments,
    // and a segment stores its width, start value and rise rather than its end points: (1, 5) to
    // (3, 9) gives width 2, start 5, rise 4.
    ScalarInterpolatedMap m;
    for (const auto& [x, y] : knots)
        m.breakpoints.push_back(x);
    // Written as j + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t j = 0; j + 1 < knots.size(); ++j)
        m.segments.push_back(
            SimpleScalarNim::with_fields(type, knots[j + 1].first - knots[j].first, knots[j].second,
                                         knots[j + 1].second - knots[j].second, 0, 0, 0, 1));
    return m;
}

Value map_of(const std::vector<ScalarInterpolatedMap>& dims) {
    auto m = std::make_shared<NewInterpolatedMap>();
    for (const ScalarInterpolatedMap& d : dims)
        m->push_back_sim(d);
    return NimValue(std::move(m));
}

Value map_of(const std::vector<std::pair<double, double>>& knots,
             interpolate_type type = IT_LINEAR) {
    // The vector type is spelled out so that the call goes to the overload above, which takes
    // whole dimensions, and not back to this one.
    return map_of(std::vector<ScalarInterpolatedMap>{dimension(knots, type)});
}

// Anything but a map yields a shared empty map, so a failed call shows up as a wrong dimension
// count and not as a crash. The reference points into the map held by the value, so that value
// must outlive it; do not keep the result for a temporary.
const NewInterpolatedMap& nim_of(const Value& v) {
    static const NewInterpolatedMap none;
    const NimValue* n = v->as<NimValue>();
    return n && n->val ? *n->val : none;
}

// An index past the last dimension gives an empty dimension, without breakpoints or segments. The
// lifetime rule of nim_of() applies here too.
const ScalarInterpolatedMap& dim(const Value& v, size_t d) {
    static const ScalarInterpolatedMap none;
    const NewInterpolatedMap& n = nim_of(v);
    return d < n.dimension() ? n.dimensions()[d] : none;
}

// The breakpoints of a dimension and its values there: the start value of each segment,
// then the end value.
struct Knots {
    std::vector<double> x;
    std::vector<double> y;
};
// Returns copies, so it can be used on the result of a call directly. Where two segments do not
// meet, y holds the value on the right: segments going 0 to 1 and then 3 to 4 give 0, 3, 4, and
// the 1 is lost. Without segments y stays empty, whatever x holds.
Knots knots(const Value& v, size_t d = 0) {
    const ScalarInterpolatedMap& m = dim(v, d);
    Knots k{m.breakpoints, {}};
    for (const SimpleScalarNim& s : m.segments)
        k.y.push_back(s.y0);
    if (!m.segments.empty()) k.y.push_back(m.end_value());
    return k;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want,
                     const std::string& what, double eps = 1e-9) {
    // The loop indexes both lists with one counter, so a size mismatch has to stop here. The
    // assertion leaves just this helper; the calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], eps) << what << " at " << i;
}

// Knots describe a map completely only when its segments are linear, which is why the kind is
// checked too. Results that keep curved segments have to be compared by other means.
void expect_knots(const Value& v, size_t d, const Knots& want, const std::string& what) {
    ASSERT_TRUE(v->is<NimValue>()) << what << " gave " << show(v);
    const Knots k = knots(v, d);
    expect_near_all(k.x, want.x, what + " (abscissae)");
    expect_near_all(k.y, want.y, what + " (values)");
    for (const SimpleScalarNim& s : dim(v, d).segments)
        EXPECT_EQ(s.kind, IT_LINEAR) << what;
}

class NimLibraryTest : public LibraryTest {
protected:
    // Returns an empty string when nothing was reported, so comparing it with an expected message
    // fails cleanly instead of reading from an empty list.
    std::string last_error() const { return errors().empty() ? "" : errors().back(); }
};

// ---- registration and the observer ----

TEST_F(NimLibraryTest, EveryFunctionIsRegisteredWithItsArity) {
    // An arity of -1 stands for a free number of arguments, which @aggregate needs since it takes
    // several maps or one tab of maps.
    const std::vector<std::pair<std::string, long>> table = {
        {"@nim2vezer", 1},
        {"@integrate0", 1},
        {"@inverse_symb", 1},
        {"@projection", 2},
        {"@aggregate", -1},
        {"@sample", 2},
        {"@linearize", 2},
        {"@align_breakpoints", 1},
        {"@simplify_radial_distance_t", 2},
        {"@simplify_radial_distance_v", 2},
        {"@simplify_lang_v", 3},
        {"@filter_median_t", 2},
        {"@window_filter", 3},
        {"@filter_min_t", 2},
        {"@filter_max_t", 2},
        {"@concat_nim", 2},
        {"@scale_x", 2},
        {"@scale_y", 2},
    };
    for (const auto& [name, arity] : table) {
        const FunctionDefinition* f = function(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->get_arity(), arity) << name;
        EXPECT_FALSE(f->is_evaluable_at_load()) << name;
    }
}

TEST_F(NimLibraryTest, TheObserverRefusesWhatIsNotAMapWithADimension) {
    // Aggregating an empty tab is a way to get a real map with zero dimensions. It passes the type
    // check, so it reaches the separate refusal for a map without content.
    const Value empty = call("@aggregate", {make_tab({})});
    ASSERT_TRUE(empty->is<NimValue>());
    EXPECT_EQ(nim_of(empty).dimension(), 0u);
    check({
        {"@integrate0", {I(1)}, Value(), 1},
        {"@sample", {empty, I(1)}, Value(), 1},
        {"@sample", {map_of({{0, 0}, {1, 1}})}, Value(), 1},
        {"@simplify_lang_v", {str("m"), I(1), I(2)}, Value(), 1},
    });
    // The messages follow the order of the table, one per row: wrong type, no dimension, wrong
    // argument count, and wrong type again with the right count.
    const std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], "Bad argument type in function call @integrate0 (expect nim, got Int) [baf4a]");
    EXPECT_EQ(e[1], "Bad nim in function call @sample [baf4x]");
    EXPECT_EQ(e[2], "@sample: bad argument numbers: 2 expected, 1 provided");
    EXPECT_EQ(e[3], "Bad argument type in function call @simplify_lang_v (expect nim, got String) "
                    "[baf4a]");
}

// ---- extremes, integrals, inverse, projection ----

TEST_F(NimLibraryTest, ExtremesCountSegmentEndsOnly) {
    const Value two = map_of({dimension({{0, 0}, {1, 2}}), dimension({{0, 3}, {2, -1}})});
    // The back-in curve dips below its start before it rises, yet the expected minimum is 0,
    // because only the values at segment ends are looked at.
    const Value back_in = map_of({{0, 0}, {1, 1}}, IT_BACK_IN);
    // The second dimension has no segments: its extremes are the neutral BIG and -BIG, and its
    // integral is 0. The first gives (1 + 4) / 2 * 1 = 2.5.
    const Value hollow = map_of({dimension({{0, 1}, {1, 4}}), ScalarInterpolatedMap()});
    // For a map of one dimension the extremes are a bare number, while the integral is still a tab
    // with one element.
    check({
        {"@min_val", {two}, make_tab({F(0.0), F(-1.0)})},
        {"@max_val", {two}, make_tab({F(2.0), F(3.0)})},
        {"@min_val", {back_in}, F(0.0)},
        {"@min_val", {hollow}, make_tab({F(1.0), F(BIG)})},
        {"@max_val", {hollow}, make_tab({F(4.0), F(-BIG)})},
        {"@integrate0", {map_of({{0, 0}, {2, 2}})}, make_tab({F(2.0)})},
        {"@integrate0", {two}, make_tab({F(1.0), F(2.0)})},
        {"@integrate0", {hollow}, make_tab({F(2.5), F(0.0)})},
    });
    EXPECT_TRUE(errors().empty());
}

TEST_F(NimLibraryTest, InverseAndProjection) {
    const Value two =
        map_of({dimension({{0, 1}, {1, 2}}), dimension({{5, 4}, {7, 8}}, IT_QUAD_IN)});
    // The inverse is the reciprocal of the value, not the map with its axes swapped. The first
    // dimension reaches 2 at x = 1, giving 0.5, and the second reaches 8 at x = 7, giving 0.125.
    const Value inverse = call("@inverse_symb", {two});
    ASSERT_EQ(nim_of(inverse).dimension(), 2u);
    EXPECT_DOUBLE_EQ(dim(inverse, 0).apply(0), 1);
    EXPECT_DOUBLE_EQ(dim(inverse, 0).apply(1), 0.5);
    EXPECT_DOUBLE_EQ(dim(inverse, 1).apply(7), 0.125);

    struct Case {
        Value k;
        long dimension; // -1: refused
        std::string error;
    };
    // The index is cut towards zero before its range is checked, so 1.9 selects dimension 1 and
    // -0.5 is accepted as 0, while the integer -1 is refused.
    const std::vector<Case> cases = {
        {F(1.9), 1, ""},
        {F(-0.5), 0, ""},
        {I(0), 0, ""},
        {I(-1), -1, "@projection: cannot project along -1th dimension"},
        {I(2), -1, "@projection: cannot project along 2th dimension"},
        {str("x"), -1, "@projection secondargument must be a numeric, got String"},
    };
    for (const Case& c : cases) {
        const size_t before = errors().size();
        const Value p = call("@projection", {two, c.k});
        if (c.dimension < 0) {
            EXPECT_TRUE(p->is<UndefValue>()) << show(c.k);
            ASSERT_EQ(errors().size(), before + 1);
            EXPECT_EQ(last_error(), c.error);
            // A refused projection has no dimension to compare, so the checks below must be
            // skipped.
            continue;
        }
        ASSERT_EQ(nim_of(p).dimension(), 1u) << show(c.k);
        const ScalarInterpolatedMap& want = nim_of(two).dimensions()[c.dimension];
        EXPECT_EQ(dim(p, 0).breakpoints, want.breakpoints);
        // The second dimension is quadratic, so this shows that a projection carries the segment
        // over as it is and does not turn it into a linear one.
        EXPECT_EQ(dim(p, 0).segments.front().kind, want.segments.front().kind);
        EXPECT_EQ(errors().size(), before);
    }
}

// ---- sampling, linearisation, alignment ----

TEST_F(NimLibraryTest, SampleCutsEachDimensionIntoEqualSteps) {
    // The count is cut to an integer and gives one step more than it says: 0 makes one step, and
    // 2.7 makes three of width 2/3. The peak at x = 1 lies between the samples and vanishes; at
    // 2/3 and 4/3 the tent has the value 4 * 2/3.
    const Value tent = map_of({{0, 0}, {1, 4}, {2, 0}});
    const double third = 2.0 / 3.0;
    expect_knots(call("@sample", {tent, I(0)}), 0, {{0, 2}, {0, 0}}, "count 0");
    expect_knots(call("@sample", {tent, F(2.7)}), 0,
                 {{0, third, 2 * third, 2}, {0, 4 * third, 4 * third, 0}}, "count 2.7");
    expect_knots(call("@sample", {map_of({{0, 0}, {4, 4}}), I(3)}), 0, {{0, 4}, {0, 4}},
                 "linear map merges its steps");
    // The domains differ in place and length, so a shared grid would show. A count of 1 gives two
    // steps in each: 1 wide in the first, 5 wide in the second, and both land on the peak.
    const Value apart =
        map_of({dimension({{0, 0}, {1, 1}, {2, 0}}), dimension({{10, 0}, {15, 5}, {20, 0}})});
    const Value s = call("@sample", {apart, I(1)});
    expect_knots(s, 0, {{0, 1, 2}, {0, 1, 0}}, "own domain 0");
    expect_knots(s, 1, {{10, 15, 20}, {0, 5, 0}}, "own domain 1");
    // Besides a negative count and a string, a count of 2 to the power 40 must be refused rather
    // than attempted, since it would ask for that many points.
    check({
        {"@sample", {tent, I(-1)}, Value(), 1},
        {"@sample", {tent, str("3")}, Value(), 1},
        {"@sample", {tent, I(1L << 40)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "@sample second argument must be positive, got -1");
    EXPECT_EQ(errors()[1], "@sample second argument must be a numeric, got String");
}

TEST_F(NimLibraryTest, LinearizeKeepsLinearBreakpointsAndSharesAbscissae) {
    // The tolerance of 5 exceeds the whole height of the zigzag, yet no breakpoint is lost: linear
    // pieces are kept as they are. The sign of the tolerance has no effect.
    const Value zigzag = map_of({{0, 0}, {1, 3}, {3, 1}});
    expect_knots(call("@linearize", {zigzag, I(5)}), 0, {{0, 1, 3}, {0, 3, 1}}, "tol 5");
    EXPECT_EQ(show(call("@linearize", {zigzag, I(-5)})), show(call("@linearize", {zigzag, I(5)})));

    // The joint domain is 0 to 10, and outside its own domain a dimension holds its nearest end
    // value. Shared abscissae that fall on a straight run do not appear in the result, such as 2
    // in the first dimension and 4 in the second.
    const Value apart = map_of({dimension({{0, 0}, {4, 4}}), dimension({{2, 1}, {10, 9}})});
    const Value l = call("@linearize", {apart, F(100.0)});
    expect_knots(l, 0, {{0, 4, 10}, {0, 4, 4}}, "first dimension holds its end");
    expect_knots(l, 1, {{0, 2, 10}, {1, 1, 9}}, "second holds its start");
    EXPECT_TRUE(errors().empty());
}

// Every knot of a linearisation lies on the map, the domain is covered, and between two
// knots the chord stays near the curve.
TEST_F(NimLibraryTest, LinearizeFollowsCurvesAndEnds) {
    const Value curve = map_of({{0, 0}, {2, 4}, {3, -1}}, IT_QUAD_IN);
    const ScalarInterpolatedMap& m = dim(curve, 0);
    for (double tol : {0.5, 0.05, 0.0}) {
        const Value l = call("@linearize", {curve, F(tol)});
        const Knots k = knots(l);
        // Three is the number of breakpoints of the curve itself, and these have to survive any
        // tolerance.
        ASSERT_GE(k.x.size(), 3u) << tol;
        EXPECT_EQ(k.x.front(), 0.0);
        EXPECT_NEAR(k.x.back(), 3.0, 1e-12);
        // The curve is continuous at its breakpoints, so comparing with apply() there is
        // unambiguous.
        for (size_t i = 0; i < k.x.size(); ++i)
            EXPECT_NEAR(k.y[i], m.apply(k.x[i]), 1e-9) << tol << " at " << k.x[i];
        // With tolerance 0 the bound below would be 0, which a chord across a curved piece cannot
        // meet, so just the knots are checked.
        if (tol == 0) continue;
        for (size_t i = 0; i + 1 < k.x.size(); ++i) {
            const double mid = (k.x[i] + k.x[i + 1]) / 2;
            // The allowance is twice the tolerance, so this checks that the chord stays near the
            // curve and does not pin the exact error measure.
            EXPECT_LE(std::fabs(dim(l, 0).apply(mid) - m.apply(mid)), 2 * tol) << tol;
        }
    }
    // A tiny tolerance that is not zero is refused, although exactly 0 was accepted in the loop
    // above.
    check({{"@linearize", {map_of({{0, 0}, {1, 1}}), F(1e-12)}, Value(), 1},
           {"@linearize", {curve, str("x")}, Value(), 1}});
    EXPECT_EQ(errors()[1], "@linearize second argument must be a numeric, got String");
}

TEST_F(NimLibraryTest, AlignBreakpointsGivesEveryDimensionTheUnion) {
    // The inner breakpoints 1 and 1.5 differ, so each dimension has to be cut inside one of its
    // quadratic segments. The values at the cuts are compared with the original curves.
    const Value m = map_of({dimension({{0, 0}, {1, 1}, {2, 4}}, IT_QUAD_IN),
                            dimension({{0, 0}, {1.5, 3}, {2, 9}}, IT_QUAD_IN)});
    const Value a = call("@align_breakpoints", {m});
    for (size_t d = 0; d < 2; ++d) {
        const Knots k = knots(a, d);
        expect_near_all(k.x, {0, 1, 1.5, 2}, "union");
        for (size_t i = 0; i < k.x.size(); ++i)
            EXPECT_NEAR(k.y[i], dim(m, d).apply(k.x[i]), 1e-12);
    }
    // The next double after 1 counts as the same breakpoint as 1. Without that, the union would
    // hold a segment of almost no width.
    const double close = std::nextafter(1.0, 2.0);
    const Value near =
        map_of({dimension({{0, 0}, {1, 5}, {2, 0}}), dimension({{0, 1}, {close, 7}, {2, 1}})});
    EXPECT_EQ(knots(call("@align_breakpoints", {near}), 1).x, (std::vector<double>{0, 1, 2}));
    // A single segment of width 0 makes a domain of one point, which has to come through
    // unchanged.
    const Value point = map_of({dimension({{3, 2}, {3, 2}})});
    expect_knots(call("@align_breakpoints", {point}), 0, {{3, 3}, {2, 2}}, "one breakpoint");
    EXPECT_TRUE(errors().empty());
}

// ---- simplification ----

TEST_F(NimLibraryTest, RadialDistanceKeepsPointsAtTheTolerance) {
    const Value wave = map_of({{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}});
    // No point is nearer than 0 to the last kept one, so tolerance 0 drops nothing.
    expect_knots(call("@simplify_radial_distance_t", {wave, I(0)}), 0,
                 {{0, 1, 2, 3, 4}, {0, 1, 0, 1, 0}}, "tol 0");
    // One or two segments come back with their knots intact however large the tolerance is, though
    // a curved segment turns linear.
    expect_knots(call("@simplify_radial_distance_t", {map_of({{0, 0}, {2, 4}}, IT_QUAD_IN), I(9)}),
                 0, {{0, 2}, {0, 4}}, "one segment");
    expect_knots(call("@simplify_radial_distance_t", {map_of({{0, 0}, {1, 5}, {2, 0}}), I(100)}), 0,
                 {{0, 1, 2}, {0, 5, 0}}, "two segments");
    // Distance is measured in the plane of x and value, from the last kept point. (3, 4) is
    // exactly 5 from the origin and stays; (4, 0) and (5, 1) are about 4.1 and 3.6 from it and go;
    // (6, 0) is again 5 away and stays. (7, 3) is nearer than that but is kept as the end.
    const Value spaced = map_of({{0, 0}, {3, 4}, {4, 0}, {5, 1}, {6, 0}, {7, 3}});
    expect_knots(call("@simplify_radial_distance_t", {spaced, I(5)}), 0,
                 {{0, 3, 6, 7}, {0, 4, 0, 3}}, "at the tolerance");

    const Value pair =
        map_of({dimension({{0, 0}, {1, 1}, {2, 0}}), dimension({{0, 5}, {1, 3}, {2, 5}})});
    // Unlike the variant above, this one does drop the middle point of a map with two segments.
    // The ends remain.
    const Value v = call("@simplify_radial_distance_v", {pair, I(100)});
    expect_knots(v, 0, {{0, 2}, {0, 0}}, "v large 0");
    expect_knots(v, 1, {{0, 2}, {5, 5}}, "v large 1");
    // Only the value counts here, and a point exactly at the tolerance is dropped: 3 differs from
    // 0 by 3 and goes, 4 differs by 4 and stays. The other variant keeps such a point.
    expect_knots(
        call("@simplify_radial_distance_v", {map_of({{0, 0}, {1, 3}, {2, 4}, {3, 0}}), I(3)}), 0,
        {{0, 2, 3}, {0, 4, 0}}, "v drops at the tolerance");
    check({{"@simplify_radial_distance_t", {wave, str("1")}, Value(), 1},
           {"@simplify_radial_distance_v", {wave, B(true)}, Value(), 1}});
    EXPECT_EQ(errors()[0],
              "@simplify_radial_distance_t second argument must be a numeric, got String");
    EXPECT_EQ(errors()[1],
              "@simplify_radial_distance_v second argument must be a numeric, got Bool");
}

TEST_F(NimLibraryTest, LangCriterionInValueSpace) {
    // The expected knots follow from taking both values at a breakpoint as one point. From (0, 0)
    // the line to (4, 5) passes about 2.3 from (3, 0.1), too far for 0.5; the line to (3, 0.1)
    // leaves the points between within 0.07, so they go and 3 stays. In the first dimension 0, 3,
    // 4 are collinear, so the knot at 3 does not appear.
    const Value m = map_of({dimension({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}),
                            dimension({{0, 0}, {1, 0.1}, {2, 0}, {3, 0.1}, {4, 5}})});
    const Value s = call("@simplify_lang_v", {m, F(0.5), I(4)});
    expect_knots(s, 0, {{0, 4}, {0, 4}}, "lang 0");
    expect_knots(s, 1, {{0, 3, 4}, {0, 0.1, 5}}, "lang 1");
    // With step 2 every pass tests one point at most.
    expect_knots(call("@simplify_lang_v", {m, F(0.5), I(2)}), 1, {{0, 2, 3, 4}, {0, 0, 0.1, 5}},
                 "step 2");
    const Value two = map_of({{0, 0}, {1, 1}});
    const Value same = call("@simplify_lang_v", {two, I(1), I(2)});
    // Equal data pointers mean that a map with nothing to simplify comes back with the same
    // storage, not as a copy.
    EXPECT_EQ(nim_of(same).dimensions().data(), nim_of(two).dimensions().data());
    check({
        {"@simplify_lang_v", {m, I(1), I(1)}, Value(), 1},
        {"@simplify_lang_v", {m, F(1e-8), I(2)}, Value(), 1},
        {"@simplify_lang_v", {m, I(1), str("2")}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "@simplify_lang_v: step must be >= 2");
    EXPECT_EQ(errors()[1], "@simplify_lang_v: tolerance to small");
    EXPECT_EQ(errors()[2], "@simplify_lang_v third argument must be a numeric, got String");
}

TEST_F(NimLibraryTest, DistanceToSegment) {
    // The segment lies on the first axis. Beyond its ends the nearest end point counts, not the
    // infinite line. The point (3, 1) is off by one in both directions from (2, 0) and the
    // expected 2 is 1 + 1, the sum of squares, where the plain length would be about 1.41. The
    // other two points give 1 either way.
    const std::vector<double> a{0, 0};
    const std::vector<double> b{2, 0};
    EXPECT_DOUBLE_EQ(distance_to_segment(a, b, {1, 1}), 1);
    EXPECT_DOUBLE_EQ(distance_to_segment(a, b, {3, 1}), 2);
    EXPECT_DOUBLE_EQ(distance_to_segment(a, b, {-1, 0}), 1);
}

// ---- aggregation, concatenation, scaling ----

TEST_F(NimLibraryTest, AggregateJoinsDimensions) {
    const Value one = map_of({{0, 0}, {1, 1}});
    const Value two = map_of({dimension({{5, 1}, {6, 2}}), dimension({{0, 3}, {9, 3}})});
    const Value same = call("@aggregate", {one});
    // A lone map argument is handed back with its storage shared, while a tab holding the same map
    // builds a new one with equal content.
    EXPECT_EQ(nim_of(same).dimensions().data(), nim_of(one).dimensions().data());
    const Value copy = call("@aggregate", {make_tab({one})});
    EXPECT_NE(nim_of(copy).dimensions().data(), nim_of(one).dimensions().data());
    expect_knots(copy, 0, knots(one), "copy");
    // Dimensions follow the order of the arguments, and within one argument their own order.
    const Value three = call("@aggregate", {one, two});
    ASSERT_EQ(nim_of(three).dimension(), 3u);
    expect_knots(three, 0, knots(one), "first");
    expect_knots(three, 1, knots(two, 0), "second");
    expect_knots(three, 2, knots(two, 1), "third");
    check({
        {"@aggregate", {}, Value(), 1},
        {"@aggregate", {I(3)}, Value(), 1},
        {"@aggregate", {make_tab({one, I(2)})}, Value(), 1},
        {"@aggregate", {one, I(3)}, Value(), 1},
    });
    // The argument number in the last message counts from 1.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Cannot @aggregate 0 nim",
                            "@aggregate: bad argument",
                            "@aggregate: bad argument expect nim as tab elements, got a Int",
                            "@aggregate: bad argument 2: expect a nim, got a Int",
                        }));
}

TEST_F(NimLibraryTest, ConcatAppendsByWidthAndFailsToUndef) {
    const Value a = map_of({{0, 0}, {2, 1}});
    const Value b = map_of({{5, 3}, {6, 4}});
    const Value c = call("@concat_nim", {a, b});
    const ScalarInterpolatedMap& m = dim(c, 0);
    // The second map is appended by its width, and its own start at 5 plays no part: 2 + (6 - 5) =
    // 3. Its values are not shifted either, so the result jumps at 2 from 1 on the left to 3 on
    // the right.
    EXPECT_EQ(m.breakpoints, (std::vector<double>{0, 2, 3}));
    EXPECT_DOUBLE_EQ(m.apply_left(2), 1);
    EXPECT_DOUBLE_EQ(m.apply(2), 3);
    EXPECT_DOUBLE_EQ(m.apply(3), 4);
    EXPECT_EQ(knots(a).x, (std::vector<double>{0, 2})); // the argument is untouched

    // With an infinite last breakpoint there is no place where a second map could begin, so this
    // one is refused as a first argument.
    ScalarInterpolatedMap endless;
    endless.breakpoints = {0, INFINITY};
    endless.segments = {SimpleScalarNim::with_fields(IT_LINEAR, INFINITY, 1, 0, 0, 0, 0, 1)};
    const Value two = map_of({dimension({{0, 0}, {1, 1}}), dimension({{0, 0}, {1, 1}})});
    check({
        {"@concat_nim", {a, two}, Value(), 1},
        {"@concat_nim", {map_of({endless}), b}, Value(), 1},
        {"@concat_nim", {a, b, a}, Value(), 1},
        {"@concat_nim", {a, str("b")}, Value(), 1},
    });
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "@concat_nim: cannot concat nim of different dimension (1 and 2)",
                            "@concat_nim: bad arguments",
                            "@concat_nim: bad argument number, 3 provided, 2 expected",
                            "@concat_nim: bad argument 2: expect a nim, got a String",
                        }));
}

TEST_F(NimLibraryTest, ScaleStretchesAbscissaeOrValues) {
    const Value m = map_of({{1, 0}, {2, 1}});
    // Abscissae are multiplied from 0 and not from the start of the map, so the domain moves as
    // well as stretches: 1 to 2 becomes 2 to 4.
    expect_knots(call("@scale_x", {m, I(2)}), 0, {{2, 4}, {0, 1}}, "scale_x");
    expect_knots(call("@scale_y", {m, F(3.0)}), 0, {{1, 2}, {0, 3}}, "scale_y");
    check({
        {"@scale_y", {m, str("k")}, Value(), 1},
        {"@scale_x", {m, str("k")}, Value(), 1},
        {"@scale_x", {I(1), I(2)}, Value(), 1},
    });
    EXPECT_EQ(
        errors()[0],
        "Bad argument type in function call @scale_y: expect a float got a String [nimscale1]");
    EXPECT_EQ(
        errors()[1],
        "Bad argument type in function call @scale_x: expect a float got a String [nimscale2]");
}

// ---- keyframe export ----

Value entry(const Value& map, const std::string& key) {
    // An absent key and a value that is not a map both give undef, so an expected Value() below
    // means that the frame has no such entry.
    const MapValue* m = map->as<MapValue>();
    if (!m) return Value();
    auto it = m->val->find(str(key));
    return it == m->val->end() ? Value() : it->second;
}

TEST_F(NimLibraryTest, KeyframesOfTheFirstDimension) {
    ScalarInterpolatedMap first = dimension({{0, 0.5}, {1.5, 2}, {4, 3}});
    // The easing of a segment is written on the frame at its end, so the cubic-out set here is
    // expected at time 4. The first frame ends no segment and has no interpolation entry.
    first.segments[1].kind = IT_CUBIC_OUT;
    // The second dimension has four knots against three in the first, so the frame count shows
    // that it is left out.
    const Value m = map_of({first, dimension({{0, 0}, {9, 9}, {10, 1}, {11, 2}})});
    const Value k = call("@nim2vezer", {m});
    const Value frames = entry(k, "keyframes");
    ASSERT_TRUE(frames->is<TabValue>()) << show(k);
    EXPECT_EQ(entries(k).size(), 1u);
    ASSERT_EQ(elements(frames).size(), 3u);
    struct Frame {
        Value time;
        Value value;
        Value easing;
    };
    // Times are cut to integers, so the knot at 1.5 is expected at 1, while the values of the
    // later frames stay floats.
    const std::vector<Frame> want = {
        {I(0), I(0), Value()},
        {I(1), F(2.0), str("linear")},
        {I(4), F(3.0), str("cubic-out")},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        const Value f = elements(frames)[i];
        EXPECT_TRUE(same(entry(f, "time"), want[i].time)) << i;
        EXPECT_TRUE(same(entry(f, "value"), want[i].value)) << i;
        EXPECT_TRUE(same(entry(f, "interpolation"), want[i].easing)) << i;
    }
    EXPECT_TRUE(errors().empty());

    // A start of -2.7 tells cutting towards zero, which gives -2, from rounding down, which would
    // give -3. The poly3 segment has no easing name of its own: it is exported as linear, with one
    // report.
    ScalarInterpolatedMap odd = dimension({{-2.7, 1}, {1, 2}});
    odd.segments[0].kind = IT_POLY3;
    const Value o = call("@nim2vezer", {map_of({odd})});
    const Value of = entry(o, "keyframes");
    ASSERT_EQ(elements(of).size(), 2u);
    EXPECT_TRUE(same(entry(elements(of)[0], "time"), I(-2)));
    EXPECT_TRUE(same(entry(elements(of)[1], "interpolation"), str("linear")));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"@nim2vezer: interpolation type poly3 is not handled"}));
}

TEST_F(NimLibraryTest, EasingNames) {
    const std::vector<std::pair<interpolate_type, std::string>> table = {
        {IT_LINEAR, "linear"},
        {IT_BACK_IN_OUT, "back-in-out"},
        {IT_BOUNCE_OUT, "bounce-out"},
        {IT_CIRC_IN, "circular-in"},
        {IT_ELASTIC_IN_OUT, "elastic-in-out"},
        {IT_EXP_OUT, "exponential-out"},
        {IT_QUAD_IN, "quadratic-in"},
        {IT_QUART_OUT, "quartic-out"},
        {IT_QUINT_IN_OUT, "quintic-in-out"},
        {IT_SINE_IN_OUT, "sine-in-out"},
    };
    for (const auto& [type, name] : table)
        EXPECT_EQ(interpolation_type2vezer(type), name);
    EXPECT_TRUE(errors().empty());
    // A type without a name falls back to "linear" and reports it. This comes after the check for
    // an empty error list, which it would break.
    EXPECT_EQ(interpolation_type2vezer(IT_DSQRT), "linear");
    EXPECT_EQ(errors().size(), 1u);
}

// ---- filters ----

// Values at the breakpoints 0 .. 6 of a filtered map.
std::vector<double> at_breakpoints(const Value& v) {
    // The map is evaluated instead of its knots being read, so the result always has seven values,
    // even where a filter leaves a flat run that needs fewer knots.
    std::vector<double> ys;
    for (int x = 0; x <= 6; ++x)
        ys.push_back(dim(v, 0).apply(x));
    return ys;
}

TEST_F(NimLibraryTest, SlidingWindowFilters) {
    const Value m = map_of({{0, 5}, {1, 1}, {2, 9}, {3, 2}, {4, 8}, {5, 3}, {6, 7}});
    struct Case {
        std::string function;
        std::vector<Value> more;
        std::vector<double> want;
    };
    // A size of 1 means one neighbour on each side. At 1 the median of 5, 1, 9 is 5, and at 2 that
    // of 1, 9, 2 is 2; sizes 0 and -1 act as 1, and 2.9 as 2. Values near the ends are left as
    // they were, and so is the whole map when the window does not fit. For minimum and maximum, 0
    // really is a window of one point. The halves average the two following values: (9 + 2) / 2 =
    // 5.5 at 1.
    const std::vector<Case> cases = {
        {"@filter_median_t", {I(1)}, {5, 5, 2, 8, 3, 3, 7}},
        {"@filter_median_t", {I(0)}, {5, 5, 2, 8, 3, 3, 7}},
        {"@filter_median_t", {I(-1)}, {5, 5, 2, 8, 3, 3, 7}},
        {"@filter_median_t", {F(2.9)}, {5, 1, 5, 3, 8, 3, 7}},
        {"@filter_median_t", {I(1L << 40)}, {5, 1, 9, 2, 8, 3, 7}},
        {"@filter_min_t", {I(1)}, {5, 1, 1, 2, 2, 3, 7}},
        {"@filter_max_t", {I(1)}, {5, 9, 9, 9, 8, 3, 7}},
        {"@filter_min_t", {I(0)}, {5, 1, 9, 2, 8, 3, 7}},
        {"@window_filter", {make_tab({I(0), I(1), I(0)}), I(1)}, {5, 9, 2, 8, 8, 3, 7}},
        {"@window_filter", {make_tab({F(0.5), F(0.5)}), I(0)}, {5, 5.5, 5, 5.5, 8, 3, 7}},
        {"@window_filter",
         {make_tab({I(1), I(1), I(1), I(1), I(1), I(1), I(1)}), I(0)},
         {5, 1, 9, 2, 8, 3, 7}},
    };
    for (const Case& c : cases) {
        std::vector<Value> args{m};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Value f = call(c.function, args);
        ASSERT_TRUE(f->is<NimValue>()) << c.function;
        expect_near_all(at_breakpoints(f), c.want, c.function + " " + show(c.more.front()));
        for (const SimpleScalarNim& s : dim(f, 0).segments)
            EXPECT_EQ(s.kind, IT_LINEAR);
    }
    EXPECT_TRUE(errors().empty());
    // With a single segment there is no inner value to filter, but the quadratic piece still turns
    // into a linear one.
    expect_knots(call("@filter_median_t", {map_of({{0, 0}, {2, 4}}, IT_QUAD_IN), I(1)}), 0,
                 {{0, 2}, {0, 4}}, "one segment");
}

TEST_F(NimLibraryTest, FilterArgumentErrors) {
    const Value m = map_of({{0, 5}, {1, 1}, {2, 9}});
    // A negative size is an error for the minimum, though the median accepts it. For the window
    // filter the last argument has to index a coefficient: with three of them 3 is out of range,
    // and with none no index is valid, hence the same message twice.
    check({
        {"@filter_min_t", {m, I(-1)}, Value(), 1},
        {"@filter_max_t", {m, str("w")}, Value(), 1},
        {"@filter_median_t", {m, str("w")}, Value(), 1},
        {"@window_filter", {m, make_tab({I(1), I(1), I(1)}), I(3)}, Value(), 1},
        {"@window_filter", {m, make_tab({}), I(0)}, Value(), 1},
        {"@window_filter", {m, make_tab({I(1), str("x")}), I(0)}, Value(), 1},
        {"@window_filter", {m, I(1), I(0)}, Value(), 1},
        {"@window_filter", {m, make_tab({I(1)}), str("c")}, Value(), 1},
    });
    // The messages of the window filter carry the name @window_filter_t although it is called as
    // @window_filter, so the strings must keep that spelling.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "@filter_min_t: sliding windows size must be positive, got -1",
                            "@filter_max_t: second argument must be a numeric, got String",
                            "@filter_median_t second argument must be a numeric, got String",
                            "@window_filter_t incorrect argument",
                            "@window_filter_t incorrect argument",
                            "@window_filter_t coefficient must be numeric, got String",
                            "@window_filter_t second argument must be a tab, got Int",
                            "@window_filter_t third argument must be numeric, got String",
                        }));
}

} // namespace
