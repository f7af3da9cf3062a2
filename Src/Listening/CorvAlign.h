// The aligner of one object: its settings, its observation road, the table of pitch
// classes observed in the current frame, the cache of duration distributions, and the
// alignment step that observes, infers and decodes one frame over the state chain of the
// score it follows. Everything here belongs to one object; nothing is process-wide.
//
// Entry: `CorvAlign`, reaching its object through `ListeningHost`. May include: Base, Platform, Dsp
// and the model (Exp, Tree), Parser. Design: docs/design/listening.md, docs/design/audio-onsets.md,
// docs/design/audio-tempo.md.
//
// Every operation runs under the object's environment lock (the step, the position
// commands and the setters); the aligner has no lock of its own.
#pragma once

#include "Listening/AudioObservation.h"
#include "Listening/InferenceSettings.h"
#include "Listening/ListeningInterface.h"
#include "Listening/Observation.h"
#include "Listening/Occupancy.h"
#include "Listening/PitchClass.h"
#include "Listening/ReportRules.h"
#include "Listening/ReportSettings.h"

#include <bitset>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AudioFrameObservation;
class AudioTrace;
class Event;
class ListeningHost;
class MidiObservation;
class Score;
class State;
class StateChain;

class CorvAlign final : public AbstractCorvAlign {
public:
    static constexpr int midi_bins = 254;

    // One pitch class's observation: its value in the current frame and, while some
    // semi-Markov state registers it, its history (newest last, at most 1001 values).
    struct UniqueObs {
        static constexpr size_t max_history = 1001;

        int history_count = 0;
        int instant_count = 0;
        std::deque<double> history;
        // Beside each history value: the weight of entering a state at that frame.
        std::deque<double> entries;
        // Beside each history value: the value for a state entered after the notes that
        // sound were struck (none of them its own).
        std::deque<double> foreign;
        double current = 0;
        std::vector<float> tmpl;

        void push_back(double v, double entry = 1.0, double foreign_value = -1.0);
        // Undoes the newest push, when it was made in `frame`.
        void undo(long frame);

        long last_frame = -1;
        double previous = 0;
        bool pushed_history = false;
    };

    explicit CorvAlign(corvala_core* core = nullptr);
    ~CorvAlign() override;

    // ---- wiring ----
    void set_host(ListeningHost* host) { host_ = host; }
    ListeningHost* host() const { return host_; }
    // Replaces the observation road (the MIDI one by default).
    void set_observation(std::unique_ptr<Observation> o);
    Observation* observation() const { return observation_.get(); }
    // The MIDI road when it is the one installed, else null.
    MidiObservation* midi() const;
    // Installs the audio road (its templates follow this aligner's tuning, harmonics,
    // piano mode, tightness and analysis grid) unless it is installed already.
    AudioFrameObservation& use_audio_observation();
    // The audio road when it is the one installed, else null.
    AudioFrameObservation* audio() const;
    // Follows the chain of `score`, rebuilt with this object's settings when it was built
    // with others.
    void setScore(Score* score) override;
    Score* score() const { return score_; }
    StateChain* chain() const { return chain_; }
    InferenceSettings& settings() { return settings_; }
    const InferenceSettings& settings() const { return settings_; }

