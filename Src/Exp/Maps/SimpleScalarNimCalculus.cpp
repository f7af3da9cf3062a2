// Calculus on one segment: chords, definite integrals, antiderivative and derivative.
// The closed forms cover what the schedulers' chains produce (a linear tempo, inverted,
// is a pinv whose integral is a plog), so that beat-to-second maps stay exact; every other
// kind is approximated by chords, which integrate and derive exactly.
#include "Exp/Maps/SimpleScalarNim.h"

#include "Base/Error.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double LN2 = std::numbers::ln2;

// u·x + v at the offset x: the argument of the pinv, plog, sqrt and dsqrt formulas.
double affine(const SimpleScalarNim& s, double x) {
    return s.u * x + s.v;
}

// p(d) - p(0) of the cubic y0 + w·x + v·x² + u·x³. Over an infinite width the sign of the
// leading coefficient decides, where the plain products would give inf - inf.
double poly_height(double d, double u, double v, double w) {
    if (!std::isinf(d)) return d * (w + d * (v + u * d));
    const double lead = u != 0 ? u : (v != 0 ? v : w);
    return lead == 0 ? 0.0 : std::copysign(INFINITY, lead);
}

SimpleScalarNim poly3(double d, double y0, double u, double v, double w) {
    SimpleScalarNim r =
        SimpleScalarNim::with_fields(IT_POLY3, d, y0, poly_height(d, u, v, w), u, v, w, 1.0);
    r.simplify_ssn();
    return r;
}

} // namespace

// Linearisation

std::vector<SimpleScalarNim> SimpleScalarNim::linearize(double tol) const {
    if (kind == IT_LINEAR) return {*this};
    if (std::isinf(d)) {
        // Only constant tails and ramps may be infinite; their chord is themselves.
        SimpleScalarNim tail = with_fields(IT_LINEAR, d, y0, c, 0, 0, std::isinf(c) ? w : 0, 1.0);
        if (!std::isinf(c)) tail.c = 0;
        return {tail};
    }
    const double t = tol == 0 ? 0.04 * std::fabs(c) : (tol < 0 ? -tol * std::fabs(c) : tol);
    std::vector<SimpleScalarNim> out;
    if (std::fabs(c) <= t) {
        out.emplace_back(IT_LINEAR, d, y0, y0 + c);
        return out;
    }
    if (is_con()) {
        linearize(out, t, 0, 0, y0, d, y0 + c);
    } else {
        // A shape that turns at its middle is refined from there, each half on its own.
        const double m = eval(d / 2);
        linearize(out, t, 0, 0, y0, d / 2, m);
        linearize(out, t, 0, d / 2, m, d, y0 + c);
    }
    return out;
}

void SimpleScalarNim::linearize(std::vector<SimpleScalarNim>& out, double tol, int depth, double xa,
                                double ya, double xb, double yb) const {
    if (depth > 5) {
        out.emplace_back(IT_LINEAR, xb - xa, ya, yb);
        return;
    }
    const double xm = (xa + xb) / 2;
    const double ym = eval(xm);
    if (std::fabs(ym - (ya + yb) / 2) < tol) {
        out.emplace_back(IT_LINEAR, xm - xa, ya, ym);
        out.emplace_back(IT_LINEAR, xb - xm, ym, yb);
        return;
    }
    linearize(out, tol, depth + 1, xa, ya, xm, ym);
    linearize(out, tol, depth + 1, xm, ym, xb, yb);
}

// Definite integrals

double SimpleScalarNim::n_integrate(double a, double b, double eps) const {
    const double h = b - a;
    double previous_t = 0;
    double previous_s = 0;
    double t = (h / 2) * (eval(a) + eval(b));
    for (int step = 0; step <= 16; ++step) {
        if (step > 0) {
            const double n = std::ldexp(1.0, step - 1);
            const double delta = h / n;
            double sum = 0;
            for (long j = 0; j < static_cast<long>(n); ++j)
                sum += eval(a + delta / 2 + static_cast<double>(j) * delta);
            t = (previous_t + h * sum / n) / 2;
        }
        const double s = (4 * t - previous_t) / 3;
        if (step >= 6 && (eps * std::fabs(previous_s) > std::fabs(s - previous_s) ||
                          (s == 0 && previous_s == 0)))
            return s;
        previous_s = s;
        previous_t = t;
    }
    CORVALA_ERROR("Too many steps in numerical integration of a %s on [%f, %f]",
                  interpol_to_str(kind).c_str(), a, b);
    return 0;
}

