/*
 * Gives the height at x of a curve segment that starts at y0, rises by c and lasts d.
 * algebraic_easing is asked first and its answer is final when it accepts the type; the switch
 * covers the linear, elastic, exponential and sine shapes left over. Sines, cosines and powers of
 * two are computed in double and rounded to float.
 */
#include "Exp/Curves/CurveEasing.h"

#include "Base/Error.h"
#include "Exp/Maps/EasingFormulas.h"

#include <cmath>
#include <numbers>

namespace {

float pow2f(float e) {
    return static_cast<float>(std::exp2(static_cast<double>(e)));
}
float sinf_d(float a) {
    return static_cast<float>(std::sin(static_cast<double>(a)));
}
float cosf_d(float a) {
    return static_cast<float>(std::cos(static_cast<double>(a)));
}

} // namespace

float curve_easing(float x, interpolate_type type, float y0, float c, float d) {
    float eased;
    if (algebraic_easing(type, x, y0, c, d, eased)) return eased;
    const float t = x / d;
    const float p = x / (d * 0.5f);
    const float h = c / 2;
    const float pi = static_cast<float>(std::numbers::pi);
    switch (type) {
    case IT_LINEAR:
        return d == 0.0f ? y0 : y0 + x * c / d;
    case IT_ELASTIC_IN: {
        // The end points are returned directly because the formula misses the start: at x = 0 it
        // gives y0 + c * 2^-10 * -0.5, not y0.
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
        // p runs from 0 to 2, so r is 0 at mid-segment. There wave is -1 and both branches give y0
        // + h, which joins the halves without a step.
        const float r = p - 1;
        const float wave = sinf_d(2 * pi * (r * d - period / 4) / period);
        if (p < 1) return y0 - h * pow2f(10 * r) * wave;
        return y0 + c + h * pow2f(-10 * r) * wave;
    }
    case IT_EXP_IN:
        if (x == 0) return y0;
        return y0 + c * pow2f(10 * (t - 1));
    case IT_EXP_OUT:
        // Without this test the segment would stop short: at x = d the formula yields 1 - 2^-10 of
        // the height.
        if (x == d) return y0 + c;
        return y0 + c * (1 - pow2f(-10 * x / d));
    case IT_EXP_IN_OUT:
        if (x == 0) return y0;
        if (x == d) return y0 + c;
        // The halves meet at p = 1, where 2^0 = 1 makes each return y0 + h.
        if (p < 1) return y0 + h * pow2f(10 * (p - 1));
        return y0 + h * (2 - pow2f(-10 * (p - 1)));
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