    // ---- settings ----
    void set_tune(float hz) override;
    float get_tune() const override { return static_cast<float>(tune_); }
    float getNfft() override { return window_; }
    float getHop() override { return hop_; }
    void pedalcoeff_set(double c) override { pedal_coeff_ = static_cast<float>(c); }
    void pedaltime_set(double ms) override;
    void KLexp_set(double e) override;
    void Ntmin_set(double x) override { Ntmin_ = x; }
    void set_verbosity(int v) override;
    int verbosity() const { return verbosity_; }
    void set_harmlist(std::vector<double> list) override;
    void set_nofharm(int n);
    const std::vector<double>& harmlist() const { return harmonics_; }
    float KLexp() const { return kl_exponent_; }
    float pedaltime() const { return pedal_time_; }
    void setAnalysis(float sample_rate, float window, float hop) override;
    void set_obs_iomap(std::map<std::string, int>* m) override { obs_iomap_ = m; }
    void set_x_tempo(t_tempo* t) override { x_tempo_ = t; }
    t_tempo* x_tempo() const { return x_tempo_; }
    // The silence measure's coefficient, the calibration mode, the observation variance
    // and the pedal switch are kept here too, so that an audio road installed later
    // reads them; the last three are checked and reported as the audio road does.
    void set_gamma(double g) override;
    double get_gamma() const override { return gamma_; }
    void corvala_variance(double v) override;
    double variance() const { return variance_; }
    long get_calibration_mode() const override { return static_cast<long>(calibration_mode_); }
    bool calibrate_set(int argc, int on, int reference) override;
    double certainty() const override { return certainty_; }
    // The user's code: 1 to 4 choose the modes 2 to 5, anything else the default.
    void set_calibration_mode(long code) override;
    void pedal_set(long on) override;
    // 0 left, 1 right, 2 symmetric; anything else is refused with a report. Kept here
    // too, so that an audio road installed later reads it.
    void observation_kl_mode(int mode) override;
    KlMode kl_mode() const { return kl_mode_; }
    // The analysis set-up, harmonics, calibration, pedal, tempo smoothness, piano mode,
    // decode window, KL mode and open-score depth, one line each.
    void info() const override;
    int pedal() const { return pedal_; }
    void inference_dummy_observations(int n) override;
    void inference_decode_window_length(long n) override;
    int decode_window_length() const { return decode_window_length_; }
    void inference_print_enable(const std::bitset<7>& mask) override;
    std::bitset<7> print_mask() const { return print_mask_; }
    // Trace files go into `folder` from the next set on; empty: a private folder of
    // their own.
    void set_trace_folder(const std::string& folder);
    // Null until a trace mask is first set.
    AudioTrace* trace() const { return trace_.get(); }
    void set_PianoMode(long m) override;
    bool piano_mode() const { return piano_; }
    void print_statechain() const override;
    // After a global transposition by d: the observation tables are re-keyed (entries
    // keep their values and templates), then the states' pitches move.
    void transposePitchesObsMap(float d) override;
    void transposePitches(float d) override;
    void set_open_score(bool on, int depth);
    bool open_score() const { return open_score_; }
    int open_score_depth() const { return open_score_depth_; }
    int bins() const { return bins_; }

    // ---- observation inputs ----
    int get_obs_iomap(const std::string& name) override;
    std::vector<float>& get_rt_obs(int i) override { return rt_obs_[i]; }
    int& get_obsmode_map(int i) override { return obs_modes_[i]; }
    void set_obsmode_map(int i, int mode) override { obs_modes_[i] = mode; }
    // The mode a declared input name gives (1 "HZ", 2 "MIDI", 3 "KL", 4 other, 0 "AUDIO...").
    static int mode_of_input(const std::string& name);
    // A list for the MIDI input; answers whether inference runs.
    bool midi_input(const std::vector<float>& list);
    // The index of the "MIDI" input, -1 without one.
    int MIDI_input() { return get_obs_iomap("MIDI"); }
    // Consumes what the host left in the MIDI input's table entry: pitch and velocity
    // pairs, oldest first (a host may leave several notes between two steps). An odd
    // value left over is refused with the usual report.
    void MIDI_prepareObs();

    // ---- observation table ----
    std::shared_ptr<UniqueObs> insert_PitchClass(const PitchClass& pc, bool history);
    void eraseLastUniqueObs();
    void deleteObservations();
    size_t unique_observations() const { return table_.size(); }
    float get_silenceobs() const override;
    float get_pitchobs() const override;

    // ---- occupancy ----
    void computeDurationDistributions(const std::vector<double>*& occupancy,
                                      const std::vector<double>*& survivors, double D, long u_max);
    OccupancyCache& occupancies() { return occupancies_; }

    // ---- conversions ----
    double offset2time(int k) const;
    float FrameDurationFloat(const Event* e, double beats) const;
    double frame_period() const { return hop_ / sample_rate_; }

    // ---- the alignment step ----
    // One frame dated `date` (seconds): registration, observation, inference, decoding.
    void Align(double date);
    void Align() override { Align(last_date_); }
    bool Inference();
    void Decode();
    void startAlignment() override;
    void stopAlignment() override;
    bool is_alignment_on() const override;
    bool inference_on = true;

    // How reports are decided: the gate every move passes and each rule's settings. The
    // accuracy benchmarks turn rules off here to compare them; an object keeps them all.
    ReportSettings& report_settings() { return reports_; }
    const ReportSettings& report_settings() const { return reports_; }
    // Frames observed since the last one in which something was struck.
    long frames_since_onset() const { return frames_since_onset_; }
    // The report rules the state chain and its states consult while inferring.
    LeftOutNotes& left_out() { return left_out_; }
    const HeldWrongNote& held_wrong_note() const { return held_wrong_note_; }
    const MassBehind& mass_behind() const { return mass_behind_; }
    const RestruckPosition& restruck() const { return restruck_; }
    const StrayStroke& stray() const { return stray_; }
    const HeldLongNote& held_long() const { return held_long_; }
    const AudioReportRules& audio_reports() const { return audio_reports_; }

