/*
 * Derives the list of kept bins and their spacing from the window length and sample rate.
 */
#include "Dsp/SpectralGrid.h"

SpectralGrid SpectralGrid::make(float sample_rate, std::size_t window, std::size_t hop) {
    SpectralGrid grid;
    grid.sample_rate = sample_rate;
    grid.window = window;
    grid.hop = hop;
    // A window of 4096 gives 512 + 1 = 513 bins.
    grid.bins = static_cast<int>(0.125 * static_cast<double>(window) + 1);
    grid.frequencies.resize(static_cast<std::size_t>(grid.bins));
    for (int k = 0; k < grid.bins; ++k)
        grid.frequencies[k] = grid.bin_frequency(k);
    // Index 3 needs four bins; a window of 8 has two, so its resolution is 0.
    grid.resolution = grid.bins > 3 ? grid.frequencies[3] - grid.frequencies[2] : 0.0f;
    return grid;
}

float SpectralGrid::bin_frequency(int k) const {
    return static_cast<float>(k) * sample_rate / static_cast<float>(window - 2);
}
