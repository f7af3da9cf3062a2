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
    float silence_observation() const override { return model_.get_silenceobs(); }
    void reset() override;

private:
    AudioObservation model_;
    std::vector<float> spectrum_;
    bool has_spectrum_ = false;
    AudioPitchSet key_; // reused so that asking a value allocates nothing in steady state
};
