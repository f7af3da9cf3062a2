// Sampling, linearisation and breakpoint alignment of maps.
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Libraries/Function_nim.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/TabLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double STEP_UNBOUNDED = std::numeric_limits<double>::max();
constexpr double STEP_BOUND = 8.988465674311579e307;
// A step count or a tolerance taken from a score must end in a report, not in the
// exhaustion of memory: no result holds more segments per dimension than this.
constexpr std::size_t max_steps = std::size_t{1} << 20;

Value assemble(std::vector<LinearDimension>& dims) {
    auto out = std::make_shared<NewInterpolatedMap>();
    for (LinearDimension& d : dims)
        out->push_back_sim(d.map);
    return NimValue(std::move(out));
}

// The step from x that dimension m allows: up to its next breakpoint when it moves by
// no more than tol there, else the bisection's estimate. The step is always positive
// and moves x, so the walk ends.
double dimension_step(const ScalarInterpolatedMap& m, double x, double tol) {
    if (m.segments.empty()) return STEP_UNBOUNDED;
    const auto [k, y] = m.apply_and_index(x);
    if (k < 0) return m.breakpoints.front() - x;
    if (static_cast<size_t>(k) + 1 >= m.breakpoints.size()) return STEP_UNBOUNDED;
    const double dx = m.breakpoints[static_cast<size_t>(k) + 1] - x;
    const double y_end = m.segments[static_cast<size_t>(k)].end_value();
    if (tol >= std::fabs(y_end - y)) return dx;
    const double s = delta_interval(4, m, x, y, tol, dx, y_end);
    if (s > 0 && x + s > x) return s;
    // A zero tolerance (or one below what doubles resolve) allows no step at all: the
    // segment is then cut into the 16 chords of the bisection's finest interval, the last
    // chord taking what rounding leaves.
    const size_t i = static_cast<size_t>(k);
    const double chord = (m.breakpoints[i + 1] - m.breakpoints[i]) / 16;
    return dx < chord * 1.5 ? dx : chord;
}

} // namespace

double delta_interval(int n, const ScalarInterpolatedMap& m, double x, double y, double tol,
                      double dx, double y_end) {
    for (;;) {
        if (n == 0) {
            // A linear estimate, never past the end of the interval in hand.
            const double change = std::fabs(y_end - y);
            if (change <= tol) return std::fabs(dx);
            return std::fabs(dx) * tol / change;
        }
        dx *= 0.5;
        const double ym = m.apply(x + dx);
        --n;
        const double moved = std::fabs(ym - y);
        if (tol >= moved) return dx + delta_interval(n, m, x + dx, ym, tol - moved, dx, y_end);
        y_end = ym;
    }
}

Value sample(const nim_t& n, const Value& count) {
    if (!count.is_numeric()) {
        lib0_error("@sample second argument must be a numeric, got %s", count->kindname());
        return Value();
    }
    const long k = count->get_int();
    if (k < 0) {
        lib0_error("@sample second argument must be positive, got %li", k);
        return Value();
    }
    if (static_cast<std::size_t>(k) >= max_steps) {
        lib0_error("@sample second argument is too large, got %li (at most %zu)", k, max_steps - 1);
        return Value();
    }
    std::vector<LinearDimension> dims(n->dimension());
    for (size_t i = 0; i < dims.size(); ++i) {
        const ScalarInterpolatedMap& m = n->dimensions()[i];
        const double x0 = m.breakpoints.empty() ? 0.0 : m.breakpoints.front();
        const double xe = m.breakpoints.empty() ? 0.0 : m.breakpoints.back();
        const double step = (xe - x0) / static_cast<double>(k + 1);
        double x = x0 + step;
        double y = m.apply(x);
        dims[i].join(x0, m.apply(x0), step, y);
        for (long j = 0; j < k; ++j) {
            x += step;
            const double next = m.apply(x);
            dims[i].join(x - step, y, step, next);
            y = next;
        }
    }
    return assemble(dims);
}

Value linearize(const nim_t& n, const Value& tolerance) {
    if (!tolerance.is_numeric()) {
        lib0_error("@linearize second argument must be a numeric, got %s", tolerance->kindname());
        return Value();
    }
    const double tol = std::fabs(tolerance->get_double());
    const std::vector<ScalarInterpolatedMap>& maps = n->dimensions();
    double x_start = std::numeric_limits<double>::infinity();
    double x_end = -std::numeric_limits<double>::infinity();
    for (const ScalarInterpolatedMap& m : maps) {
        if (m.segments.empty()) continue;
        if (m.breakpoints.front() < x_start) x_start = m.breakpoints.front();
        if (m.breakpoints.back() > x_end) x_end = m.breakpoints.back();
    }
    if (!(x_start <= x_end) || std::isinf(x_start)) {
        lib0_error("@linearize: the map has no segment to linearize");
        return Value();
    }
    auto step = [&](double x) {
        double s = STEP_UNBOUNDED;
        for (const ScalarInterpolatedMap& m : maps)
            s = std::min(s, dimension_step(m, x, tol));
        return s;
    };

    std::vector<LinearDimension> dims(maps.size());
    std::vector<double> starts(maps.size());
    double s = step(x_start);
    // Every dimension already at its end: one segment over the whole domain.
    if (s > STEP_BOUND) s = x_end - x_start;
    double x = x_start + s;
    for (size_t i = 0; i < maps.size(); ++i) {
        starts[i] = maps[i].apply(x);
        dims[i].join(x_start, maps[i].apply(x_start), s, starts[i]);
    }
    std::size_t steps = 1;
    while (x_end > x) {
        s = step(x);
        if (s > STEP_BOUND) break;
        if (++steps > max_steps) {
            lib0_error("@linearize: tolerance %g too small, the result would exceed %zu segments",
                       tol, max_steps);
            return Value();
        }
        x += s;
        for (size_t i = 0; i < maps.size(); ++i) {
            const double end = maps[i].apply(x);
            dims[i].join(x - s, starts[i], s, end);
            starts[i] = end;
        }
    }
    return assemble(dims);
}

Value align_breakpoints(const nim_t& n) {
    if (n->dimension() == 0) {
        lib0_error("@align_breakpoints: bad argument");
        return Value();
    }
    std::vector<double> all;
    for (const ScalarInterpolatedMap& m : n->dimensions())
        for (double b : m.breakpoints)
            if (!std::isnan(b)) all.push_back(b); // a NaN has no place in the order
    if (all.empty()) {
        lib0_error("@align_breakpoints: bad argument");
        return Value();
    }
    std::sort(all.begin(), all.end());
    std::vector<double> distinct{all.front()};
    for (double b : all)
        if (std::fabs(b - distinct.back()) > 2.220446049250313e-16) distinct.push_back(b);

    std::vector<LinearDimension> dims(n->dimension());
    for (size_t i = 0; i < dims.size(); ++i) {
        const ScalarInterpolatedMap& m = n->dimensions()[i];
        if (distinct.size() == 1) {
            const double y = m.apply(distinct.front());
            dims[i].join(distinct.front(), y, 0.0, y);
            continue;
        }
        for (size_t j = 1; j < distinct.size(); ++j) {
            const double a = distinct[j - 1];
            const double b = distinct[j];
            if (!dims[i].join(a, m.apply(a), b - a, m.apply(b))) {
                lib0_error("@align_breakpoints: something went bad");
                return Value();
            }
        }
    }
    return assemble(dims);
}
