#include "Listening/AudioFrameObservation.h"

#include <algorithm>
#include <cmath>

void AudioFrameObservation::set_spectrum(const std::vector<float>& spectrum) {
    spectrum_.assign(spectrum.begin(), spectrum.end());
    has_spectrum_ = true;
}

void AudioFrameObservation::set_template_settings(double tune, const std::vector<double>& harmonics,
                                                  bool piano) {
    AudioTemplateSettings& t = model_.template_settings();
    if (t.tune == tune && t.harmonics == harmonics && t.piano == piano) return;
    t.tune = tune;
    t.harmonics = harmonics;
    t.piano = piano;
    model_.deleteObservations();
}

void AudioFrameObservation::set_grid(const SpectralGrid& grid) {
    model_.set_grid(grid);
    // Templates of the old grid hold the wrong number of bins; they are rebuilt anyway,
    // but their cached logarithms would be stale.
    model_.deleteObservations();
}

void AudioFrameObservation::transpose(float d) {
    model_.table().rekey([d](const AudioPitchSet& key) {
        PitchClass pc;
        pc.pitches = key.pitches;
        pc.transposePitches(d);
        return AudioPitchSet{pc.pitches.to_vector(), key.variance};
    });
}

void AudioFrameObservation::prepare_frame() {
    // Without a spectrum since the last reset the frame is silence, never stale sound.
    if (!has_spectrum_) spectrum_.assign(static_cast<std::size_t>(model_.grid().bins), 0.0f);
    model_.begin_frame(spectrum_);
    detect_onset();
    has_spectrum_ = false;
}

void AudioFrameObservation::detect_onset() {
    const std::size_t bins =
        std::min(spectrum_.size(), static_cast<std::size_t>(model_.grid().bins));
    log_now_.resize(bins);
    power_now_.resize(bins);
    double total = 0.0, rise = 0.0, energy = 0.0, gained = 0.0;
    for (std::size_t k = 0; k < bins; ++k) {
        const float v = spectrum_[k];
        log_now_[k] = std::isfinite(v) && v > 0.0f ? std::log1p(v) : 0.0f;
        const double power = log_now_[k] > 0.0f ? static_cast<double>(v) * v : 0.0;
        power_now_[k] = power;
        energy += power;
        total += log_now_[k];
        if (has_before_ && k < log_before_.size()) {
            rise += std::max(0.0f, log_now_[k] - log_before_[k]);
            gained += std::max(0.0, power - power_before_[k]);
        }
    }
    const bool sounding = model_.get_silenceobs() < 0.6f;
    // The click of a note cut short spreads over many bins too, but takes energy away.
    const bool by_flux = total > 0.0 && rise / total > onset_share && energy > energy_before_;
    // A note struck as a louder one is cut takes energy away too, but brings much of its own.
    const bool by_gain = energy > 0.0 && gained > onset_gain * energy;
    const bool stroke =
        has_before_ && sounding && (by_flux || by_gain) && frames_since_onset_ >= onset_refractory;
    energy_before_ = energy;
    onset_ = stroke;
    frames_since_onset_ = stroke ? 0 : frames_since_onset_ + 1;
    log_before_.swap(log_now_);
    power_before_.swap(power_now_);
    has_before_ = true;
}

double AudioFrameObservation::value(const PitchClass& pc) {
    key_.pitches.assign(pc.pitches.begin(), pc.pitches.end());
    key_.variance = pc.variance;
    const double v = model_.observe(key_);
    if (pc.isSilence() || !(held_decay < 1.0)) return v;
    const double weight =
        std::max(held_floor, std::pow(held_decay, static_cast<double>(frames_since_onset_)));
    return std::pow(std::max(v, 1e-12), weight);
}

double AudioFrameObservation::entry(const PitchClass& pc) {
    if (pc.isSilence()) return 1.0;
    return frames_since_onset_ <= entry_frames ? entry_at_onset : entry_without_onset;
}

void AudioFrameObservation::reset() {
    has_spectrum_ = false;
    has_before_ = false;
    energy_before_ = 0.0;
    onset_ = false;
    frames_since_onset_ = 1L << 20;
    model_.deleteObservations();
}
