// The audio observation of the listening machine: once per analysed frame, how well the
// frame's spectrum matches the template of each pitch set the states observe (a
// Kullback-Leibler divergence turned into a likelihood by an exponent), how much the
// frame looks like silence, and how much weight the pitched observations keep (the
// energy correction), as chosen by the calibration mode. Calibration reports, frame by
// frame, how far the input is from silence instead of following.
//
// Plugging into the inference: for each frame the aligner calls `begin_frame` with the
// spectrum, lets each state `register_pitch_set`, then calls `end_frame`, after which
// each registered entry holds its value (and history). Everything here changes under
// the object's environment lock, like the rest of the aligner's state.
#pragma once

#include "Dsp/SpectralGrid.h"
#include "Listening/AudioUniqueObservations.h"

#include <map>
#include <vector>

enum class CalibrationMode {
    raw_std = 0,
    raw_std_logistic = 2,
    flatness = 3,
    reverse_flatness = 4,
    audio_feedback = 5,
};

const char* calibrationmode2string(CalibrationMode mode);
// The user's code: 1 to 4 choose the modes 2 to 5, anything else the default.
CalibrationMode int2calibrationmode(int code);

enum class KlMode { left = 0, right = 1, symmetric = 2 };
const char* kl_mode_word(KlMode mode);

// What the templates are built from; the aligner's settings, copied when a set is first
// registered.
struct AudioTemplateSettings {
    double tune = 440.0;
    std::vector<double> harmonics{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    bool piano = false;
};

class AudioObservation {
public:
    AudioObservation();

    // --- settings (each refusal is reported and counted; the setting is kept) ---
    // The analysis grid, after every change of the analysis set-up.
    void set_grid(const SpectralGrid& grid) { grid_ = grid; }
    const SpectralGrid& grid() const { return grid_; }
    AudioTemplateSettings& template_settings() { return templates_; }

    bool observation_kl_mode(int mode);
    // Checks and reports a change of `mode` to `requested` the way the setter does; the
    // aligner keeps its own copy for an audio road installed later.
    static bool change_kl_mode(KlMode& mode, int requested);
    void set_kl_mode(KlMode mode) { kl_mode_ = mode; }
    KlMode kl_mode() const { return kl_mode_; }
    // The exponent that turns a divergence into a likelihood: below -0.1.
    bool set_kl_exponent(double exponent);
    float kl_exponent() const { return kl_exponent_; }
    bool corvala_variance(double variance);
    double variance() const { return variance_; }
    void set_gamma(double gamma) { gamma_ = gamma; }
    double get_gamma() const { return gamma_; }
    void set_calibration_mode(long code);
    CalibrationMode get_calibration_mode() const { return calibration_mode_; }
    void pedal_set(long on);
    int pedal() const { return pedal_; }
    // The checks and reports of the three setters above on a copy kept elsewhere (the
    // aligner keeps its own for an audio road installed later); true when it changed.
    static bool change_variance(double& stored, double requested);
    static bool change_calibration_mode(CalibrationMode& stored, long code);
    static bool change_pedal(int& stored, long requested);
    // What such a copy holds, taken over without a report.
    void take_settings(double gamma, CalibrationMode mode, double variance, int pedal) {
        gamma_ = gamma;
        calibration_mode_ = mode;
        variance_ = variance;
        pedal_ = pedal;
    }
    void set_dummy_observations(int on) { dummy_ = on; }
    void set_verbosity(int level) { verbosity_ = level; }

    // A calibration request; true when calibration is now on. `audio_input` says whether
    // the object has an audio observation at all.
    bool calibrate_set(int argc, int on, int reference, bool audio_input);
    int calibration_reference() const { return calibration_reference_; }

    // --- the measures ---
    // The likelihood of normalised spectrum p given template q (equal lengths expected;
    // only the common bins are compared).
    float KL_likelihood(const std::vector<float>& p, const std::vector<float>& q) const;
    // How much the raw spectrum s looks like silence, in [0.01, 0.99].
    float computeSilenceObs(const std::vector<float>& s, CalibrationMode mode) const;
    // 1 - silence of a raw spectrum (the first `bins` values, missing ones 0), not below 0.
    float RawCalibration(const std::vector<float>& spectrum, CalibrationMode mode) const;
    float RawCalibration(const std::vector<float>& spectrum) const {
        return RawCalibration(spectrum, calibration_mode_);
    }

    // --- one frame ---
    // Takes the frame's raw spectrum: silence, energy correction, normalised copy.
    void begin_frame(const std::vector<float>& spectrum);
    UniqueObs& register_pitch_set(const AudioPitchSet& key, bool needs_history);
    // Computes the value of every registered entry and drops the others.
    void end_frame();
    // The other road, for an inference that asks set by set: the value of `key` in the
    // frame `begin_frame` opened, computed at once. Entries nobody asked for in the
    // previous frame are dropped by the next `begin_frame`.
    double observe(const AudioPitchSet& key, UniqueObs** entry = nullptr);

    float get_silenceobs() const { return silence_; }
    float get_pitchobs() const { return silence_ < 1.0f ? 1.0f - silence_ : 0.0f; }
    float get_energy_correction() const { return energy_correction_; }
    const std::vector<float>& current_spectrum() const { return spectrum_; }
    AudioUniqueObservations& table() { return table_; }
    // Empties the table: a new performance or a new state chain.
    void deleteObservations() { table_.clear(); }

private:
    void build_template(std::vector<float>& templ, const AudioPitchSet& key) const;
    // The likelihood of the current spectrum given an entry, from cached logarithms.
    float entry_likelihood(UniqueObs& entry);
    double frame_value(const AudioPitchSet& key, UniqueObs& entry);

    // Frames opened so far; an entry observed by `observe` carries the frame it last was.
    long frame_ = 0;
    int log_spectrum_mode_ = -1;

    SpectralGrid grid_;
    AudioTemplateSettings templates_;
    AudioUniqueObservations table_;
    std::vector<float> spectrum_;
    std::vector<double> log_spectrum_; // of the current frame, for the current KL mode
    float silence_ = 0.5f;             // undecided until the first frame, as the correction
    float energy_correction_ = 0.5f;
    double gamma_ = -1.0;
    float kl_exponent_ = -0.5f;
    KlMode kl_mode_ = KlMode::left;
    CalibrationMode calibration_mode_ = CalibrationMode::raw_std;
    int calibration_reference_ = 6900;
    double variance_ = -1.0;
    int pedal_ = 0;
    int dummy_ = 0;
    int verbosity_ = 0;
};
