#include "Listening/AudioAnalysis.h"

#include "Base/Error.h"

void AudioAnalysis::analyse_window(float* samples, std::size_t n) {
    const bool following = target_.following();
    if (!following && !target_.calibrating()) return;
    if (!target_.has_audio_input()) {
        CORVALA_ERROR("BIG PROBLEM! Audio Missing?!");
        return;
    }
    // A window cut before a change of window size is not the set-up's: skip it.
    if (!front_end_.magnitudes(samples, n, spectrum_)) return;
    if (following) {
        // Following may have been switched off meanwhile: the host still gets the
        // correction it last had.
        if (target_.following()) {
            const std::size_t m = recent_window_.load(std::memory_order_acquire);
            if (m == 0 || m > n || !recent_front_end_.magnitudes(samples + (n - m), m, recent_))
                recent_.clear();
            target_.align_spectrum(spectrum_, recent_);
        }
        target_.calibration_output(target_.energy_correction());
    } else {
        target_.calibration_output(target_.raw_calibration(spectrum_));
    }
}

void AudioAnalysis::analysis_changed(float sample_rate, std::size_t window, std::size_t hop) {
    if (!front_end_.set_analysis(sample_rate, window, hop)) return;
    const bool quarter =
        window / 4 >= 64 && recent_front_end_.set_analysis(sample_rate, window / 4, hop);
    recent_window_.store(quarter ? window / 4 : 0, std::memory_order_release);
    target_.analysis_changed(front_end_.grid());
}