double SimpleScalarNim::integrate(double a, double b) const {
    if (!(b > a)) return 0;
    if (!is_valid_interpol(kind)) {
        CORVALA_INTERNAL_ERROR();
        return 0;
    }
    if (std::isinf(d)) {
        // A constant tail or a ramp: its width is no scale for the shape.
        const double slope = linear_slope();
        return y0 * (b - a) + slope * (b * b - a * a) / 2;
    }
    if (d < NIM_EPS) return 0;

    auto antiderivative = [this](double x) {
        const double t = x / d;
        switch (kind) {
        case IT_LINEAR:
            return y0 * x + c * x * x / (2 * d);
        case IT_BACK_IN:
            return y0 * x + c * d * (2.70158 * std::pow(t, 4) / 4 - 1.70158 * std::pow(t, 3) / 3);
        case IT_BACK_OUT: {
            const double s = t - 1;
            return y0 * x +
                   c * d * (2.70158 * std::pow(s, 4) / 4 + 1.70158 * std::pow(s, 3) / 3 + s);
        }
        case IT_CUBIC_IN:
            return y0 * x + c * d * std::pow(t, 4) / 4;
        case IT_CUBIC_OUT:
            return y0 * x + c * d * (std::pow(t - 1, 4) / 4 + t);
        case IT_EXP_IN:
            return y0 * x + c * d * std::exp2(10 * (t - 1)) / (10 * LN2);
        case IT_EXP_OUT:
            return (y0 + c) * x + c * d * std::exp2(-10 * t) / (10 * LN2);
        case IT_QUAD_IN:
            return y0 * x + c * d * t * t * t / 3;
        case IT_QUAD_OUT:
            return y0 * x - c * d * (t * t * t / 3 - t * t);
        case IT_QUART_IN:
            return y0 * x + c * d * std::pow(t, 5) / 5;
        case IT_QUART_OUT:
            return y0 * x - c * d * (std::pow(t - 1, 5) / 5 - t);
        case IT_SINE_IN:
            return (y0 + c) * x -
                   c * d * (2 / std::numbers::pi) * std::sin(t * std::numbers::pi / 2);
        case IT_SINE_OUT:
            return y0 * x - c * d * (2 / std::numbers::pi) * std::cos(t * std::numbers::pi / 2);
        case IT_SINE_IN_OUT:
            return (y0 + c / 2) * x -
                   c * d * std::sin(std::numbers::pi * t) / (2 * std::numbers::pi);
        default: // poly3, on the offset itself
            return y0 * x + w * x * x / 2 + v * x * x * x / 3 + u * x * x * x * x / 4;
        }
    };
    // Each half of cubic_in_out has its own antiderivative, up to a constant.
    auto cubic_in_out = [this](double x, bool second_half) {
        const double p = x / (d / 2);
        if (!second_half) return y0 * x + (c / 2) * (d / 2) * std::pow(p, 4) / 4;
        return y0 * x + (c / 2) * (d / 2) * (std::pow(p - 2, 4) / 4 + 2 * p);
    };

    switch (kind) {
    case IT_LINEAR:
    case IT_BACK_IN:
    case IT_BACK_OUT:
    case IT_CUBIC_IN:
    case IT_CUBIC_OUT:
    case IT_EXP_IN:
    case IT_EXP_OUT:
    case IT_QUAD_IN:
    case IT_QUAD_OUT:
    case IT_QUART_IN:
    case IT_QUART_OUT:
    case IT_SINE_IN:
    case IT_SINE_OUT:
    case IT_SINE_IN_OUT:
    case IT_POLY3:
        return antiderivative(b) - antiderivative(a);
    case IT_CUBIC_IN_OUT: {
        const double half = d / 2;
        if (b <= half) return cubic_in_out(b, false) - cubic_in_out(a, false);
        if (a >= half) return cubic_in_out(b, true) - cubic_in_out(a, true);
        return (cubic_in_out(half, false) - cubic_in_out(a, false)) +
               (cubic_in_out(b, true) - cubic_in_out(half, true));
    }
    case IT_PINV: {
        // ln(g(b) / g(a)) / u holds on either side of the pole; across it the integral
        // diverges and the numerical rule says so.
        const double ga = affine(*this, a);
        const double gb = affine(*this, b);
        if (ga * gb > 0) return std::log(gb / ga) / u;
        return n_integrate(a, b, 1e-5);
    }
    default:
        return n_integrate(a, b, 1e-5);
    }
}

// Antiderivative

bool SimpleScalarNim::has_closed_integral() const {
    switch (kind) {
    case IT_LINEAR:
        return true;
    case IT_POLY3:
        // A true cubic integrates to degree 4, which no kind holds.
        return u == 0;
    case IT_PINV:
        // The logarithm needs u·x + v positive at the start; a negative tempo has no
        // logarithmic antiderivative of this form.
        return v > 0 || std::isinf(y0);
    case IT_PEXP:
        return std::fabs(v) < NIM_EPS && u != 0;
    case IT_DSQRT:
        return v >= 0;
    default:
        return false;
    }
}

