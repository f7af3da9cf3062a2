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
    // missing ones are 0), and that of the newest part of its window (empty: strokes are
    // heard in the whole window's spectrum). Reuses its storage, so a steady frame size
    // allocates nothing.
    void set_spectrum(const std::vector<float>& spectrum, const std::vector<float>& recent = {});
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
    // One stroke, one entry: in a stroke's frame, the mass entering a note there does not
    // leave it in that frame (the stroke's weight on entering would carry it on into the
    // next short note or repetition). Kept over the stroke's whole reach, it held the mass
    // back where a later frame of the reach belonged to the next note of a fast passage.
    // The earlier model, kept to compare, lets it leave.
    long entries_kept() const override { return recent_onsets && frames_since_onset_ == 0 ? 1 : 0; }
    float silence_observation() const override { return model_.get_silenceobs(); }
    void reset() override;

    // Strokes heard in the sound. The whole window (93 ms) weighs its newest samples
    // least, so an attack shows in its spectrum only some 20 ms (harmonic tones) to 37 ms
    // (a piano) after it; the window's newest quarter, analysed on its own, shows it
    // within a frame or two. There, a sounding frame marks a stroke when its log
    // spectrum's rise over its total passes `recent_share` while the energy grows by
    // `recent_growth` or power gained bin by bin passes `recent_gain` of the louder of
    // the two frames (a note struck as another is cut), or when its energy grows by
    // `recent_burst` (a repeated note, which rises in bins that already sound) or the power
    // of the bins that rose does with power gained over `recent_gain` and a rise over the
    // last two hops past `recent_share` (the same while another note rings beside it), or when
    // the rise passes `recent_new_share` while the energy keeps `recent_steady` of its
    // level (a softer note, or a near one, taking over). None is marked for `recent_refractory`
    // frames after one: the quarter spans two hops. `recent_onsets` false hears strokes in the
    // whole window's spectrum instead, as before the quarter was analysed (kept to compare the
    // two).
    bool recent_onsets = true;
    double recent_share = 0.25;
    double recent_new_share = 0.4;
    double recent_steady = 0.9;
    double recent_growth = 1.5;
    double recent_gain = 0.35;
    double recent_burst = 3.0;
    long recent_refractory = 3;
    // Strokes in the whole window's spectrum: new content over `onset_share` of the
    // frame's in a frame whose energy grew, or power gained bin by bin over `onset_gain`
    // of the frame's, at most once per `onset_refractory` frames (the window's 8 hops).
    double onset_share = 0.12;
    double onset_gain = 0.3;
    long onset_refractory = 8;
    // States are entered at strokes: within `entry_frames` frames after one, entering
    // weighs `entry_at_onset`, elsewhere `entry_without_onset`. Heard in the window's
    // newest quarter, strokes are dated to a frame or two and missed rarely enough that
    // entering without one can be nearly ruled out: a note ringing on (a piano's decays
    // towards what the silence measure calls silence) matches a later event of its pitch
    // or a rest, and mass entering states without a stroke carried the position there
    // through the events between. A longer reach after a stroke let a fast trill's mass
    // run two notes on at each stroke.
    long entry_frames = 2;
    double entry_at_onset = 16.0;
    double entry_without_onset = 1e-6;
    // In a stroke's frame and the `rise_frames` after it, each pitch set's value is also
    // weighed by how well its template matches what rose in the window's newest quarter
    // (a divergence d turned into a likelihood by `rise_exponent`; a rest's, by that of a
    // flat spectrum), so that the note just struck outweighs the one still filling most of
    // the window at once, not when it fills half of it. Entering a set then weighs
    // exp(`rise_entry` x (`rise_entry_divergence` - d)) more: a note repeated at once
    // matches its own rise, where its value cannot tell it from the note before.
    long rise_frames = 1;
    double rise_exponent = -1.0;
    double rise_entry = 2.0;
    double rise_entry_divergence = 2.0;
    // Entering a rest weighs 1 once the window's newest quarter is silent (its silence
    // measure at `rest_entry_silence` or more) and `rest_entry_sounding` while it still
    // sounds: the whole window calls a piano note decaying silence long before it ends.
    // Without the quarter (strokes heard in the whole window) a rest is always entered.
    double rest_entry_silence = 0.65;
    double rest_entry_sounding = 1e-3;
    // A held note's evidence fades after its stroke, as on the MIDI road: the values'
    // exponent shrinks by `held_decay` per frame down to `held_floor` (1 turns it off).
    double held_decay = 0.985;
    double held_floor = 0.3;
    long frames_since_onset() const { return frames_since_onset_; }

private:
    void detect_onset();
    void detect_recent_onset();
    double rise_factor(UniqueObs& entry);

    AudioObservation model_;
    std::vector<float> spectrum_;
    bool has_spectrum_ = false;
    AudioPitchSet key_; // reused so that asking a value allocates nothing in steady state
    std::vector<float> log_now_, log_before_, log_two_before_;
    std::vector<double> power_now_, power_before_;
    std::vector<float> recent_, recent_before_, scaled_;
    bool has_recent_ = false, has_recent_before_ = false;
    // What rose in the recent spectrum since the last frame, normalised, and its logs.
    std::vector<float> rise_;
    std::vector<double> log_rise_;
    bool rise_valid_ = false;
    double silence_rise_ = 1.0;
    bool onset_ = false;
    // The silence measure of the window's newest quarter (1 when it is not analysed).
    float recent_silence_ = 1.0f;
    bool has_before_ = false;
    double energy_before_ = 0.0;
    // Far from any stroke until the first one.
    long frames_since_onset_ = 1L << 20;
};
