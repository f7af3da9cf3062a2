// Thinning the breakpoints of maps: by radial distance (per dimension, or in value
// space) and by the Lang criterion in value space.
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Libraries/Function_nim.h"
#include "Exp/Maps/NewInterpolatedMap.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// `refusal` is the function's own report, with the kind's name in its place.
bool numeric_tolerance(const Value& tolerance, const char* refusal) {
    // A numeric passes without a report. A refusal must hold one %s, which the kind's name fills.
    if (tolerance.is_numeric()) return true;
    lib0_error(refusal, tolerance->kindname());
    return false;
}

// The values of every dimension at every breakpoint of the first dimension.
std::vector<std::vector<double>> value_space_points(const NewInterpolatedMap& n) {
    // The first dimension's breakpoints serve as sampling abscissas for the other dimensions too,
    // so a breakpoint that another dimension has on its own gives no point here.
    const std::vector<double>& xs = n.dimensions().front().breakpoints;
    std::vector<std::vector<double>> points(xs.size(), std::vector<double>(n.dimension()));
    for (size_t j = 0; j < xs.size(); ++j)
        for (size_t d = 0; d < n.dimension(); ++d)
            points[j][d] = n.dimensions()[d].apply(xs[j]);
    return points;
}

// The sum is left without a square root, so callers compare it with the square of their tolerance.
// The loop runs over a's size, so b must be at least as long.
double squared_distance(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (size_t d = 0; d < a.size(); ++d)
        s += (b[d] - a[d]) * (b[d] - a[d]);
    return s;
}

// The value-space points joined in every dimension, in the order given by `retained`
// (indices of the first dimension's breakpoints); each dimension starts at its own first
// breakpoint.
Value join_retained(const NewInterpolatedMap& n, const std::vector<std::vector<double>>& points,
                    const std::vector<size_t>& retained) {
    const std::vector<double>& xs = n.dimensions().front().breakpoints;
    auto out = std::make_shared<NewInterpolatedMap>();
    for (size_t d = 0; d < n.dimension(); ++d) {
        const std::vector<double>& own = n.dimensions()[d].breakpoints;
        LinearDimension dim;
        // A dimension without breakpoints falls back on the first abscissa of the first dimension,
        // so xs must not be empty when own is.
        const double x0 = own.empty() ? xs.front() : own.front();
        // Consecutive retained indices form the new segments: {0, 2, 5} joins points 0 to 2 and
        // then 2 to 5, lasting xs[2]-xs[0] and xs[5]-xs[2]. A single index would join nothing,
        // which is why the callers return short maps before coming here.
        for (size_t r = 1; r < retained.size(); ++r) {
            const size_t i = retained[r - 1];
            const size_t j = retained[r];
            dim.join(x0, points[i][d], xs[j] - xs[i], points[j][d]);
        }
        out->push_back_sim(dim.map);
    }
    return NimValue(std::move(out));
}

} // namespace

// The result is the squared distance from p to the segment a-b, found by projecting p on the line
// through a and b. With a=(0,0), b=(4,0), p=(1,3): c1=4, c2=16, t=0.25, the foot is (1,0) and the
// result 9. The caller has to compare it with a squared tolerance.
double distance_to_segment(const std::vector<double>& a, const std::vector<double>& b,
                           const std::vector<double>& p) {
    const size_t n = a.size();
    double c1 = 0;
    double c2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = b[i] - a[i];
        c1 += (p[i] - a[i]) * v;
        c2 += v * v;
    }
    // A projection before a makes a the nearest point. This test also takes the case a == b, where
    // c1 and c2 are both 0, so the division below does not meet a zero c2.
    if (c1 <= 0) return squared_distance(a, p);
    if (c1 >= c2) return squared_distance(b, p);
    const double t = c1 / c2;
    double s = 0;
    for (size_t i = 0; i < n; ++i) {
        const double q = a[i] + t * (b[i] - a[i]);
        s += (p[i] - q) * (p[i] - q);
    }
    return s;
}

