// The listening settings of one object, as host messages and commands change them: the
// follower and forward-only switches, the harmonics handed to the aligner, the tempo
// switches, and the inference parameters of the object's own aligner. Arguments are
// checked and refused with a report before anything changes.
#pragma once

#include "Listening/TempoOscillator.h"

#include <atomic>
#include <string>
#include <vector>

class CorvAlign;

class ListeningSettings {
public:
    explicit ListeningSettings(CorvAlign* aligner) : aligner_(aligner) {}
    // The aligner the settings forward to (null: none yet).
    void set_aligner(CorvAlign* aligner) { aligner_ = aligner; }

    // Atomic: the host's signal routine reads it on the audio thread, without a lock.
    std::atomic<bool> follower{true};
    bool prevent_zigzag = true;
    bool tempo_estimation = true;
    bool tempo_limitation = false;
    long harmonics = 0;

    void nofharm_set(long n);
    void harmlist_set(const std::vector<double>& list);
    // "on", "ON", "On" and "off", "OFF", "Off"; anything else is refused.
    void corvala_tempoOnOff(const std::string& word);
    void corvala_ForwardOnly(const std::string& word);
    // The follower switch. Answers the new state; the core then restarts following from
    // the current position (on) or stops the aligner and clears the current sub-event
    // (off), under the environment lock.
    bool corvala_suivi(long on);
    // The musician's tempo oscillator: smoothness 0 to 1 (its coherence rate becomes
    // 1 - smoothness), alpha 100 to 500, minimum concentration at least 1. Out of range:
    // refused with a report, nothing changes.
    void tempo_smoothness(double s);
    void tempo_alpha(double a);
    void kappa_min_set(double k);
    t_tempo tempo;
    void tempo_estimation_set(long on) { tempo_estimation = on != 0; }
    void tempo_limitation_set(long on) { tempo_limitation = on != 0; }
    // The analysis period in milliseconds.
    double get_periodms() const;
    void info() const;

    // The inference parameters, for this object only.
    void inference_dummysilences_set(double p);
    void inference_occupancymodel_set(double x);
    void inference_version_set(int v);
    void inference_common_transition(double p);
    void inference_rubato(int m);
    void inference_sight_playing(long m);

private:
    CorvAlign* aligner_;
};

// 1 for "on" words, 0 for "off" words, -1 for anything else.
int on_off_word(const std::string& word);
