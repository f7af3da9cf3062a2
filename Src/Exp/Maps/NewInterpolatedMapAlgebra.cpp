// The map algebra on map values, dimension by dimension: what the numerical library
// exposes to scores.
#include "Exp/Maps/NewInterpolatedMap.h"

#include "Base/Error.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Integrates maps over an interval and derives new maps from them, working on one dimension at a
// time. The operations only read `dims_`. Those that return a map start from a map without
// dimension and append one result for each source dimension, in the same order, through
// `push_back_sim`. A map without dimension therefore gives another one, and the caller must delete
// it.
double NewInterpolatedMap::integrate(unsigned long row, double a, double b) const {
    if (row >= dims_.size()) {
        CORVALA_INTERNAL_ERROR();
        return 0;
    }
    const ScalarInterpolatedMap& m = dims_[row];
    // Without a segment there is no start or end value to hold, so the integral is 0.
    if (m.segments.empty()) return 0;
    double sign = 1;
    // Ordering the bounds lets the cases below assume a <= b; the sign makes the integral from 3
    // to 1 minus the one from 1 to 3.
    if (a > b) {
        std::swap(a, b);
        sign = -1;
    }
    // Outside its breakpoints the map holds its first start value and its end value.
    const double x0 = m.breakpoints.front();
    const double xn = m.breakpoints.back();
    const double first = m.segments.front().y0;
    const double last = m.end_value();
    // These two returns leave only intervals that meet the domain, so the clamped bounds below
    // stay in order.
    if (b <= x0) return sign * first * (b - a);
    if (a >= xn) return sign * last * (b - a);
    // For a line from 0 at 0 to 10 at 10, integrated from -2 to 12: 50 inside, 2 * 0 before, 2 *
    // 10 after, 70 in all.
    double sum = m.integrate(std::max(a, x0), std::min(b, xn));
    if (a < x0) sum += (x0 - a) * first;
    if (b > xn) sum += (b - xn) * last;
    return sign * sum;
}

double NewInterpolatedMap::integrate(unsigned long row) const {
    if (row >= dims_.size()) {
        CORVALA_INTERNAL_ERROR();
        return 0;
    }
    const std::vector<double>& b = dims_[row].breakpoints;
    if (b.empty()) return 0;
    return integrate(row, b.front(), b.back());
}

NewInterpolatedMap* NewInterpolatedMap::integrate_symb(double xs, double c0) const {
    auto* r = new NewInterpolatedMap();
    for (const ScalarInterpolatedMap& m : dims_)
        r->push_back_sim(*m.integrate_symb(xs, c0));
    return r;
}

// The infinity marks that no dimension had a breakpoint, which gives 0. Starts of 2 and 5 give 2.
double NewInterpolatedMap::domain_start() const {
    double start = std::numeric_limits<double>::infinity();
    for (const ScalarInterpolatedMap& m : dims_)
        if (!m.breakpoints.empty()) start = std::min(start, m.domain_start());
    return std::isinf(start) ? 0.0 : start;
}

// The latest end over the dimensions: ends of 4 and 9 give 9, even where the first dimension has
// stopped.
double NewInterpolatedMap::domain_end() const {
    double end = -std::numeric_limits<double>::infinity();
    for (const ScalarInterpolatedMap& m : dims_)
        if (!m.breakpoints.empty()) end = std::max(end, m.domain_end());
    return std::isinf(end) ? 0.0 : end;
}

NewInterpolatedMap* NewInterpolatedMap::reciproc() const {
    auto* r = new NewInterpolatedMap();
    for (const ScalarInterpolatedMap& m : dims_)
        r->push_back_sim(*m.reciproc());
    return r;
}

NewInterpolatedMap* NewInterpolatedMap::inverse_symb() const {
    auto* r = new NewInterpolatedMap();
    for (const ScalarInterpolatedMap& m : dims_)
        r->push_back_sim(*m.inverse_symb());
    return r;
}

NewInterpolatedMap* NewInterpolatedMap::scale_x(double k) const {
    auto* r = new NewInterpolatedMap();
    for (const ScalarInterpolatedMap& m : dims_)
        r->push_back_sim(*m.scale_x(k));
    return r;
}

NewInterpolatedMap* NewInterpolatedMap::scale_y(double k) const {
    auto* r = new NewInterpolatedMap();
    for (const ScalarInterpolatedMap& m : dims_)
        r->push_back_sim(*m.scale_y(k));
    return r;
}
