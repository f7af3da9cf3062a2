// The listening facet of the core: the object's own aligner, the inputs the host declares
// to it, the follow switch, the musician's tempo oscillator and the settings the commands
// change. Settings are also kept here and handed to an aligner attached later, so a
// command given before the aligner exists is not lost.
#pragma once

#include "Listening/ListeningSettings.h"
#include "RunTime/Core/CorvalaForward.h"

#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AbstractCorvAlign;
class CorvAlign;
class CoreListeningHost;
class GlobalEnvironment;
class ListeningHost;
class NewInterpolatedMap;

struct listening_settings {
    double variance = 0.0;
    bool forward_only = true;
    long sight_playing = 0;
    double tempo_smoothness = 0.1;
    double tempo_alpha = 300.0;
    double gamma = 0.0;
    double tuning = 440.0;
    long calibrate = 0;
    long nofharm = 0;
    double tempo = 0.0;
    long tempo_estimation = 1;
    long tempo_limitation = 0;
    double tempo_coef = 1.0;
    long calibration_mode = 0;
    long pedal = 0;
    double pedalcoeff = 0.0;
    double pedaltime = 0.0;
    std::vector<double> harmlist;
    double obsexp = 0.0;
    double normin = 0.0;
    long piano = 0;
    long decode_window = 0;
    long window = 0;
    long hop = 0;
};

class corvala_listening : public virtual corvala_forward {
public:
    corvala_listening();
    ~corvala_listening() override;

    bool follow_on() const { return follow_.follower; }
    // Under the environment lock: on restarts following from the current position, off
    // stops the aligner and clears the current sub-event.
    void corvala_suivi(long on);

    // Makes the object's own aligner and wires it to the core; the core calls it once
    // its environment exists. The settings given so far reach it.
    void make_aligner(corvala_core* core);
    // Another aligner, not owned (tests); the settings given so far reach it. Null goes
    // back to the object's own.
    void attach_aligner(AbstractCorvAlign* aligner);
    AbstractCorvAlign* aligner() const { return aligner_; }
    // The aligner as the inference implements it, null for another kind.
    CorvAlign* corv_align() const;
    // How the aligner reaches the environment.
    ListeningHost* listening_host() const;
    void give_score_to_aligner();

    void stopAlignment();
    void startAlignmentFromCurrentPosition();

    // ---- inputs the host binding declares and feeds ----
    // Upper-cased input kind name ("MIDI", "KL", "HZ", ...) to inlet index.
    std::map<std::string, int>& obs_iomap() { return obs_iomap_; }
    const std::map<std::string, int>& obs_iomap() const { return obs_iomap_; }
    // Declares an input of that kind on an inlet; its observation kind follows the name.
    void declare_input(const std::string& name, int inlet);
    std::string main_observation;
    // One alignment step under the environment lock while following, with what the host
    // left in the aligner's observation table (MIDI pairs included); n values, when
    // given, replace observation 0 first. Dated by the core's clock.
    void corvala_doit(int n, float* values);
    // A list the host received on an inlet, under the environment lock: for the MIDI
    // input a pitch and velocity pair (several may be given) read into the observation at
    // once, stepped at the next `corvala_doit`; for another input its vector, then one
    // step.
    void observation_input(int inlet, const std::vector<float>& list);
    // The analysis period in milliseconds: the aligner's hop over the sample rate.
    double get_periodms() const;
    // Set from the aligner's answer to a calibration request; read by the audio road and,
    // without a lock, by the host's signal routine on the audio thread.
    std::atomic<bool> calibrating{false};
    // The pitches (midicents) sent as sounding on the MIDI output, and those the event
    // trace reported sounding; written only from the position hooks, under the lock.
    std::vector<float> sounding_notes;
    std::vector<float> traced_notes;
    void set_open_score(bool on, int depth);
    bool open_score() const { return open_score_; }
    int open_score_depth() const { return open_score_depth_; }
    t_tempo& tempo_model() { return follow_.tempo; }
    bool prevent_zigzag() const { return follow_.prevent_zigzag; }

    void corvala_printscore();
    void corvala_variance(double v);
    void corvala_ForwardOnly(const std::string& word);
    void corvala_tempoOnOff(const std::string& word);
    void inference_sight_playing(long on);
    void tempo_smoothness(double v);
    void tempo_alpha(double v);
    void gamma_set(double v);
    void tuning_set(double v);
    void calibrate_set_internal(long v);
    // The host's request: argc values given (1 leaves the reference pitch unchanged), the
    // switch, the reference pitch. The aligner's answer becomes the calibration flag.
    void calibrate_set(int argc, int on, int reference);
    // The aligner's certainty of its last decoding; 0 without an aligner.
    double alignment_certainty() const;
    void nofharm_set(long v);
    virtual void tempo_inputset(double v);
    void tempo_estimation(long v);
    void tempo_limitation(long v);
    void tempo_coef_inputset(double v);
    void calibration_mode(long v);
    void pedal_set(long v);
    void pedalcoeff_set(double v);
    void pedaltime_set(double v);
    void harmlist_set(std::vector<double>& weights);
    void KLexp_set(double v);
    void Ntmin_set(double v);
    void PianoMode(long v);
    void inference_decode_window_length(long v);
    void set_musician_bpm(std::shared_ptr<NewInterpolatedMap> map);
    void set_musician_bpm_sim_from_score_bpm();
    void set_musician_bpm_from_markers(std::shared_ptr<NewInterpolatedMap> map);
    // The score's tempo marks, each "newtempo" mark at the tempo the markers of a recorded
    // accompaniment give there.
    void
    set_musician_bpm_sim_from_score_and_accompaniment(std::shared_ptr<NewInterpolatedMap> markers);
    // The inference parameters of this object's aligner only.
    void inference_dummysilences_set(double p);
    void inference_occupancymodel_set(double x);
    void inference_version_set(int v);
    void inference_common_transition(double p);
    void inference_rubato(int m);
    void inference_dummy_observations(int n);
    void inference_print_enable(const std::bitset<7>& mask);
    void observation_kl_mode(int mode);
    // The follower, the aligner's parameters and the zigzag switch.
    void info(short verbosity) const;

    const listening_settings& settings() const { return settings_; }

private:
    using setting_t = std::function<void(AbstractCorvAlign&)>;
    // Keeps the newest value of a setting for a later aligner and applies it now.
    void remember(const std::string& name, setting_t apply);
    void hand_settings_to(AbstractCorvAlign* aligner);
    // Whether the tempo simulation may act; posts `refusal` otherwise.
    bool score_for(const char* refusal) const;
    // Under the environment lock, in a logical instant of its own.
    void in_instant(const std::function<void(GlobalEnvironment&)>& change);

    std::map<std::string, int> obs_iomap_;
    std::unique_ptr<AbstractCorvAlign> own_;
    std::unique_ptr<CoreListeningHost> host_;
    AbstractCorvAlign* aligner_ = nullptr;
    ListeningSettings follow_{nullptr};
    listening_settings settings_;
    std::map<std::string, setting_t> given_;
    bool open_score_ = false;
    int open_score_depth_ = 2;
};
