/*
 * Turns a frame of samples into a magnitude spectrum by weighting it, running the FFT and scaling
 * each bin. Window, FFT and grid live in one set-up that set_analysis replaces whole, so a
 * spectrum can't mix two configurations. Until the first set-up succeeds, magnitudes refuses every
 * frame.
 */
#include "Dsp/SpectralFrontEnd.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Dsp/RealFft.h"
#include "Dsp/Windowing.h"

#include <cmath>
#include <new>

struct SpectralFrontEnd::Setup {
    SpectralGrid grid;
    std::vector<float> window;
    RealFft fft;
    explicit Setup(std::size_t n) : fft(n) {}
};

SpectralFrontEnd::SpectralFrontEnd() = default;
SpectralFrontEnd::~SpectralFrontEnd() = default;

bool SpectralFrontEnd::set_analysis(float sample_rate, std::size_t window, std::size_t hop) {
    // Writing the rate test as a negated comparison refuses NaN as well as zero and negative
    // rates.
    if (window < 8 || (window & (window - 1)) != 0 || !(sample_rate > 0.0f) ||
        !std::isfinite(sample_rate)) {
        CORVALA_ERROR("Analysis set-up refused: window %zu, sample rate %g", window,
                      static_cast<double>(sample_rate));
        return false;
    }
    // Planning and filling the window happen before the mutex is taken, so a running spectrum
    // delays only the swap.
    auto fresh = std::make_unique<Setup>(window);
    if (!fresh->fft.valid()) {
        CORVALA_ERROR("FFT_Setup failed to allocate enough memory for the real FFT.");
        return false;
    }
    fresh->grid = SpectralGrid::make(sample_rate, window, hop);
    try {
        fresh->window = periodic_hann(window);
    } catch (const std::bad_alloc&) {
        // A window the machine cannot hold keeps the working set-up rather than ending the
        // host.
        CORVALA_LOG(LogLevel::ERROR) << "FFT_VDSP Unable to allocate Buffer!";
        return false;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    setup_.swap(fresh);
    return true; // the old set-up goes with `fresh`, after the lock
}

bool SpectralFrontEnd::has_setup() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return setup_ != nullptr;
}

SpectralGrid SpectralFrontEnd::grid() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return setup_ ? setup_->grid : SpectralGrid{};
}

bool SpectralFrontEnd::set_input_gain(float gain) {
    if (!std::isfinite(gain) || gain < 0.0f) return false;
    // Relaxed order is enough because no other data is published through the gain.
    gain_.store(gain, std::memory_order_relaxed);
    return true;
}

bool SpectralFrontEnd::magnitudes(const float* frame, std::size_t n, std::vector<float>& out) {
    // The lock also guards the FFT's single pair of arrays, which concurrent calls would otherwise
    // overwrite.
    std::lock_guard<std::mutex> hold(mutex_);
    if (!setup_ || !frame || n != setup_->fft.length()) return false;
    float* x = setup_->fft.input();
    const float* w = setup_->window.data();
    // Read once, so a gain change in mid-frame can't scale part of it differently.
    const float gain = input_gain();
    if (gain != 1.0f)
        for (std::size_t i = 0; i < n; ++i)
            x[i] = frame[i] * w[i] * gain;
    else
        for (std::size_t i = 0; i < n; ++i)
            x[i] = frame[i] * w[i];
    setup_->fft.execute();
    const std::size_t half = n / 2 + 1;
    // Resizing happens only when the bin count changes: a window of 8 gives 5 values, and later
    // frames of 8 reuse the storage.
    if (out.size() != half) out.assign(half, 0.0f);
    const std::complex<float>* X = setup_->fft.output();
    for (std::size_t k = 0; k < half; ++k)
        out[k] = 2.0f * std::abs(X[k]);
    return true;
}
