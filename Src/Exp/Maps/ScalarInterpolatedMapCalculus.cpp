// Calculus on scalar maps: chords, definite integral, antiderivative and derivative. The
// schedulers integrate a map of seconds per beat into their beat-to-second map at every
// change of tempo, so each operation walks the segments once.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <algorithm>
#include <cmath>

size_t ScalarInterpolatedMap::pieces_estimate(bool (SimpleScalarNim::*closed)() const) const {
    // A curve cut with the default tolerance gives 8 chords or so.
    size_t n = 2;
    for (const SimpleScalarNim& s : segments)
        n += (s.*closed)() ? 1 : 8;
    return n;
}

sim_t ScalarInterpolatedMap::linearize(double tol) const {
    if (segments.empty()) return sim_t(new ScalarInterpolatedMap());
    sim_t r = point_map(segments.front().y0, breakpoints.front(), segments.size());
    for (const SimpleScalarNim& s : segments)
        for (const SimpleScalarNim& chord : s.linearize(tol))
            r->add_last(chord);
    return r;
}

double ScalarInterpolatedMap::integrate(double a, double b) const {
    if (segments.empty() || !(b > a)) return 0;
    const size_t p = upper_position(a);
    double sum = 0;
    for (size_t j = p == 0 ? 0 : p - 1; j < segments.size() && breakpoints[j] < b; ++j) {
        const SimpleScalarNim& s = segments[j];
        const double xj = breakpoints[j];
        const double lo = std::max(a, xj) - xj;
        const double hi = std::min(b, breakpoints[j + 1]) - xj;
        if (s.d < NIM_EPS || !(hi > lo)) continue; // a jump has no area
        sum += s.integrate(lo, hi);
    }
    return sum;
}

namespace {

// Appends to r the antiderivative of s from r's end value: in closed form when s has one,
// else chord by chord, until the value becomes infinite (time stops there).
void append_integral(ScalarInterpolatedMap& r, const SimpleScalarNim& s) {
    if (s.has_closed_integral()) {
        r.add_last(s.integrate_symb(r.end_value()));
        return;
    }
    for (const SimpleScalarNim& chord : s.linearize(0)) {
        const double z = r.end_value();
        if (!std::isfinite(z)) return;
        r.add_last(chord.integrate_symb(z));
    }
}

} // namespace

sim_t ScalarInterpolatedMap::integrate_symb(double xs, double c0) const {
    if (segments.empty()) return sim_t(new ScalarInterpolatedMap());
    sim_t r = point_map(c0, xs, pieces_estimate(&SimpleScalarNim::has_closed_integral));
    const size_t p = upper_position(xs);
    if (p >= breakpoints.size()) {
        // Past the end the map holds its end value: the integral goes on as a ramp.
        const double e = end_value();
        if (std::isfinite(e))
            r->add_last(e);
        else
            r->add_last(IT_LINEAR, 0, INFINITY, INFINITY);
        return r;
    }

    size_t start = 0;
    if (p == 0) {
        // Before the map, its first start value.
        const double y = segments.front().y0;
        r->add_last(SimpleScalarNim(IT_LINEAR, breakpoints.front() - xs, y, y).integrate_symb(c0));
    } else {
        const size_t i = p - 1;
        const double xi = breakpoints[i];
        if (nim_equal(xs, xi))
            append_integral(*r, segments[i]);
        else if (!nim_equal(xs, breakpoints[i + 1]))
            append_integral(*r, segments[i].exact_slice(xs - xi, breakpoints[i + 1] - xi));
        start = i + 1;
    }

    for (size_t j = start; j < segments.size(); ++j) {
        if (!std::isfinite(r->end_value())) return r;
        const SimpleScalarNim& s = segments[j];
        if (s.d < 0) continue;
        if (s.d < NIM_EPS && std::isfinite(s.y0) && std::isfinite(s.end_value())) continue;
        append_integral(*r, s);
    }
    // After the last breakpoint the map keeps its end value, and the integral its slope.
    const double e = end_value();
    if (std::isfinite(breakpoints.back()) && std::isfinite(r->end_value()) && std::isfinite(e))
        r->add_last(e);
    return r;
}

sim_t ScalarInterpolatedMap::derivate(double xs) const {
    if (segments.empty()) return sim_t(new ScalarInterpolatedMap());
    sim_t r = point_map(0, xs, pieces_estimate(&SimpleScalarNim::has_closed_derivative));
    for (const SimpleScalarNim& s : segments) {
        if (s.has_closed_derivative()) {
            r->add_last(s.derivate());
            continue;
        }
        for (const SimpleScalarNim& chord : s.linearize(0))
            r->add_last(chord.derivate());
    }
    // Past a finite end the map is constant: its derivative drops to 0.
    if (std::isfinite(breakpoints.back()) && end_value() != 0) r->add_last(IT_LINEAR, 0, 0, 0);
    return r;
}

double ScalarInterpolatedMap::domain_start() const {
    return breakpoints.empty() ? 0.0 : breakpoints.front();
}

double ScalarInterpolatedMap::domain_end() const {
    if (breakpoints.empty()) return 0.0;
    const size_t n = breakpoints.size();
    if (std::isinf(breakpoints.back()) && n >= 2) return breakpoints[n - 2];
    return breakpoints.back();
}
