// The audio spectrum as the inference's observation: the aligner asks, pitch class by
// pitch class, how well the frame's spectrum matches that class's template, and the
// answer is the audio observation model's value (a Kullback-Leibler likelihood scaled
// by the energy correction, or the silence measure for a rest).
//
// The spectrum of the coming frame is handed over with `set_spectrum` before the
// aligner's step; templates follow the aligner's tuning, harmonics and piano mode, and
// are rebuilt when one of them changes. Like the rest of the aligner, it changes only
// under the object's environment lock.
#pragma once

#include "Listening/AudioObservation.h"
#include "Listening/Observation.h"

#include <vector>

class AudioFrameObservation final : public Observation {
public:
    AudioFrameObservation() = default;

    AudioObservation& model() { return model_; }
    const AudioObservation& model() const { return model_; }

    // The raw magnitude spectrum of the next frame (any length: the grid's bins are read,
    // missing ones are 0). Reuses its storage, so a steady frame size allocates nothing.
    void set_spectrum(const std::vector<float>& spectrum);
    // Templates are built for these settings; a change drops the ones already built.
    void set_template_settings(double tune, const std::vector<double>& harmonics, bool piano);
    void set_grid(const SpectralGrid& grid);
    // Pitch sets move with a global transposition: entries are re-keyed, their templates
    // kept (the templates are rebuilt only when the settings change).
    void transpose(float d);

    void prepare_frame() override;
    double value(const PitchClass& pc) override;
    double entry(const PitchClass& pc) override;
    bool onset() const override { return onset_; }
    float silence_observation() const override { return model_.get_silenceobs(); }
    void reset() override;

    // Strokes heard in the sound. A note entering the analysis window raises the
    // log-compressed spectrum; the share of the frame's content that is new (the positive
    // spectral flux over the frame's total) marks a stroke when it passes `onset_share`
    // in a sounding frame whose energy grew, and so does power gained bin by bin above
    // `onset_gain` of the frame's power (a note struck as a louder one is cut). A window
    // spans several hops, so one stroke rises through several frames: after a stroke
    // none is marked for `onset_refractory` frames.
    double onset_share = 0.12;
    double onset_gain = 0.3;
    long onset_refractory = 8;
    // States are entered at strokes: within `entry_frames` frames after one, entering
    // weighs `entry_at_onset`, elsewhere `entry_without_onset`. Softer than the MIDI
    // road's weights, as a stroke is dated only to within a few frames, but far apart:
    // a note ringing on matches a later event of its pitch, and mass entering states
    // without a stroke would carry the position there through the events between.
    long entry_frames = 4;
    double entry_at_onset = 4.0;
    double entry_without_onset = 0.05;
    // A held note's evidence fades after its stroke, as on the MIDI road: the values'
    // exponent shrinks by `held_decay` per frame down to `held_floor` (1 turns it off).
    double held_decay = 0.985;
    double held_floor = 0.3;
    long frames_since_onset() const { return frames_since_onset_; }

private:
    void detect_onset();

    AudioObservation model_;
    std::vector<float> spectrum_;
    bool has_spectrum_ = false;
    AudioPitchSet key_; // reused so that asking a value allocates nothing in steady state
    std::vector<float> log_now_, log_before_;
    std::vector<double> power_now_, power_before_;
    bool onset_ = false;
    bool has_before_ = false;
    double energy_before_ = 0.0;
    // Far from any stroke until the first one.
    long frames_since_onset_ = 1L << 20;
};