    // ---- positioning ----
    void wait_Position(int i) override;
    void wait_Position(const Event* e) override;
    void set_Position(int i) override;
    void set_Position(const Event* e) override;

    CorvAlign* corv_align() override { return this; }

    // ---- the chain's lifetime ----
    // This aligner goes first: its chain no longer reads it.
    void reset_statechain_alignment() override;
    // The chain goes first (its score is unloaded): nothing of it is read any more.
    void chain_gone(const StateChain* chain);

private:
    friend class LeftOutNotes;
    friend class HeldWrongNote;
    friend class MassBehind;
    friend class RestruckPosition;
    friend class StrayStroke;
    friend class RepeatedNotes;
    friend class SilenceRule;
    friend class HeldLongNote;
    friend class LastNote;
    friend class AudioReportRules;

    // The verbose trace of a reported move.
    void trace_onset() const;
    // How many notes with a stroke of their own lie between the two events.
    int played_between(const Event* from, const Event* to) const;
    // Whether the move under way has been held back since the settling frames.
    bool held_since_settling() const;
    // What the reports of one performance leave behind; a follower placed anew starts
    // from none of it.
    void forget_reports();

    void observe_frame(double date);
    void reset_midi_input();
    void sync_audio_settings();
    // One alignment step's trace lines.
    void print_inference(double date);

    ListeningHost* host_ = nullptr;
    t_tempo* x_tempo_ = nullptr;
    double gamma_ = -1.0;
    double variance_ = -1.0;
    CalibrationMode calibration_mode_ = CalibrationMode::raw_std;
    double certainty_ = 0.0;
    int pedal_ = 0;
    Score* score_ = nullptr;
    StateChain* chain_ = nullptr;
    InferenceSettings settings_;
    std::unique_ptr<Observation> observation_;
    std::map<std::string, int>* obs_iomap_ = nullptr;
    std::map<int, int> obs_modes_;
    std::map<int, std::vector<float>> rt_obs_;
    std::map<PitchClass, std::shared_ptr<UniqueObs>> table_;
    OccupancyCache occupancies_;
    long frame_ = 0;
    // Something was struck since the last report: without it the duration model alone
    // would move the position (a long note repeated, a held chord) unless the input tells
    // the new state from the current one.
    bool onset_since_report_ = false;
    // The date of the last report, before which nothing is reported (the musician's tempo
    // is measured between reports).
    double last_report_date_ = 0;
    long frames_since_onset_ = 0;
    // Frames between the last two strokes.
    long stroke_gap_ = 0;
    long frames_since_report_ = 0;
    // Frames the decoding has held a move past a played note.
    long skip_frames_ = 0;
    // The date of the last frame with a stroke.
    double onset_date_ = 0;
    double last_date_ = 0;
    ReportSettings reports_;
    LeftOutNotes left_out_{*this, reports_.left_out};
    HeldWrongNote held_wrong_note_{*this, reports_.held_wrong_note};
    MassBehind mass_behind_{*this, reports_.behind};
    RestruckPosition restruck_{*this, reports_.restruck};
    StrayStroke stray_{*this, reports_.stray};
    RepeatedNotes repeated_{*this, reports_.repeated};
    SilenceRule silence_{*this, reports_.silence};
    HeldLongNote held_long_{*this, reports_.held_long};
    LastNote last_note_{*this, reports_.last_note};
    AudioReportRules audio_reports_{*this, reports_.audio};

    int verbosity_ = 0;
    // Set when the harmonics came from a count ("nofharm"), 0 for a list of weights.
    int nofharm_ = 0;
    KlMode kl_mode_ = KlMode::left;
    float pedal_coeff_ = 0;
    float pedal_time_ = 600;
    std::vector<double> harmonics_;
    float kl_exponent_ = -0.5f;
    double Ntmin_ = 1e-19;
    bool piano_ = false;
    int dummy_observations_ = 0;
    std::bitset<7> print_mask_;
    std::unique_ptr<AudioTrace> trace_;
    std::string trace_folder_;
    double tune_ = 440.0;
    float sample_rate_ = 44100.0f, window_ = 4096.0f, hop_ = 512.0f;
    int bins_ = 513;
    int decode_window_length_ = 21;
    bool open_score_ = false;
    int open_score_depth_ = 2;
};
