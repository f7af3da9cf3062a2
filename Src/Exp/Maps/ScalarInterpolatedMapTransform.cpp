// Geometric transformations of scalar maps: the schedulers translate their reference maps
// by the measured latency, shift precomputed maps to the present position, scale minutes
// into seconds and clip a predicted tempo into its limits.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Base/Error.h"

#include <cmath>

// Segments work on offsets from their own start, so moving the first breakpoint moves the whole
// map; add_last rebuilds the others from the widths.
sim_t ScalarInterpolatedMap::translate(double dx) const {
    if (segments.empty()) return clone();
    sim_t r(new ScalarInterpolatedMap(segments.front(), breakpoints.front() + dx));
    r->reserve(segments.size());
    for (size_t i = 1; i < segments.size(); ++i)
        r->add_last(segments[i]);
    return r;
}

// Moves the map so that it starts at abscissa x with value y. With breakpoints 2 and 5 and a first
// value of 10, shift(0, 4) gives breakpoints 0 and 3 and lowers every value by 6.
sim_t ScalarInterpolatedMap::shift(double x, double y) const {
    if (segments.empty()) return clone();
    sim_t r = clone();
    const double dx = x - breakpoints.front();
    for (double& b : r->breakpoints)
        b += dx;
    const double y0 = segments.front().y0;
    if (std::isfinite(y0)) {
        for (SimpleScalarNim& s : r->segments)
            s.shift_y_in_place(y - y0);
        return r;
    }
    // No finite offset leads from an infinite start to y, but a lone point can simply take the new
    // value.
    if (segments.size() == 1 && segments.front().d < NIM_EPS) {
        r->segments.front().y0 = y;
        return r;
    }
    CORVALA_ERROR("Internal error: bad nim: cannot shift infinite nim");
    return clone();
}

sim_t ScalarInterpolatedMap::scale_x(double k) const {
    if (segments.empty()) return clone();
    // A negative factor gives the first segment a negative width, which the constructor
    // refuses: the result is then empty.
    sim_t r(new ScalarInterpolatedMap(segments.front().scale_x(k), breakpoints.front() * k));
    r->reserve(segments.size());
    for (size_t i = 1; i < segments.size(); ++i)
        r->add_last(segments[i].scale_x(k));
    return r;
}

sim_t ScalarInterpolatedMap::scale_y(double k) const {
    if (segments.empty()) return clone();
    // Zero times an infinite start value would be NaN, so a factor of 0 is answered apart.
    sim_t r =
        point_map(k == 0 ? 0.0 : k * segments.front().y0, breakpoints.front(), segments.size());
    for (const SimpleScalarNim& s : segments)
        r->add_last(s.scale_y(k));
    return r;
}

void ScalarInterpolatedMap::scale_in_place(double k) {
    drop_kept();
    for (SimpleScalarNim& s : segments)
        s.scale_in_place(k);
}

// Compares the two ends of each segment, not the curve between them. An empty map is in range, a
// NaN end is not.
bool ScalarInterpolatedMap::in_range(double lo, double hi) const {
    for (const SimpleScalarNim& s : segments) {
        const double e = s.end_value();
        if (!(lo <= s.y0 && s.y0 <= hi && lo <= e && e <= hi)) return false;
    }
    return true;
}

// A segment may come back as several pieces, so the map is rebuilt aside and then moved in;
// add_last recomputes the breakpoints from the widths. A map already within the band keeps its
// segments untouched.
void ScalarInterpolatedMap::limitor(double lo, double hi) {
    drop_kept();
    if (segments.empty() || in_range(lo, hi)) return;
    ScalarInterpolatedMap r;
    r.reserve(segments.size() + 2);
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::vector<SimpleScalarNim> pieces = segments[i].limitor(lo, hi);
        for (size_t j = 0; j < pieces.size(); ++j) {
            // The first piece has to set the starting abscissa; add_last only continues from an
            // existing end.
            if (i == 0 && j == 0)
                r.init(breakpoints.front(), pieces[j]);
            else
                r.add_last(pieces[j]);
        }
    }
    breakpoints = std::move(r.breakpoints);
    segments = std::move(r.segments);
}
