// Inversions of one segment: the inverse function (a beat-to-second segment becomes a
// second-to-beat one), the pointwise inverse (beats per minute become minutes per beat) and
// the absolute value of the end values. Each closed form is the exact inverse of the kind
// that the schedulers' chains produce: linear <-> linear, poly3 <-> sqrt, plog <-> pexp for
// the inverse function; linear <-> pinv, sqrt <-> dsqrt for the pointwise inverse.
#include "Exp/Maps/SimpleScalarNim.h"

#include "Base/Error.h"

#include <cmath>

namespace {

// 1 / y, with the value 0 (a tempo at rest) giving +infinity whatever its sign bit.
double inverse_of(double y) {
    return y == 0 ? INFINITY : 1 / y;
}

// The height from an infinite start: no finite height reaches a finite end from there,
// and inf - inf would give NaN. The segment then reads its start value at both ends.
double height_between(double start, double end) {
    if (std::isinf(start)) return 0;
    return end - start;
}

} // namespace

// Inverse function

bool SimpleScalarNim::has_closed_reciproc() const {
    switch (kind) {
    case IT_LINEAR:
    case IT_PLOG:
    case IT_SQRT:
        return true;
    case IT_POLY3:
        return std::fabs(u) < NIM_EPS;
    default:
        return false;
    }
}

SimpleScalarNim SimpleScalarNim::reciproc(double x) const {
    // The inverse rises by this segment's width over this segment's height, from x.
    const double height = std::isinf(x) ? 0.0 : (d + x) - x;
    auto placed = [&](interpolate_type k, double u1, double v1, double w1, double alpha1) {
        SimpleScalarNim r = with_fields(k, c, x, height, u1, v1, w1, alpha1);
        r.simplify_ssn();
        return r;
    };
    auto flat_to_infinity = [&](double width, double slope) {
        SimpleScalarNim r =
            with_fields(IT_LINEAR, width, x, std::isinf(x) ? 0.0 : INFINITY, 0, 0, slope, 1.0);
        r.simplify_ssn();
        return r;
    };

    switch (kind) {
    case IT_LINEAR:
        if (!std::isinf(d)) return placed(IT_LINEAR, 0, 0, 0, 1.0);
        // A ramp reverses into a ramp; a constant tail is never left: the inverse leaps.
        if (w != 0) return flat_to_infinity(INFINITY, 1 / w);
        return flat_to_infinity(0, 0);
    case IT_POLY3: {
        if (std::fabs(u) >= NIM_EPS) {
            CORVALA_ERROR("Reciproc of a nim not yet defined for full POLY3");
            return empty();
        }
        // y0 + w·t + v·t² solved for t: a square root around the parabola's summit.
        const double lead = w * w / (4 * v * v);
        double v1 = lead < 0 ? 0 : lead;
        if (c / v + lead < 0) v1 = -c / v;
        const double w1 = x - w / (2 * v);
        const double alpha1 = std::sqrt(v1) + w1 - x < 1e-4 ? 1.0 : -1.0;
        return placed(IT_SQRT, 1 / v, v1, w1, alpha1);
    }
    case IT_PLOG:
        if (c < NIM_EPS) return placed(IT_LINEAR, 0, 0, 0, 1.0);
        return placed(IT_PEXP, u, v - u * x, w - y0, 1.0);
    case IT_SQRT:
        if (c < NIM_EPS) return placed(IT_LINEAR, 0, 0, 0, 1.0);
        return placed(IT_POLY3, 0, 1 / u, 2 * (y0 - w) / u, 1.0);
    default:
        CORVALA_ERROR("Reciproc of a nim not yet defined for interpolation type %s (u=%f, v=%f, "
                      "w=%f, alpha=%f)",
                      interpol_to_pr_str(kind).c_str(), u, v, w, alpha);
        return empty();
    }
}

// Pointwise inverse

bool SimpleScalarNim::has_closed_inverse() const {
    switch (kind) {
    case IT_LINEAR:
    case IT_PINV:
    case IT_DSQRT:
        return true;
    case IT_SQRT:
        return std::fabs(w) < NIM_EPS;
    default:
        return false;
    }
}

SimpleScalarNim SimpleScalarNim::inverse_symb() const {
    const double start = inverse_of(y0);
    if (d < NIM_EPS) return with_fields(IT_LINEAR, d, start, 0, 0, 0, 0, 1.0);
    const double end = inverse_of(y0 + c);
    SimpleScalarNim r;
    switch (kind) {
    case IT_LINEAR:
        if (c == 0) {
            r = with_fields(IT_LINEAR, d, start, 0, 0, 0, 0, 1.0);
        } else {
            r = with_fields(IT_PINV, d, start, height_between(start, end), linear_slope(), y0, 0,
                            1.0);
        }
        break;
    case IT_PINV:
        // 1 / (u·x + v) inverts into the straight line u·x + v.
        r = with_fields(IT_LINEAR, d, start, nim_height(IT_LINEAR, start, end), u, v,
                        std::isinf(d) ? u : w, 1.0);
        if (std::isinf(start)) r.c = 0;
        break;
    case IT_SQRT:
        if (std::fabs(w) >= NIM_EPS) {
            CORVALA_ERROR("Symbolic inversion of a Sqrt with w=%g not yet defined", w);
            CORVALA_ERROR("Symbolic inversion of a nim not yet defined for interpolation type %s",
                          interpol_to_pr_str(kind).c_str());
            return empty();
        }
        // 1 / (alpha·√g) = alpha·(1 / alpha²) / √g.
        r = with_fields(IT_DSQRT, d, start, height_between(start, end), u, v, 1 / (alpha * alpha),
                        alpha);
        break;
    case IT_DSQRT: {
        // √g / (alpha·w) = sign(alpha·w)·√(g / (alpha·w)²).
        const double scale = (alpha * w) * (alpha * w);
        r = with_fields(IT_SQRT, d, start, height_between(start, end), u / scale, v / scale, 0,
                        alpha * w < 0 ? -1.0 : 1.0);
        break;
    }
    default:
        CORVALA_ERROR("Symbolic inversion of a nim not yet defined for interpolation type %s",
                      interpol_to_pr_str(kind).c_str());
        return empty();
    }
    r.simplify_ssn();
    return r;
}

// Absolute values

SimpleScalarNim SimpleScalarNim::positive_nim() const {
    if (kind > IT_POLY3) return *this;
    const double start = std::fabs(y0);
    const double end = std::fabs(y0 + c);
    SimpleScalarNim r =
        with_fields(kind, d, start, nim_height(kind, start, end), 0, 0, std::fabs(w), 1.0);
    r.simplify_ssn();
    return r;
}
