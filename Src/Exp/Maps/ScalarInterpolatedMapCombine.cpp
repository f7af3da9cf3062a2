// Pointwise sum, product and quotient of two scalar maps, and the slices they are made of.
// The target strategies of the schedulers add maps and the computed-tempo strategy divides
// them.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimNote.h"

#include <algorithm>
#include <cmath>

namespace {

SimpleScalarNim point(double y) {
    return SimpleScalarNim::with_fields(IT_LINEAR, 0, y, 0, 0, 0, 0, 1.0);
}

SimpleScalarNim constant(double width, double y) {
    return SimpleScalarNim(IT_LINEAR, width, y, y);
}

} // namespace

// The interval must not straddle a breakpoint, since just one segment is read. The search is for
// the first breakpoint strictly above a, so zero-width segments at a are stepped over: with
// breakpoints 0, 2, 2, 5 and a = 2 it gives p = 3, hence segment 2, the one that runs over [2, 5].
SimpleScalarNim ScalarInterpolatedMap::slice(double a, double b) const {
    if (nim_equal(a, b)) return point(apply(a));
    if (segments.empty()) return constant(b - a, 0);
    const size_t p = upper_position(a);
    if (p >= breakpoints.size()) return constant(b - a, end_value());
    if (p == 0) return constant(b - a, segments.front().y0);
    const size_t i = p - 1;
    const SimpleScalarNim& s = segments[i];
    const double xi = breakpoints[i];
    // When b is the segment's end within tolerance, the segment's own width is used below instead
    // of b - xi, so that rounding leaves no sliver between the slice and the end.
    const bool to_end = nim_equal(b, breakpoints[i + 1]);
    if (nim_equal(a, xi)) return to_end ? s : s.exact_slice(0, b - xi);
    return s.exact_slice(a - xi, to_end ? s.d : b - xi);
}

// Both slices span the same interval, which is what lets op work on two plain segments. With
// breakpoints 0, 4 and 0, 2, 6 the merge gives 0, 0, 2, 4, 6: the doubled 0 becomes a pair of
// points, and over [4, 6] this map supplies its end value as a constant.
sim_t ScalarInterpolatedMap::combine(const ScalarInterpolatedMap& o, segment_op op) const {
    if (segments.empty() || o.segments.empty()) return sim_t(new ScalarInterpolatedMap());
    // Both lists are ascending: a merge keeps every breakpoint, twice when shared.
    std::vector<double> xs(breakpoints.size() + o.breakpoints.size());
    std::merge(breakpoints.begin(), breakpoints.end(), o.breakpoints.begin(), o.breakpoints.end(),
               xs.begin());
    const SimpleScalarNim start = (point(segments.front().y0).*op)(point(o.segments.front().y0));
    sim_t r(new ScalarInterpolatedMap(start, xs.front()));
    r->reserve(xs.size());
    for (size_t k = 1; k < xs.size(); ++k) {
        const SimpleScalarNim a = slice(xs[k - 1], xs[k]);
        const SimpleScalarNim b = o.slice(xs[k - 1], xs[k]);
        r->add_last((a.*op)(b));
    }
    return r;
}

sim_t ScalarInterpolatedMap::add_sim(sim_t o) const {
    if (!o) return sim_t(new ScalarInterpolatedMap());
    return combine(*o, &SimpleScalarNim::add_sim);
}

sim_t ScalarInterpolatedMap::times_sim(sim_t o) const {
    if (!o) return sim_t(new ScalarInterpolatedMap());
    return combine(*o, &SimpleScalarNim::times_sim);
}

sim_t ScalarInterpolatedMap::divide_sim(sim_t o) const {
    if (!o) return sim_t(new ScalarInterpolatedMap());
    return combine(*o, &SimpleScalarNim::divide_sim);
}

