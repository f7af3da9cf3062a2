// The listening facet of the core: the follow switch, the aligner the listening machine
// plugs in, and the settings the commands change. Settings are kept here and handed to the
// aligner when one is attached, so a command given before the aligner exists is not lost.
#pragma once

#include "RunTime/CorvalaForward.h"

#include <memory>
#include <string>
#include <vector>

class AbstractCorvAlign;
class NewInterpolatedMap;

struct listening_settings {
    double variance = 0.0;
    bool forward_only = false;
    long sight_playing = 0;
    double tempo_smoothness = 0.0;
    double tempo_alpha = 0.0;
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
    bool follow_on() const { return follow_; }
    void corvala_suivi(long on);
    // The aligner is not owned: the listening machine keeps it alive while attached.
    void attach_aligner(AbstractCorvAlign* aligner) { aligner_ = aligner; }
    AbstractCorvAlign* aligner() const { return aligner_; }
    void give_score_to_aligner();

    void stopAlignment();
    void startAlignmentFromCurrentPosition();

    void corvala_printscore();
    void corvala_variance(double v);
    void corvala_ForwardOnly(const std::string& word);
    void inference_sight_playing(long on);
    void tempo_smoothness(double v);
    void tempo_alpha(double v);
    void gamma_set(double v);
    void tuning_set(double v);
    void calibrate_set_internal(long v);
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
    void corvala_analysisParameters(long window, long hop);

    const listening_settings& settings() const { return settings_; }

private:
    bool follow_ = true;
    AbstractCorvAlign* aligner_ = nullptr;
    listening_settings settings_;
};
