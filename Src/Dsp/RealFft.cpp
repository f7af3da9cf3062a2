/*
 * Binds one single-precision FFTW plan to two arrays it allocates: the caller fills the input,
 * executes, then reads the output.
 */
#include "Dsp/RealFft.h"

#include <fftw3.h>

#include <mutex>

namespace {

// Harmless process-wide: it only serialises FFTW's own process-wide planner.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

RealFft::RealFft(std::size_t length) : length_(length) {
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4, so 6 gets no
    // plan and execute does nothing.
    if (length < 2 || (length & (length - 1)) != 0) return;
    std::lock_guard<std::mutex> hold(planner_mutex());
    input_ = fftwf_alloc_real(length);
    output_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(length / 2 + 1));
    if (!input_ || !output_) return;
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(length), input_,
                                  reinterpret_cast<fftwf_complex*>(output_), FFTW_ESTIMATE);
}

RealFft::~RealFft() {
    std::lock_guard<std::mutex> hold(planner_mutex());
    if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(input_);
    fftwf_free(output_);
}

void RealFft::execute() {
    if (plan_) fftwf_execute(static_cast<fftwf_plan>(plan_));
}
