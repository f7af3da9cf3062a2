/*
 * Turns what the audio analysis delivers into work on the aligner, passing each touch of it
 * through `run` so that one caller-supplied lock can cover it. Results leave the locked step
 * through atomics or a local.
 */
#include "Listening/AudioFollowTarget.h"

#include "Listening/AudioFrameObservation.h"
#include "Listening/CorvAlign.h"

AudioFollowTarget::AudioFollowTarget(CorvAlign& aligner, LockedRunner run_locked, Clock clock,
                                     Output output)
    : aligner_(aligner), run_locked_(std::move(run_locked)), clock_(std::move(clock)),
      output_(std::move(output)) {}

// The runner must finish `step` before returning: the steps capture the caller's locals by
// reference.
void AudioFollowTarget::run(const std::function<void()>& step) {
    if (run_locked_)
        run_locked_(step);
    else
        step();
}

void AudioFollowTarget::align_spectrum(const std::vector<float>& spectrum,
                                       const std::vector<float>& recent) {
    run([&] {
        AudioFrameObservation* audio = aligner_.audio();
        if (!audio) return;
        // A frame is dated when its window ends: the newest sample it holds.
        const long n = frames_.fetch_add(1, std::memory_order_acq_rel) + 1;
        // The count includes this frame, so without a clock the third frame after a restart is
        // dated 3 x the frame period.
        const double date = clock_ ? clock_() : static_cast<double>(n) * aligner_.frame_period();
        // Must precede `Align`: a frame prepared without a new spectrum counts as silence.
        audio->set_spectrum(spectrum, recent);
        aligner_.Align(date);
        last_date_.store(date, std::memory_order_release);
        correction_.store(audio->model().get_energy_correction(), std::memory_order_release);
    });
}

void AudioFollowTarget::calibration_output(float value) {
    if (output_) output_(value);
}

float AudioFollowTarget::raw_calibration(const std::vector<float>& spectrum) {
    // Stays 0 when no audio observation is installed.
    float value = 0.0f;
    run([&] {
        if (AudioFrameObservation* audio = aligner_.audio())
            value = audio->model().RawCalibration(spectrum);
    });
    return value;
}

void AudioFollowTarget::analysis_changed(const SpectralGrid& grid) {
    run([&] {
        aligner_.setAnalysis(grid.sample_rate, static_cast<float>(grid.window),
                             static_cast<float>(grid.hop));
        // Same locked step as `setAnalysis`, so no alignment runs between the two changes.
        if (AudioFrameObservation* audio = aligner_.audio()) audio->set_grid(grid);
    });
}
