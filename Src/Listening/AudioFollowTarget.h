// What the audio road's analysis reaches of one object's listening machine: each
// analysed spectrum becomes one alignment step of the object's aligner over the audio
// observation, taken under the object's environment lock; calibration values and the
// energy correction go to the host's calibration output.
//
// The core supplies how the lock is taken (`run_locked`), the date of a step (`clock`:
// the object's external time) and where calibration values go (`output`). Without them
// the step runs bare and frames are dated by their count, which is what a tool that owns
// the aligner alone and feeds it on one thread needs.
#pragma once

#include "Listening/AudioAnalysis.h"

#include <atomic>
#include <functional>

class AudioFrameObservation;
class CorvAlign;

class AudioFollowTarget final : public AudioAlignmentTarget {
public:
    using LockedRunner = std::function<void(const std::function<void()>&)>;
    using Clock = std::function<double()>;
    using Output = std::function<void(float)>;

    // The aligner must have its audio observation installed (`use_audio_observation`)
    // before windows arrive; a step without one is skipped.
    explicit AudioFollowTarget(CorvAlign& aligner, LockedRunner run_locked = {}, Clock clock = {},
                               Output output = {});

    // The object's switches, written from the host's threads.
    std::atomic<bool> follow{true};
    std::atomic<bool> calibrate{false};
    std::atomic<bool> audio_input{true};

    bool following() const override { return follow.load(std::memory_order_acquire); }
    bool calibrating() const override { return calibrate.load(std::memory_order_acquire); }
    bool has_audio_input() const override { return audio_input.load(std::memory_order_acquire); }
    void align_spectrum(const std::vector<float>& spectrum,
                        const std::vector<float>& recent) override;
    float energy_correction() const override { return correction_.load(std::memory_order_acquire); }
    void calibration_output(float value) override;
    float raw_calibration(const std::vector<float>& spectrum) override;
    void analysis_changed(const SpectralGrid& grid) override;

    // The date of the last aligned frame.
    double last_date() const { return last_date_.load(std::memory_order_acquire); }
    // Frames dated by count restart from 0 (a new performance).
    void restart_count() { frames_.store(0, std::memory_order_release); }

private:
    void run(const std::function<void()>& step);

    CorvAlign& aligner_;
    LockedRunner run_locked_;
    Clock clock_;
    Output output_;
    std::atomic<float> correction_{0.0f};
    std::atomic<double> last_date_{0.0};
    std::atomic<long> frames_{0};
};
