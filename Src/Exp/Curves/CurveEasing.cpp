#include "Exp/Curves/CurveEasing.h"

#include "Base/Error.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

float pow2f(float e) {
    return static_cast<float>(std::exp2(static_cast<double>(e)));
}
float sinf_d(float a) {
    return static_cast<float>(std::sin(static_cast<double>(a)));
}
float cosf_d(float a) {
    return static_cast<float>(std::cos(static_cast<double>(a)));
}

float bounce_shape(float r) {
    if (r < 0.36363637f) return 7.5625f * r * r;
    if (r < 0.72727275f) {
        const float s = r - 0.54545456f;
        return 7.5625f * s * s + 0.75f;
    }
    if (static_cast<double>(r) < 0.9090909090909091) {
        const float s = r - 0.8181818f;
        return 7.5625f * s * s + 0.9375f;
    }
    const float s = r - 0.95454544f;
    return 7.5625f * s * s + 0.984375f;
}

} // namespace

float curve_easing(float x, interpolate_type type, float y0, float c, float d) {
    const float t = x / d;
    const float p = x / (d * 0.5f);
    const float h = c / 2;
    const float pi = static_cast<float>(PI);
    switch (type) {
    case IT_LINEAR:
        return d == 0.0f ? y0 : y0 + x * c / d;
    case IT_BACK_IN:
        return y0 + c * t * t * (2.70158f * t - 1.70158f);
    case IT_BACK_OUT: {
        const float s = t - 1;
        return y0 + c * ((2.70158f * s + 1.70158f) * s * s + 1);
    }
    case IT_BACK_IN_OUT: {
        if (p < 1) return y0 + h * p * p * (3.5949094f * p - 2.5949094f);
        const float q = p - 2;
        return y0 + h * ((3.5949094f * q + 2.5949094f) * q * q + 2);
    }
    case IT_BOUNCE_IN:
        return y0 + c - c * bounce_shape((d - x) / d);
    case IT_BOUNCE_OUT:
        return y0 + c * bounce_shape(t);
    case IT_BOUNCE_IN_OUT:
        if (x < d / 2) return y0 + (c - c * bounce_shape((d - 2 * x) / d)) / 2;
        return y0 + h + c * bounce_shape((2 * x - d) / d) / 2;
    case IT_CUBIC_IN:
        return y0 + c * t * t * t;
    case IT_CUBIC_OUT: {
        const float s = t - 1;
        return y0 + c * (s * s * s + 1);
    }
    case IT_CUBIC_IN_OUT: {
        if (p < 1) return y0 + h * p * p * p;
        const float q = p - 2;
        return y0 + h * (q * q * q + 2);
    }
    case IT_CIRC_IN:
        return y0 - c * (std::sqrt(1 - t * t) - 1);
    case IT_CIRC_OUT: {
        const float s = t - 1;
        return y0 + c * std::sqrt(1 - s * s);
    }
    case IT_CIRC_IN_OUT: {
        if (p < 1) return y0 + h * (1 - std::sqrt(1 - p * p));
        const float q = p - 2;
        return y0 + h * (std::sqrt(1 - q * q) + 1);
    }
    case IT_ELASTIC_IN: {
        if (x == 0) return y0;
        if (t == 1) return y0 + c;
        const float period = 0.3f * d;
        const float r = t - 1;
        return y0 - c * pow2f(10 * r) * sinf_d(2 * pi * (r * d - period / 4) / period);
    }
    case IT_ELASTIC_OUT: {
        if (x == 0) return y0;
        if (t == 1) return y0 + c;
        const float period = 0.3f * d;
        return y0 + c + c * pow2f(-10 * t) * sinf_d(2 * pi * (x - period / 4) / period);
    }
    case IT_ELASTIC_IN_OUT: {
        if (x == 0) return y0;
        if (p == 2) return y0 + c;
        const float period = 0.45000001788139343f * d;
        const float r = p - 1;
        const float wave = sinf_d(2 * pi * (r * d - period / 4) / period);
        if (p < 1) return y0 - h * pow2f(10 * r) * wave;
        return y0 + c + h * pow2f(-10 * r) * wave;
    }
    case IT_EXP_IN:
        if (x == 0) return y0;
        return y0 + c * pow2f(10 * (t - 1));
    case IT_EXP_OUT:
        if (x == d) return y0 + c;
        return y0 + c * (1 - pow2f(-10 * x / d));
    case IT_EXP_IN_OUT:
        if (x == 0) return y0;
        if (x == d) return y0 + c;
        if (p < 1) return y0 + h * pow2f(10 * (p - 1));
        return y0 + h * (2 - pow2f(-10 * (p - 1)));
    case IT_QUAD_IN:
        return y0 + c * t * t;
    case IT_QUAD_OUT:
        return y0 - c * t * (t - 2);
    case IT_QUAD_IN_OUT:
        if (p < 1) return y0 + h * p * p;
        return y0 - h * ((p - 1) * (p - 3) - 1);
    case IT_QUART_IN:
        return y0 + c * t * t * t * t;
    case IT_QUART_OUT: {
        const float s = t - 1;
        return y0 - c * (s * s * s * s - 1);
    }
    case IT_QUART_IN_OUT: {
        if (p < 1) return y0 + h * p * p * p * p;
        const float q = p - 2;
        return y0 - h * (q * q * q * q - 2);
    }
    case IT_QUINT_IN:
        return y0 + c * t * t * t * t * t;
    case IT_QUINT_OUT: {
        const float s = t - 1;
        return y0 + c * (s * s * s * s * s + 1);
    }
    case IT_QUINT_IN_OUT: {
        if (p < 1) return y0 + h * p * p * p * p * p;
        const float q = p - 2;
        return y0 + h * (q * q * q * q * q + 2);
    }
    case IT_SINE_IN:
        return y0 + c - c * cosf_d(t * pi / 2);
    case IT_SINE_OUT:
        return y0 + c * sinf_d(t * pi / 2);
    case IT_SINE_IN_OUT:
        return y0 - h * (cosf_d(pi * x / d) - 1);
    default:
        break;
    }
    CORVALA_INTERNAL_ERROR();
    return 0.0f;
}