SimpleScalarNim SimpleScalarNim::integrate_symb(double c0) const {
    if (std::isinf(c0) || std::isinf(y0))
        return with_fields(IT_LINEAR, d, INFINITY, 0, 0, 0, 0, 1.0);
    if (d < NIM_EPS && !std::isinf(d)) {
        // No width, no area: a jump integrates to nothing (its slope would be c / 0).
        return with_fields(IT_LINEAR, std::max(d, 0.0), c0, 0, 0, 0, 0, 1.0);
    }

    if (!has_closed_integral()) {
        CORVALA_ERROR("Symbolic integration of a nim not yet defined for interpolation type %s "
                      "(u=%f, v=%f, alpha=%f)",
                      interpol_to_pr_str(kind).c_str(), u, v, alpha);
        return empty();
    }

    SimpleScalarNim r;
    switch (kind) {
    case IT_LINEAR:
        if (c != 0) return poly3(d, c0, 0, linear_slope() / 2, y0);
        if (!std::isinf(d)) return SimpleScalarNim(IT_LINEAR, d, c0, c0 + y0 * d);
        if (y0 == 0) return with_fields(IT_LINEAR, d, c0, 0, 0, 0, 0, 1.0);
        return with_fields(IT_LINEAR, d, c0, INFINITY, 0, 0, y0, 1.0);
    case IT_POLY3:
        if (v == 0 && w == 0) return SimpleScalarNim(IT_LINEAR, d, c0, c0 + y0 * d);
        return poly3(d, c0, v / 3, w / 2, y0);
    case IT_PINV: {
        const double w1 = c0 - std::log(v) / u;
        const double g = affine(*this, d);
        r = with_fields(IT_PLOG, d, c0, 0, u, v, w1, 1.0);
        if (u < 0 && g < NIM_EPS) {
            // The tempo reaches 0 at the pole -v / u: the time spent there is infinite,
            // and nothing after the pole is ever reached.
            if (g <= 0) r.d = -v / u;
            r.c = INFINITY;
        } else {
            // ln(g / v) / u, without the cancellation of ln(g) / u + w1 - c0.
            r.c = std::log1p(u * d / v) / u;
        }
        break;
    }
    case IT_PEXP: {
        const double v1 = std::exp(-u * w) - u * u * c0 / alpha;
        r = with_fields(IT_PEXP, d, c0, 0, u, v1, w, alpha / u);
        r.c = (alpha / (u * u)) * (std::exp(u * (d - w)) - v1) - c0;
        break;
    }
    default: { // dsqrt
        // alpha·w / √(u·x + v) integrates to (2·alpha·w / u)·√(u·x + v): the signs of
        // alpha, w and u give the direction, whatever the sign of the height.
        const double sigma = alpha * (w < 0 ? -1 : 1) * (u < 0 ? -1 : 1);
        const double u1 = 4 * w * w / u;
        const double v1 = 4 * w * w * v / (u * u);
        const double w1 = c0 - sigma * std::sqrt(v1);
        r = with_fields(IT_SQRT, d, c0, 0, u1, v1, w1, sigma);
        r.c = sigma * std::sqrt(std::max(0.0, u1 * d + v1)) + w1 - c0;
        break;
    }
    }
    r.simplify_ssn();
    return r;
}

// Derivative

bool SimpleScalarNim::has_closed_derivative() const {
    return kind == IT_LINEAR || kind == IT_POLY3 || (kind == IT_PEXP && u != 0);
}

SimpleScalarNim SimpleScalarNim::derivate() const {
    if (d < NIM_EPS || (kind == IT_LINEAR && std::isinf(d) && w == 0)) return empty();
    if (!has_closed_derivative()) {
        CORVALA_ERROR("Symbolic derivation of a nim not yet defined for interpolation type %s",
                      interpol_to_pr_str(kind).c_str());
        return empty();
    }
    SimpleScalarNim r;
    if (kind == IT_PEXP) {
        const double start = alpha * std::exp(-u * w);
        r = with_fields(IT_PEXP, d, start, alpha * std::exp(u * (d - w)) - start, u, 0, w,
                        alpha * u);
    } else if (kind == IT_POLY3) {
        r = with_fields(IT_POLY3, d, w, poly_height(d, 0, 3 * u, 2 * v), 0, 3 * u, 2 * v, 1.0);
    } else {
        r = with_fields(IT_LINEAR, d, linear_slope(), 0, 0, 0, 0, 1.0);
    }
    r.simplify_ssn();
    return r;
}
