/*
 * Holds a function of one variable as segments laid end to end: segment i runs from breakpoints[i]
 * to breakpoints[i + 1], so there is one more breakpoint than segments. A lookup searches the
 * ascending breakpoints by halving, then evaluates the segment found at the offset from its left
 * breakpoint; outside the map the first or last value holds, except after an endless ramp. An init
 * lays the first segment and must come before add_first or add_last, which refuse an empty map.
 * apply_keeping remembers a linear segment in the kept fields, so the methods that change the
 * segments call drop_kept() first.
 */
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Base/Error.h"
#include "Base/Prefetch.h"
#include "Base/TextUtils.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A segment without width or height at the value y, with a neutral alpha of 1. The infinite tail
// starts from it and then sets width, slope and height.
SimpleScalarNim flat_point(double y) {
    return SimpleScalarNim::with_fields(IT_LINEAR, 0.0, y, 0.0, 0.0, 0.0, 0.0, 1.0);
}

} // namespace

// Construction and copies

ScalarInterpolatedMap::ScalarInterpolatedMap(double y, double x0, double d) {
    // The same value at both ends gives a constant map; with d = 0 it is a single point that the
    // first add_last replaces.
    init(IT_LINEAR, x0, y, d, y);
}

ScalarInterpolatedMap::ScalarInterpolatedMap(interpolate_type k, double x0, double y0, double d,
                                             double y1) {
    init(k, x0, y0, d, y1);
}

ScalarInterpolatedMap::ScalarInterpolatedMap(interpolate_type k, double x0, double y0, double d,
                                             double y1, double u, double v, double w,
                                             double alpha) {
    init(k, x0, y0, d, y1, u, v, w, alpha);
}

ScalarInterpolatedMap::ScalarInterpolatedMap(const SimpleScalarNim& s, double x0) {
    init(x0, s);
}

// Only the two lists are copied. The base is built afresh, and the copy does not take over the
// segment that the source has kept.
ScalarInterpolatedMap::ScalarInterpolatedMap(const ScalarInterpolatedMap& o)
    : SharedObject<ScalarInterpolatedMap>(), breakpoints(o.breakpoints), segments(o.segments) {}

ScalarInterpolatedMap::ScalarInterpolatedMap(ScalarInterpolatedMap&& o) noexcept
    : SharedObject<ScalarInterpolatedMap>(), breakpoints(std::move(o.breakpoints)),
      segments(std::move(o.segments)) {}

ScalarInterpolatedMap& ScalarInterpolatedMap::operator=(const ScalarInterpolatedMap& o) {
    drop_kept();
    breakpoints = o.breakpoints;
    segments = o.segments;
    return *this;
}

// The kept segment is dropped on both sides: this map is about to get other segments, and `o` is
// about to lose its own.
ScalarInterpolatedMap& ScalarInterpolatedMap::operator=(ScalarInterpolatedMap&& o) noexcept {
    drop_kept();
    o.drop_kept();
    breakpoints = std::move(o.breakpoints);
    segments = std::move(o.segments);
    return *this;
}

// Expects an empty map, because it appends: a second call would give four breakpoints for two
// segments, which check() refuses. A refused width or kind adds nothing, so a fresh map stays
// empty and its lookups return 0.
void ScalarInterpolatedMap::init(interpolate_type k, double x0, double y0, double d, double y1) {
    drop_kept();
    // A NaN width is refused with the negative ones: it would make every later search wrong.
    if (!(d >= 0)) return;
    if (k >= IT_POLY3) {
        // The parameterised kinds need their parameters: the other form of init.
        CORVALA_ERROR("Bad NIM initialization ! ça ne devrait jamais arriver. Envoyer un mail à "
                      "%s !!! ",
                      NIM_MAINTAINERS_CONTACT);
        return;
    }
    // Both ends at once: a fresh map then takes its room in one allocation, not two.
    breakpoints.insert(breakpoints.end(), {x0, x0 + d});
    segments.emplace_back(k, d, y0, y1);
}