// Each dimension is thinned on its own, measuring distance in the plane of abscissa and value, so
// the dimensions of the result may end up with different breakpoints. Squaring the tolerance drops
// its sign, and a tolerance of 0 retains each point because the test is >=.
Value simplify_radial_distance_t(const nim_t& n, const Value& tolerance) {
    if (!numeric_tolerance(tolerance,
                           "@simplify_radial_distance_t second argument must be a numeric, got %s"))
        return Value();
    const double tol = tolerance->get_double();
    const double tol2 = tol * tol;
    auto out = std::make_shared<NewInterpolatedMap>();
    for (const ScalarInterpolatedMap& m : n->dimensions()) {
        const size_t count = m.segments.size();
        LinearDimension dim;
        // An empty dimension still takes its place in the result, so that later dimensions keep
        // their index.
        if (count == 0) {
            out->push_back_sim(ScalarInterpolatedMap());
            continue;
        }
        const std::vector<double>& b = m.breakpoints;
        // (xk, yk) is the last retained point. Distances are measured from it rather than from the
        // previous breakpoint, so small steps add up until one is retained.
        double xk = b[0];
        double yk = m.segments[0].y0;
        auto retain = [&](double x, double y) {
            dim.join(xk, yk, x - xk, y);
            xk = x;
            yk = y;
        };
        // The start of the last segment is left out here because it is retained unconditionally
        // below. With tolerance 1 and starts (0,0), (0.5,0.5), (1,1), the second is dropped at 0.5
        // < 1 and the third retained at 2 >= 1.
        for (size_t j = 1; j + 1 < count; ++j) {
            const double x = b[j];
            const double y = m.segments[j].y0;
            if ((x - xk) * (x - xk) + (y - yk) * (y - yk) >= tol2) retain(x, y);
        }
        if (count >= 2) retain(b[count - 1], m.segments[count - 1].y0);
        // The last segment keeps its own duration and end value, so the dimension still ends where
        // it did. With a single segment, this join is the only one made.
        const SimpleScalarNim& last = m.segments.back();
        dim.join(b[count - 1], last.y0, last.d, last.end_value());
        out->push_back_sim(dim.map);
    }
    return NimValue(std::move(out));
}

// Here the distance is between whole value vectors and ignores the abscissa, so the dimensions are
// thinned together and share the retained indices.
Value simplify_radial_distance_v(const nim_t& n, const Value& tolerance) {
    if (!numeric_tolerance(tolerance,
                           "@simplify_radial_distance_v second argument must be a numeric, got %s"))
        return Value();
    const double tol = tolerance->get_double();
    const double tol2 = tol * tol;
    const std::vector<std::vector<double>> points = value_space_points(*n);
    // Fewer than two points make no segment: the map is its own simplification.
    if (points.size() < 2) return NimValue(n);
    // The first point is retained from the start and the last one whatever its distance. For
    // values 0, 0.4, 1.2, 1.3 and tolerance 1, 0.16 fails, 1.44 passes and the final point is
    // forced in, giving {0, 2, 3}. The strict > drops points equal to the last retained one even
    // at tolerance 0.
    std::vector<size_t> retained{0};
    for (size_t j = 1; j < points.size(); ++j)
        if (j + 1 == points.size() || squared_distance(points[retained.back()], points[j]) > tol2)
            retained.push_back(j);
    return join_retained(*n, points, retained);
}

Value simplify_lang_v(const nim_t& n, const Value& tolerance, const Value& step) {
    if (!numeric_tolerance(tolerance, "@simplify_lang_v second argument must be a numeric, got %s"))
        return Value();
    const double tol = tolerance->get_double();
    const double tol2 = tol * tol;
    // The limit applies to the square, so tolerances smaller in magnitude than about 4.7e-8 are
    // refused.
    if (tol2 < 2.220446049250313e-15) {
        lib0_error("@simplify_lang_v: tolerance to small");
        return Value();
    }
    if (!step.is_numeric()) {
        lib0_error("@simplify_lang_v third argument must be a numeric, got %s", step->kindname());
        return Value();
    }
    const long w = step->get_int();
    if (w <= 1) {
        lib0_error("@simplify_lang_v: step must be >= 2");
        return Value();
    }
    // With fewer than three points there is no interior point to drop.
    if (n->dimensions().front().breakpoints.size() < 3) return NimValue(n);
    const std::vector<std::vector<double>> points = value_space_points(*n);
    const size_t last = points.size() - 1;
    std::vector<size_t> retained{0};
    size_t h = 0;
    while (h < last) {
        // The step is compared with the distance left instead of being added first, so a huge step
        // cannot overflow the index. From h=2 with last=5, a step of 10 gives e=5 and a step of 2
        // gives e=4.
        size_t e = static_cast<size_t>(w) >= last - h ? last : h + static_cast<size_t>(w);
        // The window shrinks from its far end until the interior points lie within tolerance of
        // the chord h-e. At e == h+1 no interior point is left, so h advances on each outer turn.
        // For (0,0), (1,0), (2,0), (2,1), tolerance 0.5 and step 3, the chord 0-3 fails at point 2
        // (0.8 > 0.25), the chord 0-2 passes, and {0, 2, 3} is retained.
        while (e > h + 1) {
            bool all_pass = true;
            for (size_t j = h + 1; j < e; ++j)
                if (distance_to_segment(points[h], points[e], points[j]) > tol2) {
                    all_pass = false;
                    break;
                }
            if (all_pass) break;
            --e;
        }
        retained.push_back(e);
        h = e;
    }
    return join_retained(*n, points, retained);
}
