// Cutting a scalar map at an abscissa, splitting it in two and joining two maps: what a
// temporal scope does to its past and predicted maps each time it moves on.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Base/Error.h"

#include <cmath>

void ScalarInterpolatedMap::keep_before(double x) {
    drop_kept();
    if (segments.empty()) {
        CORVALA_ERROR("Internal Error: bad nim in keep_before function!!");
        return;
    }
    if (std::isinf(x)) return;
    const size_t p = upper_position(x);
    if (p >= breakpoints.size()) return;
    if (p == 0) {
        const double y = segments.front().y0;
        breakpoints.assign({x, x});
        segments.assign({SimpleScalarNim::with_fields(IT_LINEAR, 0, y, 0, 0, 0, 0, 1.0)});
        return;
    }
    const size_t i = p - 1;
    if (i >= segments.size()) return;
    const double xi = breakpoints[i];
    breakpoints.resize(i + 1);
    breakpoints.push_back(x);
    segments.resize(i + 1);
    segments[i].keep_before(x - xi);
}

void ScalarInterpolatedMap::keep_after(double x) {
    drop_kept();
    // A NaN abscissa is refused with the infinite ones: it would become the map's start.
    if (segments.empty() || !std::isfinite(x)) {
        CORVALA_ERROR("Internal Error: bad nim in keep_after function!!");
        return;
    }
    const size_t p = upper_position(x);
    if (p >= breakpoints.size()) {
        // Beyond the end the map holds its end value (the value apply gives there).
        const double y = end_value();
        breakpoints.assign({x, x});
        segments.assign({SimpleScalarNim::with_fields(IT_LINEAR, 0, y, 0, 0, 0, 0, 1.0)});
        return;
    }
    if (p == 0) return;
    const size_t i = p - 1;
    if (i >= segments.size()) return;
    segments[i].keep_after(x - breakpoints[i]);
    segments.erase(segments.begin(), segments.begin() + static_cast<long>(i));
    breakpoints.erase(breakpoints.begin(), breakpoints.begin() + static_cast<long>(i));
    breakpoints[0] = x;
}

sim_t ScalarInterpolatedMap::keep_suffix_return_prefix_nim(double x) {
    drop_kept();
    sim_t result(new ScalarInterpolatedMap());
    if (segments.empty()) {
        CORVALA_ERROR("Internal Error: bad nim in keep_suffix_return_prefix_nim function!!");
        return result;
    }
    if (!std::isfinite(x)) {
        CORVALA_WARNING("Infinite args in keep_suffix_return_prefix_nim");
        return result;
    }
    ScalarInterpolatedMap& prefix = *result;
    const size_t p = upper_position(x);

    if (p >= breakpoints.size()) {
        // All of the map lies before x: it becomes the prefix, held constant up to x.
        const double e = end_value();
        const double xn = breakpoints.back();
        if (x != xn && std::isfinite(xn)) add_last(IT_LINEAR, x - xn, e, e);
        prefix = *this;
        breakpoints.clear();
        segments.clear();
        init(IT_LINEAR, x, e, 0, e);
        return result;
    }

    const double y = segments.front().y0;
    if (p == 1 && x - breakpoints[0] < NIM_EPS) {
        prefix.init(IT_LINEAR, x, y, 0, y);
        return result;
    }
    if (p == 0) {
        if (std::isinf(breakpoints[0])) {
            breakpoints[0] = x;
            segments[0].d = INFINITY;
        } else {
            add_first(IT_LINEAR, breakpoints[0] - x, y);
        }
        prefix.init(IT_LINEAR, x, y, 0, y);
        return result;
    }

    // x lies in segment k - 1, at least NIM_EPS after the start of the map.
    const size_t k = p;
    if (k > segments.size()) return result;
    prefix.breakpoints.reserve(k + 2);
    prefix.segments.reserve(k + 2);
    prefix.init(IT_LINEAR, breakpoints[0], y, 0, y);
    for (size_t j = 0; j < k; ++j)
        prefix.add_last(segments[j]);

    const double start = prefix.breakpoints[prefix.breakpoints.size() - 2];
    const double delta = x - start;
    if (delta < NIM_EPS) {
        prefix.breakpoints.pop_back();
        prefix.segments.pop_back();
        // Only zero-width segments lay before x: the prefix is the point at x, as when x is
        // the start of the map, rather than a map without segment.
        if (prefix.segments.empty()) {
            prefix.breakpoints.clear();
            prefix.init(IT_LINEAR, x, y, 0, y);
        }
    } else {
        SimpleScalarNim& cut = prefix.segments.back();
        if (cut.d != delta) cut.keep_before(delta);
        prefix.breakpoints.back() = x;
    }

    if (k >= 2) remove_first_bp(static_cast<long>(k - 1));
    segments[0].keep_after(x - breakpoints[0]);
    breakpoints[0] = x;

    // What is left of the cut segment may be narrower than the tolerance: fold it into what
    // follows.
    if (segments.size() >= 3 && segments[0].d < NIM_EPS) {
        if (segments[1].d < NIM_EPS) {
            segments[1].y0 = segments[0].y0;
            segments.erase(segments.begin());
            breakpoints[1] = breakpoints[0];
            breakpoints.erase(breakpoints.begin());
        }
        // A jump at the start is a value of the map, not a leftover: folding it would move
        // the next segment down by its height.
        if (segments.size() >= 2 && std::fabs(segments[0].c) < NIM_EPS &&
            std::fabs(segments[0].end_value() - segments[1].y0) < NIM_EPS) {
            segments[1].y0 = segments[0].y0;
            breakpoints.erase(breakpoints.begin());
            segments.erase(segments.begin());
        }
    }
    return result;
}

void ScalarInterpolatedMap::concat(const ScalarInterpolatedMap& other) {
    drop_kept();
    if (&other == this) {
        // Appending to the vector being read would invalidate the walk.
        const ScalarInterpolatedMap copy(other);
        concat(copy);
        return;
    }
    for (const SimpleScalarNim& s : other.segments)
        add_last(s);
}
