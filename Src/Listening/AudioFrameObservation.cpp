#include "Listening/AudioFrameObservation.h"

#include <algorithm>
#include <cmath>

void AudioFrameObservation::set_spectrum(const std::vector<float>& spectrum,
                                         const std::vector<float>& recent) {
    spectrum_.assign(spectrum.begin(), spectrum.end());
    has_spectrum_ = true;
    recent_.assign(recent.begin(), recent.end());
    // A spectrum has at least the bins of 0 Hz and of half the sample rate.
    has_recent_ = recent.size() >= 2;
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
    if (has_recent_ && recent_onsets) {
        detect_recent_onset();
    } else {
        detect_onset();
        rise_valid_ = false;
        recent_silence_ = 1.0f;
    }
    has_spectrum_ = false;
    has_recent_ = false;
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

void AudioFrameObservation::detect_recent_onset() {
    // The recent window covers the same band as the whole one.
    const std::size_t full = static_cast<std::size_t>(model_.grid().bins);
    const std::size_t window = model_.grid().window;
    const std::size_t bins =
        std::min(recent_.size(), window ? (full * (recent_.size() - 1) * 2) / window + 1 : 0);
    log_now_.resize(bins);
    power_now_.resize(bins);
    rise_.resize(bins);
    double total = 0.0, rise = 0.0, energy = 0.0, gained = 0.0, rise_sum = 0.0;
    double rose = 0.0, rose_from = 0.0, rise_two = 0.0;
    const bool has_two = log_two_before_.size() == bins;
    for (std::size_t k = 0; k < bins; ++k) {
        const float v = std::isfinite(recent_[k]) && recent_[k] > 0.0f ? recent_[k] : 0.0f;
        log_now_[k] = std::log1p(v);
        const double power = static_cast<double>(v) * v;
        power_now_[k] = power;
        energy += power;
        total += log_now_[k];
        float r = 0.0f;
        if (has_recent_before_ && k < log_before_.size()) {
            rise += std::max(0.0f, log_now_[k] - log_before_[k]);
            gained += std::max(0.0, power - power_before_[k]);
            r = std::max(0.0f, v - recent_before_[k]);
            if (has_two) rise_two += std::max(0.0f, log_now_[k] - log_two_before_[k]);
            if (power > power_before_[k]) {
                rose += power;
                rose_from += power_before_[k];
            }
        }
        rise_[k] = r;
        rise_sum += r;
    }
    // A note after a silence sounds in the recent spectrum long before the whole window
    // stops looking silent; magnitudes scale with the window's length.
    scaled_.resize(bins);
    const float scale = static_cast<float>(window) / static_cast<float>((recent_.size() - 1) * 2);
    for (std::size_t k = 0; k < bins; ++k)
        scaled_[k] = log_now_[k] > 0.0f ? recent_[k] * scale : 0.0f;
    recent_silence_ = model_.computeSilenceObs(scaled_, model_.get_calibration_mode());
    const bool sounding = recent_silence_ < 0.6f;
    // A stroke brings new content (the log spectrum's rise over its total) with the
    // energy growing, or power gained bin by bin as it cuts another note; much of it
    // while the energy holds is a softer note, or a near one, taking over (a note cut
    // short spreads over many bins too, but takes the energy away). A repeated note
    // rises in the bins that already sound, where only the energy tells it. Struck again
    // while it still rings beside another note, it grows the whole energy far less and
    // its rise is split between the two hops the quarter takes to fill: the bins that
    // rose are then judged against their own level, with the rise over both hops.
    const double share = total > 0.0 ? rise / total : 0.0;
    const double share_two = total > 0.0 ? rise_two / total : 0.0;
    const bool new_content =
        (share > recent_share && (energy > recent_growth * energy_before_ ||
                                  gained > recent_gain * std::max(energy, energy_before_))) ||
        (share > recent_new_share && energy > recent_steady * energy_before_);
    const bool louder = energy > recent_burst * energy_before_ ||
                        (rose > recent_burst * rose_from && share_two > recent_share &&
                         gained > recent_gain * std::max(energy, energy_before_));
    const bool stroke = has_recent_before_ && sounding && (new_content || louder) &&
                        frames_since_onset_ >= recent_refractory;
    energy_before_ = energy;
    onset_ = stroke;
    frames_since_onset_ = stroke ? 0 : frames_since_onset_ + 1;
    rise_valid_ = rise_sum > 0.0 && frames_since_onset_ <= rise_frames;
    if (rise_valid_) {
        log_rise_.resize(bins);
        double flat = 0.0;
        const double log_flat = -std::log(static_cast<double>(bins));
        for (std::size_t k = 0; k < bins; ++k) {
            rise_[k] = static_cast<float>(rise_[k] / rise_sum);
            log_rise_[k] = std::log(rise_[k] > 0.0f ? static_cast<double>(rise_[k]) : 1e-4);
            if (rise_[k] > 0.0f) flat += rise_[k] * (log_rise_[k] - log_flat);
        }
        silence_rise_ = std::exp(rise_exponent * flat); // the rise against a flat spectrum
    }
    // The quarter takes two hops to fill with a new stroke.
    log_two_before_.swap(log_before_);
    log_before_.swap(log_now_);
    power_before_.swap(power_now_);
    recent_before_.assign(recent_.begin(), recent_.begin() + static_cast<long>(bins));
    has_recent_before_ = true;
}

double AudioFrameObservation::rise_factor(UniqueObs& entry) {
    const std::size_t bins = rise_.size();
    if (bins < 2 || entry.templ.size() < 2) return 1.0;
    if (entry.rise_templ.size() != bins) {
        // The template summed onto the recent spectrum's coarser bins.
        entry.rise_templ.assign(bins, 0.0);
        const double ratio =
            static_cast<double>(bins - 1) / static_cast<double>(entry.templ.size() - 1);
        for (std::size_t k = 0; k < entry.templ.size(); ++k) {
            const auto j = std::min(bins - 1, static_cast<std::size_t>(std::lround(k * ratio)));
            entry.rise_templ[j] += entry.templ[k];
        }
        for (double& t : entry.rise_templ)
            t = std::log(t > 0.0 ? t : 1e-4);
    }
    double d = 0.0;
    for (std::size_t k = 0; k < bins; ++k)
        if (rise_[k] > 0.0f) d += rise_[k] * (log_rise_[k] - entry.rise_templ[k]);
    return std::exp(rise_exponent * d);
}

double AudioFrameObservation::value(const PitchClass& pc) {
    key_.pitches.assign(pc.pitches.begin(), pc.pitches.end());
    key_.variance = pc.variance;
    UniqueObs* entry = nullptr;
    double v = model_.observe(key_, &entry);
    if (rise_valid_ && entry && !pc.isSilence() && !entry->templ.empty()) v *= rise_factor(*entry);
    // A stroke is sound, which silence explains as badly as a flat spectrum explains what
    // rose: otherwise every pitched set but the struck one is weighed down at the stroke
    // and a rest after the struck note, reached while nothing sounded, wins there.
    if (rise_valid_ && pc.isSilence()) v *= silence_rise_;
    if (pc.isSilence() || !(held_decay < 1.0)) return v;
    const double weight =
        std::max(held_floor, std::pow(held_decay, static_cast<double>(frames_since_onset_)));
    return std::pow(std::max(v, 1e-12), weight);
}

double AudioFrameObservation::entry(const PitchClass& pc) {
    // A rest begins when the sound stops, not while a note still sounds (even softly): a
    // held note decaying towards what the silence measure calls silence otherwise carried
    // the mass, through the next note not yet struck, onto the rest after it.
    if (pc.isSilence()) return recent_silence_ >= rest_entry_silence ? 1.0 : rest_entry_sounding;
    if (frames_since_onset_ > entry_frames) return entry_without_onset;
    if (!rise_valid_ || !(rise_entry > 0.0) || !(rise_exponent < 0.0)) return entry_at_onset;
    key_.pitches.assign(pc.pitches.begin(), pc.pitches.end());
    key_.variance = pc.variance;
    UniqueObs* e = model_.table().find(key_);
    if (!e || e->templ.empty()) return entry_at_onset;
    // The divergence of what rose from the set's template.
    const double d = std::log(rise_factor(*e)) / rise_exponent;
    return entry_at_onset * std::exp(rise_entry * (rise_entry_divergence - d));
}

void AudioFrameObservation::reset() {
    has_spectrum_ = false;
    has_before_ = false;
    has_recent_ = false;
    has_recent_before_ = false;
    log_two_before_.clear();
    rise_valid_ = false;
    recent_silence_ = 1.0f;
    energy_before_ = 0.0;
    onset_ = false;
    frames_since_onset_ = 1L << 20;
    model_.deleteObservations();
}