// One cursor k runs through xs across the three stages: before the map, inside it, after it. A
// segment over [0, 4] with xs = 1, 3 is appended as slices over [0, 1], [1, 3] and [3, 4].
sim_t ScalarInterpolatedMap::align_breakpoints(const std::vector<double>& xs) const {
    if (xs.empty() || segments.empty()) return clone();
    const double first = segments.front().y0;
    const double x0 = breakpoints.front();
    sim_t r = point_map(first, std::min(x0, xs.front()), segments.size() + xs.size() + 1);
    // Read afresh at each use, because every add_last can move the end of r and the next piece has
    // to start there.
    auto current = [&r] { return r->breakpoints.back(); };

    size_t k = 0;
    for (; k < xs.size() && xs[k] <= x0; ++k)
        r->add_last(IT_LINEAR, xs[k] - current(), first, first);
    if (current() < x0) r->add_last(IT_LINEAR, x0 - current(), first, first);

    for (size_t j = 0; j < segments.size(); ++j) {
        const SimpleScalarNim& s = segments[j];
        if (k >= xs.size()) {
            r->add_last(s);
            continue;
        }
        const double xj = breakpoints[j];
        const double end = breakpoints[j + 1];
        // An abscissa equal to the segment's end is consumed here, so the closing slice below then
        // has zero width.
        for (; k < xs.size() && xs[k] <= end; ++k)
            r->add_last(s.exact_slice(current() - xj, xs[k] - xj));
        r->add_last(s.exact_slice(current() - xj, end - xj));
    }

    const double last = end_value();
    for (; k < xs.size(); ++k)
        r->add_last(IT_LINEAR, xs[k] - current(), last, last);
    return r;
}

SimpleScalarNim ScalarInterpolatedMap::add_slice(const ScalarInterpolatedMap& o, double a, double b,
                                                 long i, long j) const {
    if (nim_equal(a, b)) return point(apply(a) + o.apply(a));
    if (i < 0) i = index(a);
    if (j < 0) j = o.index(a);
    const bool in_this = i >= 0 && i < static_cast<long>(segments.size());
    const bool in_other = j >= 0 && j < static_cast<long>(o.segments.size());
    // Outside its breakpoints a map is constant, hence linear. A kind other than linear therefore
    // guarantees that the index is valid for the reads of segments below.
    const interpolate_type ka = in_this ? segments[i].kind : IT_LINEAR;
    const interpolate_type kb = in_other ? o.segments[j].kind : IT_LINEAR;
    // The sum is symmetric, so ordering the kinds halves the cases. The indices are swapped along
    // with the maps, and the recursion stops after one exchange.
    if (ka > kb) return o.add_slice(*this, a, b, j, i);

    // The end of [a, b] is read from the left: a jump at b belongs to the next interval.
    const double sa = apply(a) + o.apply(a);
    const double sb = apply_left(b) + o.apply_left(b);
    const double height = nim_height(IT_LINEAR, sa, sb);
    SimpleScalarNim r = SimpleScalarNim::with_fields(ka, b - a, sa, sb - sa, 0, 0, 0, 1.0);
    if (ka == kb && ka < IT_POLY3) {
        if (ka == IT_LINEAR) r.c = height;
    } else if (ka == IT_POLY3 && kb == IT_POLY3) {
        // Both cubics re-expanded at a.
        const SimpleScalarNim& p = segments[i];
        const SimpleScalarNim& q = o.segments[j];
        const double da = a - breakpoints[i];
        const double db = a - o.breakpoints[j];
        // Putting t + da for the offset in u*t^3 + v*t^2 + w*t gives these coefficients; the
        // constant left over is already in sa. For u = 1, v = w = 0 and da = 2, p contributes 1, 6
        // and 12.
        r.u = p.u + q.u;
        r.v = p.v + 3 * p.u * da + q.v + 3 * q.u * db;
        r.w = p.w + 2 * p.v * da + 3 * p.u * da * da + q.w + 2 * q.v * db + 3 * q.u * db * db;
    } else if (ka == IT_LINEAR && kb < IT_POLY3) {
        r.kind = kb;
    } else if (ka == IT_LINEAR && kb == IT_POLY3) {
        const SimpleScalarNim& q = o.segments[j];
        const double db = a - o.breakpoints[j];
        // A map that is constant here adds no slope.
        const double slope = in_this ? segments[i].linear_slope() : 0.0;
        r.kind = IT_POLY3;
        r.u = q.u;
        r.v = q.v + 3 * q.u * db;
        // The same expansion, factored by db: q with u = 1, v = 1, w = 0 at db = 2, plus a slope
        // of 5, gives w = 5 + 0 + 2 * (6 + 2) = 21.
        r.w = slope + q.w + db * (3 * q.u * db + 2 * q.v);
    } else {
        post_nim_note("Internal Problem: add_slice not yet implemented for mixing interpolation %s "
                      "and %s",
                      interpol_to_str(ka).c_str(), interpol_to_str(kb).c_str());
        // After the report the caller still gets a usable segment, the straight line from sa to
        // sb.
        r.kind = IT_LINEAR;
        r.c = height;
    }
    r.simplify_ssn();
    return r;
}
