// The easing formulas that need no transcendental function besides the square root,
// shared by map segments (double) and curve segments (float). Written once so that both
// precisions keep the same shapes; the constants are double literals rounded to T, which
// gives the single-precision roundings curves always used.
#pragma once

#include "Exp/Maps/InterpolationType.h"

#include <cmath>

// The bounce-out shape over [0, 1].
template <typename T>
T bounce_shape(T r) {
    if (r < T(0.36363636363636365)) return T(7.5625) * r * r;
    if (r < T(0.7272727272727273)) {
        const T s = r - T(0.5454545454545454);
        return T(7.5625) * s * s + T(0.75);
    }
    // Compared in double in both precisions: the float rounding of this bound would move
    // the seam.
    if (static_cast<double>(r) < 0.9090909090909091) {
        const T s = r - T(0.8181818181818182);
        return T(7.5625) * s * s + T(0.9375);
    }
    const T s = r - T(0.9545454545454546);
    return T(7.5625) * s * s + T(0.984375);
}

// Sets `out` to the value at x of a segment of an algebraic easing type (back, bounce,
// cubic, circular, quadratic, quartic, quintic) and answers true; any other type is left
// to the caller.
template <typename T>
bool algebraic_easing(interpolate_type type, T x, T y0, T c, T d, T& out) {
    const T t = x / d;
    const T p = x / (d * T(0.5));
    const T h = c / 2;
    switch (type) {
    case IT_BACK_IN:
        out = y0 + c * t * t * (T(2.70158) * t - T(1.70158));
        return true;
    case IT_BACK_OUT: {
        const T s = t - 1;
        out = y0 + c * ((T(2.70158) * s + T(1.70158)) * s * s + 1);
        return true;
    }
    case IT_BACK_IN_OUT: {
        if (p < 1) {
            out = y0 + h * p * p * (T(3.5949095) * p - T(2.5949095));
            return true;
        }
        const T q = p - 2;
        out = y0 + h * ((T(3.5949095) * q + T(2.5949095)) * q * q + 2);
        return true;
    }
    case IT_BOUNCE_IN:
        out = y0 + c - c * bounce_shape((d - x) / d);
        return true;
    case IT_BOUNCE_OUT:
        out = y0 + c * bounce_shape(t);
        return true;
    case IT_BOUNCE_IN_OUT:
        if (x < d / 2)
            out = y0 + (c - c * bounce_shape((d - 2 * x) / d)) / 2;
        else
            out = y0 + h + c * bounce_shape((2 * x - d) / d) / 2;
        return true;
    case IT_CUBIC_IN:
        out = y0 + c * t * t * t;
        return true;
    case IT_CUBIC_OUT: {
        const T s = t - 1;
        out = y0 + c * (s * s * s + 1);
        return true;
    }
    case IT_CUBIC_IN_OUT: {
        if (p < 1) {
            out = y0 + h * p * p * p;
            return true;
        }
        const T q = p - 2;
        out = y0 + h * (q * q * q + 2);
        return true;
    }
    case IT_CIRC_IN:
        out = y0 - c * (std::sqrt(1 - t * t) - 1);
        return true;
    case IT_CIRC_OUT: {
        const T s = t - 1;
        out = y0 + c * std::sqrt(1 - s * s);
        return true;
    }
    case IT_CIRC_IN_OUT: {
        if (p < 1) {
            out = y0 + h * (1 - std::sqrt(1 - p * p));
            return true;
        }
        const T q = p - 2;
        out = y0 + h * (std::sqrt(1 - q * q) + 1);
        return true;
    }
    case IT_QUAD_IN:
        out = y0 + c * t * t;
        return true;
    case IT_QUAD_OUT:
        out = y0 - c * t * (t - 2);
        return true;
    case IT_QUAD_IN_OUT:
        if (p < 1)
            out = y0 + h * p * p;
        else
            out = y0 - h * ((p - 1) * (p - 3) - 1);
        return true;
    case IT_QUART_IN:
        out = y0 + c * t * t * t * t;
        return true;
    case IT_QUART_OUT: {
        const T s = t - 1;
        out = y0 - c * (s * s * s * s - 1);
        return true;
    }
    case IT_QUART_IN_OUT: {
        if (p < 1) {
            out = y0 + h * p * p * p * p;
            return true;
        }
        const T q = p - 2;
        out = y0 - h * (q * q * q * q - 2);
        return true;
    }
    case IT_QUINT_IN:
        out = y0 + c * t * t * t * t * t;
        return true;
    case IT_QUINT_OUT: {
        const T s = t - 1;
        out = y0 + c * (s * s * s * s * s + 1);
        return true;
    }
    case IT_QUINT_IN_OUT: {
        if (p < 1) {
            out = y0 + h * p * p * p * p * p;
            return true;
        }
        const T q = p - 2;
        out = y0 + h * (q * q * q * q * q + 2);
        return true;
    }
    default:
        return false;
    }
}