// The form for kinds with parameters. It takes an end value, as the other form does, but the
// segment stores a height, hence nim_height. simplify_ssn works on the local segment before it is
// stored, so the map holds the simplified one.
void ScalarInterpolatedMap::init(interpolate_type k, double x0, double y0, double d, double y1,
                                 double u, double v, double w, double alpha) {
    drop_kept();
    if (!(d >= 0)) return;
    breakpoints.insert(breakpoints.end(), {x0, x0 + d});
    SimpleScalarNim s =
        SimpleScalarNim::with_fields(k, d, y0, nim_height(k, y0, y1), u, v, w, alpha);
    s.simplify_ssn();
    segments.push_back(s);
}

// A segment stores its height while init expects an end value, so y0 + c is passed: y0 = 3 and c =
// -1 give an end of 2.
void ScalarInterpolatedMap::init(double x0, const SimpleScalarNim& s) {
    // alpha is carried over: pexp, sqrt and dsqrt segments scale (or flip) by it.
    init(s.kind, x0, s.y0, s.d, s.y0 + s.c, s.u, s.v, s.w, s.alpha);
}

sim_t ScalarInterpolatedMap::clone() const {
    return sim_t(new ScalarInterpolatedMap(*this));
}

// Starts a map that will be built step by step: breakpoints {x, x} around one segment of zero
// width. The first add_last replaces that placeholder, so `segments` counts the real segments to
// come, not one more.
sim_t ScalarInterpolatedMap::point_map(double y, double x, size_t segments) {
    sim_t r(new ScalarInterpolatedMap(y, x, 0));
    r->reserve(segments);
    return r;
}

// There is one breakpoint more than there are segments.
void ScalarInterpolatedMap::reserve(size_t count) {
    segments.reserve(count);
    breakpoints.reserve(count + 1);
}

// Lookups

