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
    // Whether the silence the input holds is one the score writes: the decoded event or
    // the position is a rest, or a rest follows it.
    bool silence_is_written() const;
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

    // How the MIDI road's reports are decided (the benchmark compares the earlier rules:
    // settle_frames very large, confirm_frames 0, the switches false).
    // Frames after a stroke in which a note state that explains the input better may
    // still move the position without a stroke of its own (93 ms).
    long settle_frames = 8;
    // Frames a move past a played note must be decoded before it is reported (70 ms).
    long confirm_frames = 6;
    // Whether a move held back within `settle_frames` of the stroke is still reported once
    // confirmed past them (false: it is dropped when they run out).
    bool settle_held_moves = true;
    // The same when, before the stroke, the decoding had gone ahead of the position
    // without one, drawn by the held notes to a note they match better, while the held
    // note's stroke came, at the musician's tempo, nearer the position's onset than that
    // note's (525 ms; 6 gives the rule above back). A held wrong note with a later event's
    // pitch drew the mass there, and the next stroke, the musician's next note, moved it
    // a note further; the decoding mostly comes back within a few hundred ms. A stroke
    // read as the note due played wrong when that note was left out comes a note's length
    // later, where the mass drawn ahead is right: its next report is not held longer.
    long drift_confirm_frames = 45;
    // The musician's beat, measured between the two reports before the stroke, dates it
    // only within this ratio of the tempo followed: beyond it, a misreading lay between
    // them (a note left out read as the one after it).
    double drift_beat_tolerance = 1.4;
    // Nor does it tell apart two onsets closer than this (seconds).
    static constexpr double min_dated_gap = 0.1;
    // Whether a beat beyond that ratio still dates the stroke when the beats of the two
    // spans of reports before agree with it: a slow passage is played slow throughout,
    // while a misreading shifts one report's date and puts the spans out of step.
    bool drift_steady_beat = true;
    double steady_beat_ratio = 1.35;
    // Whether a stroke that comes while the decoding has so drifted is weighed from the
    // position as well: as much mass as the held notes drew ahead enters the note after
    // the position at that stroke, and the stroke's pitches decide between the readings
    // (false: the stroke moves the mass on from where it was drawn). The held notes weigh
    // in every frame they sound, so after a long wrong note the position's own states keep
    // nothing and no stroke could bring the decoding back; the next stroke was read a
    // note ahead, and so was each one after it.
    bool drift_from_position = true;
    // The note after the position that this frame's stroke enters so, or null: none, or
    // the stroke sounds the note after the one the mass was drawn to, which reads it as
    // well from there.
    const Event* drift_return() const;
    // Whether the repetitions of a note left out are reported when passed.
    bool report_passed_twins = true;
    // Whether a rest after the position is heard in a silence that the decoding reads as
    // an earlier event (false: only after the decoded event).
    bool rest_after_position = true;
    // Whether MIDI inference resumes once nothing has sounded for `quiet_frames` (false:
    // it waits for the next note unless the score writes the silence).
    bool infer_in_silence = true;
    // 232 ms: well past the gap a legato note's release leaves before the next stroke,
    // and shorter than most notes left out. A note played detached may leave a longer
    // gap: the position still cannot move in it (its frames decoded off the position are
    // undone), only the mass.
    static constexpr long quiet_frames = 20;
    // Whether MIDI inference resumes sooner, once the silence has passed the time the
    // next event was due at the current tempo (false: only after `quiet_frames`).
    bool silence_due = true;
    // The frames that silence must last at least: a chord's notes are released one by
    // one, and a release a frame early must not count.
    static constexpr long due_quiet_frames = 4;
    // And the share of the position's written length it must last as well.
    static constexpr double release_share = 0.1;
    // Whether a note left out before a rest is passed in the silence (false: every frame
    // decoded there off the position is undone).
    bool pass_left_out = true;
    // Whether `best`, decoded in a silence, is the note after the position, overdue and
    // followed by a rest: a note left out, through which the mass must reach the rest.
    bool left_out_before_rest(const State* best) const;
    // Whether the repetitions of a note are looked for past a tie too (false: a tie ends
    // them).
    bool tie_twins = true;
    // Whether events a report passes over are reported on the way when a stroke since the
    // last one found at its event sounded their pitches: dated at that stroke when the
    // report is found at its own, else at once (false: only the repetitions of a reported
    // note and the events decoded without a stroke, at once).
    bool report_passed_strokes = true;
    // Strokes kept for that, at most.
    static constexpr size_t max_strokes = 16;
    // A stroke is taken for an event passed over only once this share of the written time
    // from the event found before, at the current tempo, has passed since that one's.
    static constexpr double passed_stroke_share = 0.5;
    // Whether the score's last note is reported once its stroke is overdue, when the last
    // stroke sounded it (false: only a stroke reported for it reports it).
    bool report_last_note = true;
    // The share of the position's written length since the last stroke after which the
    // last note, not struck again, is taken to be passed: well past the slowest the
    // tempo swings.
    static constexpr double last_note_overdue = 1.5;
    // Whether a move without a stroke past two notes or more, once the stroke has
    // settled, is refused when one held wrong note explains it (false: it is taken
    // whenever it explains the input better, as the musician having skipped the notes
    // between). A wrong note with the pitch of the note after a chord and a grace note
    // drew the mass there 1.2 s after its stroke, reported 1.5 s early, and the chord's
    // stroke was then read a note further on.
    bool refuse_explained_skips = true;
    // Frames observed since the last one in which something was struck.
    long frames_since_onset() const { return frames_since_onset_; }
    // Whether a stroke that comes well after the note after the position was due may be
    // taken for the note after next, the one between left out, and a move onto it
    // reported at once (false: every note is entered through the one before).
    bool skip_left_out = true;
    // The share of the mass handed to `next`, the note after the position, that passes
    // over it onto the note after it at this frame's stroke: `skip_share` when the two
    // differ in pitch and the stroke comes, since the last one, later than the
    // position's written length with `late_share` of next's and with `tempo_margin` of
    // its own; 0 otherwise.
    double left_out_skip(const Event* next);
    static constexpr double late_share = 0.5;
    static constexpr double tempo_margin = 0.7;
    static constexpr double skip_share = 0.5;

    // ---- rules of the audio road only ----
    // Whether a frame the silence measure calls silent, decoded as `best` off the
    // position, holds what was played all the same, so that it is kept rather than undone.
    bool audio_heard_in_silence(const State* best) const;
    // Reports on the way the notes shorter than the analysis window that a forward report
    // passes over (at most `max_short_passed`).
    void audio_report_passed(const Event* from, const Event* to);
    static constexpr int max_short_passed = 3;
    // The note after the position when, within `left_out_reach` frames of a stroke, it
    // explains the frames `left_out_ratio` times better than the position's note for
    // `left_out_confirm` frames in a row; null otherwise.
    const Event* audio_left_out_next(const State* best, const Event* pos);
    static constexpr long left_out_reach = 24;
    static constexpr double left_out_ratio = 1.5;
    static constexpr long left_out_confirm = 3;
    // Whether `e`, a short note after the position, is overdue: the middle of its written
    // time, counted at the current tempo from the last report a stroke was heard for, has
    // passed. Its stroke or one before it went unheard, and the decoding then lets the
    // mass through it without one.
    bool audio_overdue(const Event* e) const;
    static constexpr double overdue_share = 0.5;
    // A note shorter than the analysis window, neither a rest nor a tie.
    bool audio_short_note(const Event* e) const;
    // Switches for the benchmarks, which compare the audio road without the rules.
    bool audio_tie_not_silent = true;
    bool audio_passed_short_notes = true;
    bool audio_left_out_moves = true;
    bool audio_overdue_short_notes = true;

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
    // The verbose trace of a reported move.
    void trace_onset() const;
    // Keeps the events after E whose pitches match the sounding notes at least as well
    // as E's (rests passed over).
    void remember_twins(const Event* E);
    // Adds E to the events reported on the way, in score order.
    void remember_passed(const Event* E);
    // Whether the silence has outlasted the position's expected length since it began.
    bool silence_overdue() const;

    // How many notes with a stroke of their own lie between the two events.
    int played_between(const Event* from, const Event* to) const;

    // A stroke on the MIDI road: its frame's date and every pitch of its onset.
    struct Stroke {
        double date = 0;
        std::vector<bool> pitches;
        // Taken as the stroke of an event that sounds its pitches.
        bool used = false;
        // The event reported for it that it sounds, when it was found there.
        const Event* event = nullptr;
    };
    // Keeps the strokes of the frame just observed.
    void remember_stroke(double date);
    // Reports the events between `from` and `to` that a report of `to` passes over: at
    // the date of a stroke that sounded them, the repetitions of the last report and the
    // events decoded without a stroke now.
    void report_passed(const Event* from, const Event* to);
    // Reports the score's last note when it is overdue (see `report_last_note`).
    void report_last_passed();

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
    // Reported on the way when a later report passes over them (see Decode).
    static constexpr size_t max_twins = 4;
    // A twin must match the sounding notes at all: two states that match nothing of
    // them are not told apart by them.
    static constexpr double min_twin_match = 1e-3;
    // Frames after a stroke in which a chord's late notes may still extend the twins.
    static constexpr long chord_settle_frames = 2;
    std::vector<const Event*> passed_twins_;
    // The strokes since the last one taken as its event's, that one first; and the date
    // of the last report, before which nothing is reported (the musician's tempo is
    // measured between reports).
    std::deque<Stroke> strokes_;
    double last_report_date_ = 0;
    // Frames left in which the twins of the last report are judged again.
    long twin_frames_ = 0;
    long frames_since_onset_ = 0;
    long quiet_frames_ = 0;
    // Frames between the last two strokes.
    long stroke_gap_ = 0;
    // The note a late stroke passed over (see left_out_skip), -1: none.
    int skipped_left_out_ = -1;
    long frames_since_report_ = 0;
    // Frames the decoding has held a move past a played note.
    long skip_frames_ = 0;
    // The decoding went ahead of the position without a stroke, drawn by the held notes,
    // while their stroke's date reads it as the position's; no report since (see
    // `drift_confirm_frames`).
    bool drifted_ = false;
    // The event it went to (its index).
    int drifted_to_ = -1;
    // The last five reports that followed a stroke, newest first: the event and the
    // stroke's date.
    struct StrokeReport {
        const Event* event = nullptr;
        double date = 0;
        // The stroke sounds the event (half its pitches or more, as `pitches_sound`
        // counts): its date is the event's own, not a wrong note's or a skip's.
        bool sounded = false;
    };
    StrokeReport stroke_reports_[5];
    // The date of the last frame with a stroke.
    double onset_date_ = 0;
    void remember_stroke_report(const Event* E);
    // What the reports of one performance leave behind; a follower placed anew starts
    // from none of it.
    void forget_reports();
    // Whether the stroke the position was reported for, the last one, came nearer the
    // position's written onset than `ahead`'s, at the beat measured between the two
    // reports before it.
    bool stroke_times_position(const Event* pos, const Event* ahead) const;
    // Whether the move under way has been held back since the settling frames.
    bool held_since_settling() const;
    // Whether the beats measured over the two spans between the reports before the ones
    // `beat` was measured over agree with it within `steady_beat_ratio`.
    bool steady_beat(double beat) const;
    // Whether the move from `pos` to `E` passes over the note such a stroke passed over.
    bool late_skip(const Event* pos, const Event* E) const;
    // Reports that note on the way when the move from `pos` to `E` passes over it.
    void report_left_out(const Event* pos, const Event* E);
    // Whether the held notes are the position played wrong with `ahead`'s pitches, not
    // `ahead` played with the notes between left out (see `refuse_explained_skips`).
    bool wrong_note_explains(const Event* pos, const Event* ahead) const;
    // Whether the pitches marked sound e: half of the pitches of the one with more, at
    // least.
    bool pitches_sound(const std::vector<bool>& marks, const Event* e) const;
    // A chord's late notes complete the stroke the last report was made for.
    void complete_stroke_report();
    double last_date_ = 0;
    // The frame date of the last report, which notes passed over are dated after.
    double audio_last_report_ = 0;
    // Frames in a row the note after the position has explained the input better.
    long left_out_frames_ = 0;
    // The date and event (its index) of the last report that followed a stroke (-1: none
    // since the position was set).
    double audio_heard_date_ = 0;
    int audio_heard_event_ = -1;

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
