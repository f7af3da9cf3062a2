// A forward real FFT of one length on FFTW, with its own aligned input and output
// arrays. Planning and freeing a plan go through FFTW's planner, which is not
// thread-safe, so both are serialised process-wide; running a plan is safe on any
// thread. A plan is made with FFTW_ESTIMATE: measuring would run FFTs for seconds on
// the host's thread and overwrite the arrays.
#pragma once

#include <complex>
#include <cstddef>

class RealFft {
public:
    // `length` must be a power of two of at least 2; `valid()` says whether FFTW made the
    // plan.
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    bool valid() const { return plan_ != nullptr; }
    std::size_t length() const { return length_; }
    float* input() { return input_; }
    // length / 2 + 1 values after `execute`.
    const std::complex<float>* output() const { return output_; }
    void execute();

private:
    std::size_t length_;
    float* input_ = nullptr;
    std::complex<float>* output_ = nullptr;
    void* plan_ = nullptr;
};