size_t ScalarInterpolatedMap::upper_position(double x) const {
    const double* b = breakpoints.data();
    size_t first = 0;
    size_t count = breakpoints.size();
    while (count > 0) {
        const size_t half = count / 2;
        if (!(x < b[first + half])) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Counts the breakpoints strictly before x. For {0, 1, 1, 3} and x = 1 it gives 1, so the caller
// picks segment 0, the one before the jump. A NaN gives 0 here, where upper_position gives the
// size.
size_t ScalarInterpolatedMap::lower_position(double x) const {
    const double* b = breakpoints.data();
    size_t first = 0;
    size_t count = breakpoints.size();
    while (count > 0) {
        const size_t half = count / 2;
        if (b[first + half] < x) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

namespace {

// The segment's value at the offset x. The schedulers' time maps are linear and read at
// every wake-up: inside a linear segment the value is taken here, without the call, by the
// very formula the segment's own evaluation uses, so the results are the same bits.
inline double segment_value(const SimpleScalarNim& s, double x) {
    // Written with negations so that a NaN offset, like one at either end of the segment, goes to
    // eval().
    if (s.kind != IT_LINEAR || !(x > 0) || !(x < s.d)) return s.eval(x);
    // With an infinite width, c / d would be 0 or NaN, so the slope is read from w instead.
    return std::isinf(s.d) ? s.y0 + x * s.w : s.y0 + x * s.c / s.d;
}

} // namespace

// At a jump this gives the value after it. An x before the first breakpoint gives the first start
// value; one at or past the last breakpoint gives the last end value. An empty map reads as 0.
double ScalarInterpolatedMap::apply(double x) const {
    if (segments.empty()) return 0.0;
    const size_t p = upper_position(x);
    if (p == 0) return segments.front().y0;
    const size_t i = p - 1;
    if (p < breakpoints.size() && i < segments.size())
        return segment_value(segments[i], x - breakpoints[i]);
    const SimpleScalarNim& last = segments.back();
    // A ramp of infinite height goes on with its slope w; y0 + c would answer infinity for a
    // finite x.
    if (last.kind == IT_LINEAR && std::isinf(last.c) && std::isfinite(x))
        return last.y0 + (x - breakpoints.back()) * last.w;
    return last.y0 + last.c;
}

// Returns what apply() returns, and also copies the linear segment it used into the kept fields.
// Other kinds and constant ends store nothing and leave an earlier kept segment in place, which
// stays valid until the map changes.
double ScalarInterpolatedMap::apply_keeping(double x) const {
    if (segments.empty()) return 0.0;
    const size_t p = upper_position(x);
    if (p == 0) return segments.front().y0;
    const size_t i = p - 1;
    if (p < breakpoints.size() && i < segments.size()) {
        const SimpleScalarNim& s = segments[i];
        const double off = x - breakpoints[i];
        // Where segment_value takes the linear formula, every abscissa strictly between the
        // two breakpoints (and inside the width) takes it too, from this segment.
        if (s.kind == IT_LINEAR && off > 0 && off < s.d && std::isfinite(breakpoints[i])) {
            const bool endless = std::isinf(s.d);
            kept_lo_ = breakpoints[i];
            kept_hi_ = breakpoints[p];
            kept_y0_ = s.y0;
            // The factor that segment_value multiplies the offset by: the slope for an endless
            // segment, the height for a bounded one, where the width then divides. kept_ records
            // which of the two formulas applies.
            kept_rise_ = endless ? s.w : s.c;
            kept_width_ = s.d;
            kept_ = endless ? Kept::endless : Kept::bounded;
        }
        return segment_value(s, off);
    }
    const SimpleScalarNim& last = segments.back();
    if (last.kind == IT_LINEAR && std::isinf(last.c) && std::isfinite(x)) {
        // Only when x lies at or past the last breakpoint does the range from there to infinity
        // describe it, so only then is the ramp kept.
        if (p == breakpoints.size()) {
            kept_lo_ = breakpoints.back();
            kept_hi_ = std::numeric_limits<double>::infinity();
            kept_y0_ = last.y0;
            kept_rise_ = last.w;
            kept_width_ = std::numeric_limits<double>::infinity();
            kept_ = Kept::endless;
        }
        return last.y0 + (x - breakpoints.back()) * last.w;
    }
    return last.y0 + last.c;
}

// Changes no state and no result: it only asks for the start of both lists ahead of a lookup. An
// empty list has no data to ask for.
void ScalarInterpolatedMap::warm() const {
    if (!breakpoints.empty()) prefetch_line(breakpoints.data());
    if (!segments.empty()) prefetch_line(segments.data());
}

// The limit from the left. Where the map jumps from 2 to 5 at x = 1, apply(1) gives 5 and this
// gives 2. At the first breakpoint itself it gives the first start value.
double ScalarInterpolatedMap::apply_left(double x) const {
    if (segments.empty()) return 0.0;
    const size_t p = lower_position(x);
    if (p == 0) return segments.front().y0;
    const size_t i = p - 1;
    if (p < breakpoints.size() && i < segments.size()) return segments[i].eval(x - breakpoints[i]);
    return segments.back().end_value();
}

// The index tells where x fell: -2 with a NaN value for an empty map, -1 before the first
// breakpoint, the segment's position inside, and the segment count plus 1 at or past the last
// breakpoint. With three segments that last case reads 4, whereas index() gives 3 past the end.
std::pair<int, double> ScalarInterpolatedMap::apply_and_index(double x) const {
    if (segments.empty()) return {-2, std::nan("")};
    const size_t p = upper_position(x);
    const std::pair<int, double> past_end{static_cast<int>(segments.size() + 1),
                                          segments.back().end_value()};
    if (p >= breakpoints.size()) return past_end;
    if (p == 0) return {-1, segments.front().y0};
    const size_t i = p - 1;
    if (i >= segments.size()) return past_end;
    return {static_cast<int>(i), segments[i].eval(x - breakpoints[i])};
}

// For breakpoints {0, 1, 3}, x = 1 gives 1 and x = 4 gives 2, the segment count. An x equal to the
// last breakpoint, within the tolerance of nim_equal, still belongs to the last segment, so x = 3
// gives 1.
long ScalarInterpolatedMap::index(double x) const {
    if (segments.empty() || breakpoints.empty()) return -1;
    const size_t p = upper_position(x);
    const long n = static_cast<long>(segments.size());
    if (p == 0) return -1;
    if (p < breakpoints.size()) return static_cast<long>(p - 1);
    return nim_equal(x, breakpoints.back()) ? n - 1 : n;
}

// As index(), but a breakpoint belongs to the segment that ends there: for {0, 1, 3}, x = 1 gives
// 0, x = 3 gives 1 and x = 0 gives -1. An empty map gives -2, where index() gives -1.
long ScalarInterpolatedMap::index_left(double x) const {
    if (segments.empty()) return -2;
    if (breakpoints.empty()) return -1;
    const size_t p = lower_position(x);
    if (p == 0) return -1;
    if (p >= breakpoints.size()) return static_cast<long>(segments.size());
    return static_cast<long>(p - 1);
}

// Growth

bool ScalarInterpolatedMap::add_first(interpolate_type k, double d, double y0) {
    drop_kept();
    if (segments.empty()) return false;
    if (std::isnan(d) || std::isinf(d)) {
        CORVALA_ERROR("NIM: duration before the first breakpoint must be finite [add_first]");
        return false;
    }
    if (d < NIM_EPS) return true;
    SimpleScalarNim& first = segments.front();
    // Only a flat start stretches backwards: a zero-width jump stretched would become a ramp
    // and change the values before it.
    const bool flat_start =
        std::fabs(first.c) < NIM_EPS && (first.d < NIM_EPS || first.kind == IT_LINEAR);
    if (k == IT_LINEAR && nim_equal(y0, first.y0) && flat_start) {
        breakpoints[0] -= d;
        // Computed from the breakpoints rather than by adding d, so the width agrees with the
        // rounded abscissae. A flat segment over {0, 2} stretched by 1 becomes {-1, 2} with a
        // width of 3.
        first.d = breakpoints[1] - breakpoints[0];
        return true;
    }
    // Copied out before the insertion below, which moves the segments and makes the reference
    // `first` invalid.
    const double old_start = first.y0;
    breakpoints.insert(breakpoints.begin(), breakpoints.front() - d);
    segments.insert(segments.begin(), SimpleScalarNim(k, d, y0, old_start));
    return true;
}

// Here the caller chooses the end value too, so the new segment need not meet the old first value,
// and a zero width is accepted, which allows a jump in front.
bool ScalarInterpolatedMap::add_first(interpolate_type k, double d, double y0, double y1) {
    drop_kept();
    if (segments.empty()) return false;
    // Descending or infinite breakpoints would break every search of the map.
    if (std::isnan(d) || d < -1e-7) {
        CORVALA_ERROR("NIM: duration between breakpoints must be positive [nim17b]");
        return false;
    }
    if (std::isinf(d)) {
        CORVALA_ERROR("NIM: duration before the first breakpoint must be finite [add_first]");
        return false;
    }
    // A width from -1e-7 up to 0 counts as zero, which keeps the breakpoints ascending.
    if (d < 0) d = 0;
    breakpoints.insert(breakpoints.begin(), breakpoints.front() - d);
    segments.insert(segments.begin(), SimpleScalarNim(k, d, y0, y1));
    return true;
}

// Appends a segment, merging it when it brings nothing new, so the segment count need not grow on
// success. It fails on an empty map and after an infinite breakpoint, since nothing can follow
// that.
bool ScalarInterpolatedMap::add_last(const SimpleScalarNim& s) {
    drop_kept();
    if (segments.empty() || std::isinf(breakpoints.back())) return false;

    double width = s.d;
    if (width < -1e-7 || std::isnan(width)) {
        CORVALA_ERROR("NIM: duration between breakpoints must be positive [nim17b]");
        // Unlike add_first, a negative or NaN width is reported but not refused: the segment goes
        // on as a point or a jump.
        width = 0;
    } else if (width < 0) {
        width = 0;
    }
    SimpleScalarNim placed = s;
    placed.d = width;

    const size_t n = segments.size();
    SimpleScalarNim& last = segments.back();
    if (std::fabs(last.d) < NIM_EPS) {
        // A placeholder or a jump at the end: the new segment takes its place.
        last = placed;
        // The segment count stays the same and only the end moves: a point map over {0, 0} given a
        // segment of width 2 becomes {0, 2}, still with one segment.
        breakpoints[n] = breakpoints[n - 1] + width;
        return true;
    }
    // From here s is read through its copy: s may be the last segment itself.
    if (std::fabs(width) < NIM_EPS) {
        // A point at the end value adds nothing; a jump, even from the end value, is kept.
        if (nim_equal(placed.y0, last.end_value()) && std::fabs(placed.c) < NIM_EPS) return true;
        // Kept as a segment of its own, so that lookups from the left and from the right can give
        // different values at this abscissa.
        breakpoints.push_back(breakpoints.back() + width);
        segments.push_back(placed);
        return true;
    }
    if (placed.kind == IT_LINEAR && last.kind == IT_LINEAR &&
        nim_equal(placed.y0, last.end_value())) {
        // The height divided by an infinite width says nothing about the slope, so w is used. The
        // division by last.d below is sound because a last segment without width was replaced
        // above and an endless one was refused at the top.
        const double slope = std::isinf(width) ? placed.w : placed.c / width;
        if (nim_equal(slope, last.c / last.d)) {
            // Collinear: extend the last segment so that maps built step by step stay short.
            breakpoints.back() += width;
            last.d += width;
            if (std::isinf(width)) {
                // An infinite segment is a constant tail or a ramp whose height is infinite;
                // a zero height with a slope would fail the segment check and read as a
                // constant beyond the map.
                last.w = slope;
                last.c = slope == 0 ? 0.0 : (std::isinf(placed.c) ? placed.c : INFINITY);
            } else {
                // Rebuilt from the slope so that height and width agree: 0 to 2 over 1, followed
                // by 2 to 6 over 2, becomes one segment of width 3 and height 6.
                last.c = last.d * slope;
            }
            return true;
        }
    }
    breakpoints.push_back(breakpoints.back() + width);
    segments.push_back(placed);
    return true;
}

// Starts at the present end value, so the new segment joins on without a jump.
bool ScalarInterpolatedMap::add_last(interpolate_type k, double d, double y1) {
    if (segments.empty()) return false;
    return add_last(k, d, segments.back().end_value(), y1);
}

// Takes its own start value; when it differs from the present end value, the map becomes
// discontinuous at the join.
bool ScalarInterpolatedMap::add_last(interpolate_type k, double d, double y0, double y1) {
    if (segments.empty() || std::isinf(breakpoints.back())) return false;
    return add_last(SimpleScalarNim(k, d, y0, y1));
}

// Ends the map with an infinite linear tail of the given slope. A map that already has one is
// refused, and afterwards add_last refuses to append.
bool ScalarInterpolatedMap::add_last(double slope) {
    drop_kept();
    if (segments.empty() || std::isinf(segments.back().d)) return false;
    if (std::isnan(slope)) {
        CORVALA_ERROR("NIM: the slope of an infinite tail must be a number");
        return false;
    }
    SimpleScalarNim& last = segments.back();
    if (last.d < NIM_EPS) {
        // A point or a jump at the end becomes the tail, from the value after the jump so
        // that the map keeps its value at its last breakpoint.
        last.y0 = last.end_value();
        last.kind = IT_LINEAR;
        breakpoints.back() = INFINITY;
    } else if (last.kind == IT_LINEAR && nim_equal(last.c / last.d, slope)) {
        last.kind = IT_LINEAR;
        breakpoints.back() = INFINITY;
    } else {
        // The end value is read before the insertion, which may move the segments. After it `last`
        // must not be used, hence the new reference `tail` below.
        segments.push_back(flat_point(last.end_value()));
        breakpoints.push_back(INFINITY);
    }
    SimpleScalarNim& tail = segments.back();
    tail.d = INFINITY;
    tail.w = slope;
    // Matches what the lookups expect: a flat tail has height 0, and a sloped one an infinite
    // height with its slope in w.
    tail.c = slope == 0 ? 0.0 : INFINITY;
    return true;
}

// Drops the first k breakpoints together with the k segments that start at them, which keeps one
// breakpoint more than segments. The rest is not shifted: {0, 1, 3} with k = 1 becomes {1, 3}.
// With k equal to the segment count, one breakpoint is left and the lookups read the map as empty.
void ScalarInterpolatedMap::remove_first_bp(long k) {
    drop_kept();
    if (k == 0) return;
    if (k < 0 || k > static_cast<long>(segments.size()) ||
        k > static_cast<long>(breakpoints.size())) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    breakpoints.erase(breakpoints.begin(), breakpoints.begin() + k);
    segments.erase(segments.begin(), segments.begin() + k);
}

// Checks and order

// Reports (when asked) and fails; a macro so that each text keeps its format check.
#define MAP_CHECK_FAIL(...)                                                                        \
    do {                                                                                           \
        if (verbose) CORVALA_ERROR(__VA_ARGS__);                                                   \
        return false;                                                                              \
    } while (0)

// Tests the rules the lookups rely on and stops at the first one broken. `verbose` only decides
// whether that one is reported. The sizes are compared before anything is indexed, so the loop can
// read breakpoints[i + 1].
bool ScalarInterpolatedMap::check(bool verbose) const {
    if (breakpoints.empty()) MAP_CHECK_FAIL("ScalarInterpolatedMap with no breakpoint");
    if (breakpoints.size() != segments.size() + 1)
        MAP_CHECK_FAIL("ScalarInterpolatedMap: invalid breakpoint description (1)");
    if (std::isinf(breakpoints[0]))
        MAP_CHECK_FAIL("ScalarInterpolatedMap: invalid breakpoint description: x0 cannot be infty");
    if (segments.empty())
        MAP_CHECK_FAIL("ScalarInterpolatedMap: invalid breakpoint description (2)");

    const size_t n = segments.size();
    for (size_t i = 0; i < n; ++i) {
        const SimpleScalarNim& s = segments[i];
        if (!s.check(verbose)) return false;
        const double xi = breakpoints[i];
        if (std::isnan(xi) || (std::isinf(xi) && i + 1 != n))
            MAP_CHECK_FAIL("ScalarInterpolatedMap: invalid abscisse description");
        const double end = xi + s.d;
        const double gap = end - breakpoints[i + 1];
        // The width stored in a segment must match its breakpoints to within 1e-4. For an infinite
        // tail both ends are infinite and their difference is NaN, which does not satisfy this
        // test, so the tail passes.
        if (std::fabs(gap) >= 1e-4)
            MAP_CHECK_FAIL("ScalarInterpolatedMap: invalid breakpoint duration %g and %g (%g)", end,
                           breakpoints[i + 1], gap);
        if (i >= 2 && segments[i - 1].d < NIM_EPS && s.d < NIM_EPS)
            MAP_CHECK_FAIL("ScalarInterpolatedMap: multiple contiguous null duration");
    }
    return true;
}

#undef MAP_CHECK_FAIL

// Adds the rule that the map must not start before 0. It is tested even after check() has failed,
// so both problems can be reported in one call.
bool ScalarInterpolatedMap::check_plus(bool verbose) const {
    bool ok = check(verbose);
    if (!breakpoints.empty() && breakpoints[0] < 0) {
        if (verbose) CORVALA_ERROR("ScalarInterpolatedMap: negative x !!!");
        ok = false;
    }
    return ok;
}

// Compares the values where two segments meet; equal values pass, and a map with fewer than two
// segments gives true.
bool ScalarInterpolatedMap::is_increasing() const {
    for (size_t i = 0; i + 1 < segments.size(); ++i)
        if (segments[i].end_value() > segments[i + 1].y0) return false;
    return true;
}

// Requires that no segment is a jump and that each one starts where the one before it ends, within
// the tolerance of nim_equal. A zero-width segment without height is not a jump. show_body relies
// on this to leave out the start values.
bool ScalarInterpolatedMap::is_continuous() const {
    if (segments.empty()) return false;
    auto is_jump = [](const SimpleScalarNim& s) {
        return s.d < NIM_EPS && std::fabs(s.c) >= NIM_EPS;
    };
    if (is_jump(segments[0])) return false;
    for (size_t i = 1; i < segments.size(); ++i) {
        if (is_jump(segments[i])) return false;
        if (!nim_equal(segments[i].y0, segments[i - 1].end_value())) return false;
    }
    return true;
}

namespace {

// -1, 0 or 1; a NaN equals nothing and orders after.
long compare_doubles(double a, double b) {
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

} // namespace

namespace {

// A NaN as one number after all others.
long compare_doubles_total(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Orders maps by breakpoint count, then by abscissae, then segment by segment on kind, start value
// and height; the first difference decides. A map of two breakpoints therefore comes before one of
// three, whatever their values.
template <class CompareDoubles>
long compare_maps(const ScalarInterpolatedMap& a, const ScalarInterpolatedMap& b,
                  CompareDoubles compare) {
    if (a.breakpoints.size() != b.breakpoints.size()) {
        const int64_t diff =
            static_cast<int64_t>(a.breakpoints.size()) - static_cast<int64_t>(b.breakpoints.size());
        return static_cast<int32_t>(diff);
    }
    for (size_t i = 0; i < a.breakpoints.size(); ++i)
        if (long r = compare(a.breakpoints[i], b.breakpoints[i])) return r;
    // Widths follow from the breakpoints; the parameters take no part in the order.
    const size_t n = std::min(a.segments.size(), b.segments.size());
    for (size_t i = 0; i < n; ++i) {
        const SimpleScalarNim& x = a.segments[i];
        const SimpleScalarNim& y = b.segments[i];
        if (x.kind != y.kind) return static_cast<long>(x.kind) - static_cast<long>(y.kind);
        if (long r = compare(x.y0, y.y0)) return r;
        if (long r = compare(x.c, y.c)) return r;
    }
    return 0;
}

} // namespace

// A NaN equals nothing here, so a map that holds one in a compared field differs even from itself.
long ScalarInterpolatedMap::_compare(const ScalarInterpolatedMap& other) const {
    return compare_maps(*this, other, compare_doubles);
}

// Treats two NaN as equal, so a map always compares equal to its own copy, as the order of keys
// requires.
long ScalarInterpolatedMap::key_compare(const ScalarInterpolatedMap& other) const {
    return compare_maps(*this, other, compare_doubles_total);
}

// Printing

namespace {

// An infinite height cannot show how steep the tail is, so the slope is written after the name.
// The kinds with parameters print those instead.
void show_type(std::ostream& os, const SimpleScalarNim& s) {
    if (s.kind < IT_POLY3) {
        os << interpol_to_str(s.kind);
        if (std::isinf(s.c)) os << "(" << double_text(s.w) << ")";
        return;
    }
    os << "@type(" << interpol_to_str(s.kind) << ", u:" << double_text(s.u)
       << ", v:" << double_text(s.v) << ", w:" << double_text(s.w) << ", y0:" << double_text(s.y0)
       << ")";
}

} // namespace

// A continuous map writes its first value once, and then for each segment only the width, the end
// value and the type, since the start is the end before it. Otherwise each segment writes its own
// start value first, so that the jumps stay visible.
std::ostream& ScalarInterpolatedMap::show_body(std::ostream& os) const {
    if (breakpoints.empty() || segments.empty()) return os << "<< NIM in error >>";
    if (is_continuous()) {
        os << double_text(breakpoints[0]) << " " << double_text(segments[0].y0);
        for (const SimpleScalarNim& s : segments) {
            os << ", " << double_text(s.d) << " " << double_text(s.end_value()) << " ";
            show_type(os, s);
        }
    } else {
        os << double_text(breakpoints[0]);
        for (const SimpleScalarNim& s : segments) {
            os << ",  " << double_text(s.y0) << " " << double_text(s.d) << " "
               << double_text(s.end_value()) << " ";
            show_type(os, s);
        }
    }
    return os;
}
