// Inversions of scalar maps. reciproc turns every beat-to-second map of the schedulers into
// its second-to-beat map (and back); inverse_symb turns a tempo in beats per minute into
// minutes per beat before it is integrated.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Base/Error.h"

#include <cmath>

sim_t ScalarInterpolatedMap::reciproc() const {
    if (segments.empty()) return sim_t(new ScalarInterpolatedMap());
    const SimpleScalarNim& first = segments.front();
    const double x0 = breakpoints.front();
    // Room for a flat piece at every jump as well.
    sim_t r = point_map(x0, std::isinf(first.y0) ? x0 : first.y0,
                        pieces_estimate(&SimpleScalarNim::has_closed_reciproc) + segments.size());

    for (size_t i = 0; i < segments.size(); ++i) {
        const SimpleScalarNim& s = segments[i];
        const double xi = breakpoints[i];
        if (i > 0) {
            const double previous_end = segments[i - 1].end_value();
            // Once the map has reached infinity, nothing after is ever reached.
            if (!std::isfinite(previous_end)) break;
            // A jump up of the map is a flat piece of its inverse. A jump down has no
            // inverse piece, as a falling segment has none: it is reported the same way
            // and laid out with width 0, so the values passed twice are not answered
            // silently from the wrong abscissae.
            if (s.y0 <= previous_end - NIM_EPS)
                CORVALA_ERROR("NIM: duration between breakpoints must be positive [nim17b]");
            else if (std::fabs(s.y0 - previous_end) >= NIM_EPS)
                r->add_last(IT_LINEAR, s.y0 - previous_end, xi);
        }
        if (s.has_closed_reciproc()) {
            r->add_last(s.reciproc(xi));
            continue;
        }
        double e = xi;
        for (const SimpleScalarNim& chord : s.linearize(0)) {
            r->add_last(chord.reciproc(e));
            e += chord.d;
        }
    }

    // After the largest value the map reaches, the inverse leaps to +infinity.
    const SimpleScalarNim& last = segments.back();
    const bool constant_tail = last.kind == IT_LINEAR && std::fabs(last.c) < NIM_EPS;
    if (std::isfinite(end_value()) &&
        (std::isfinite(breakpoints.back()) || last.d < NIM_EPS || constant_tail))
        r->add_last(IT_LINEAR, 0, INFINITY, INFINITY);
    return r;
}

sim_t ScalarInterpolatedMap::inverse_symb() const {
    if (segments.empty()) return sim_t(new ScalarInterpolatedMap());
    const double y0 = segments.front().y0;
    sim_t r = point_map(y0 == 0 ? INFINITY : 1 / y0, breakpoints.front(),
                        pieces_estimate(&SimpleScalarNim::has_closed_inverse));
    for (const SimpleScalarNim& s : segments) {
        if (s.has_closed_inverse()) {
            r->add_last(s.inverse_symb());
            continue;
        }
        for (const SimpleScalarNim& chord : s.linearize(0))
            r->add_last(chord.inverse_symb());
    }
    return r;
}

sim_t ScalarInterpolatedMap::positive_nim() const {
    if (segments.empty()) return sim_t(new ScalarInterpolatedMap());
    sim_t r = point_map(std::fabs(segments.front().y0), breakpoints.front(), segments.size());
    for (const SimpleScalarNim& s : segments)
        r->add_last(s.positive_nim());
    return r;
}
