// The magnitude spectrum of one analysis window: Hann weighting, the input gain, a real
// FFT, and |2 X[k]| for k = 0 .. N/2 (twice the DFT, unnormalised: the scale the
// observation models and the measured templates were made with).
//
// The set-up is replaced from the host's threads while the analysis thread computes
// spectra without any other lock, so a set-up is built aside and swapped in under the
// front end's own mutex, which a spectrum holds only while it runs. A frame whose length
// is not the set-up's window (one cut before a change of window) is refused rather than
// read past its end.
#pragma once

#include "Dsp/SpectralGrid.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class SpectralFrontEnd {
public:
    SpectralFrontEnd();
    ~SpectralFrontEnd();
    SpectralFrontEnd(const SpectralFrontEnd&) = delete;
    SpectralFrontEnd& operator=(const SpectralFrontEnd&) = delete;

    // Plans the FFT of a window of `window` samples (a power of two, at least 8). False,
    // with a report, when the window is refused or FFTW cannot plan it; the previous
    // set-up then stays.
    bool set_analysis(float sample_rate, std::size_t window, std::size_t hop);
    bool has_setup() const;
    // A copy of the current grid (empty frequencies before the first set-up).
    SpectralGrid grid() const;

    // Not finite or negative gains are refused: they would turn every later spectrum
    // into NaNs or negative magnitudes.
    bool set_input_gain(float gain);
    float input_gain() const { return gain_.load(std::memory_order_relaxed); }

    // The spectrum of `n` samples into `out` (N/2 + 1 values; `out` grows only on its
    // first use). False, `out` unchanged, without a set-up or when n is not its window.
    bool magnitudes(const float* frame, std::size_t n, std::vector<float>& out);

private:
    struct Setup;
    mutable std::mutex mutex_;
    std::unique_ptr<Setup> setup_;
    std::atomic<float> gain_{1.0f};
};
