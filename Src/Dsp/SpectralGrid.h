// The frequencies of the spectrum bins the listening machine compares. Only the bins up
// to an eighth of the sample rate are kept: above that a piano or voice carries little
// energy and much noise. Bin k is placed at k x rate / (N - 2), not k x rate / N, which
// the templates are tuned to; the resolution is the spacing of that list.
#pragma once

#include <cstddef>
#include <vector>

struct SpectralGrid {
    float sample_rate = 44100.0f;
    std::size_t window = 4096;
    std::size_t hop = 512;
    int bins = 513;
    std::vector<float> frequencies;
    float resolution = 0.0f;

    // The grid of a window of `window` samples (at least 4) at `sample_rate` Hz.
    static SpectralGrid make(float sample_rate, std::size_t window, std::size_t hop);
    // The frequency of bin k, recomputed as the templates do (single precision).
    float bin_frequency(int k) const;
};
