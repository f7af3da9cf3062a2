#include "Listening/AudioFrameObservation.h"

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
        return AudioPitchSet{pc.pitches, key.variance};
    });
}

void AudioFrameObservation::prepare_frame() {
    // Without a spectrum since the last reset the frame is silence, never stale sound.
    if (!has_spectrum_) spectrum_.assign(static_cast<std::size_t>(model_.grid().bins), 0.0f);
    model_.begin_frame(spectrum_);
    has_spectrum_ = false;
}

double AudioFrameObservation::value(const PitchClass& pc) {
    key_.pitches.assign(pc.pitches.begin(), pc.pitches.end());
    key_.variance = pc.variance;
    return model_.observe(key_);
}

void AudioFrameObservation::reset() {
    has_spectrum_ = false;
    model_.deleteObservations();
}
