/*
 * Computes one period of a raised cosine: four points give 0, 0.5, 1, 0.5, without repeating the
 * opening zero.
 */
#include "Dsp/Windowing.h"

#include <cmath>
#include <numbers>

std::vector<float> periodic_hann(std::size_t n) {
    std::vector<float> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<float>((1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(n))) /
                                  2.0);
    return w;
}
