// The interfaces through which the rest of the system holds the listening machine.
//
// Each score owns one chain of listening states, made with the score by
// `AbstractStateChain::make` and filled from the score's events once it is finalised
// (`loadScore`). The states themselves, inference and decoding live behind this
// interface. `make` answers the complete state chain; its inference parameters are those
// of the aligner that follows it (each object has its own), and a chain built before an
// aligner attaches is rebuilt then if the object's parameters differ.
#pragma once

#include <bitset>
#include <map>
#include <string>
#include <vector>

class CorvAlign;
class Event;
class corvala_core;
class Score;
class StateChain;
class t_tempo;

class AbstractStateChain {
public:
    // A new, empty chain of listening states for the core (which may be null while no
    // object owns the score). The caller owns it.
    static AbstractStateChain* make(corvala_core* core);

    virtual ~AbstractStateChain() = default;

    virtual void stopAlignment() {}
    virtual void deleteStates() {}
    // Builds one listening state per event of the score.
    virtual void loadScore(Score*) {}
    virtual void set_verbosity(int) {}
    // The chain itself when it is the complete state chain; null otherwise.
    virtual StateChain* state_chain() { return nullptr; }

protected:
    AbstractStateChain() = default;
};

// The aligner of one object, as the core, the score and the host hold it. The defaults
// answer "nothing to do"; `CorvAlign` implements every operation.
class AbstractCorvAlign {
public:
    static AbstractCorvAlign* make(corvala_core* core);

    virtual ~AbstractCorvAlign() = default;

    virtual void set_tune(float) {}
    virtual float get_tune() const { return 0; }
    virtual float getNfft() { return 0; }
    virtual float getHop() { return 0; }
    virtual void pedalcoeff_set(double) {}
    virtual void pedaltime_set(double) {}
    virtual void KLexp_set(double) {}
    virtual void Ntmin_set(double) {}
    virtual void info() const {}
    virtual void set_verbosity(int) {}
    virtual void set_harmlist(std::vector<double>) {}
    virtual void setAnalysis(float, float, float) {}
    virtual void set_obs_iomap(std::map<std::string, int>*) {}
    // The object's tempo oscillator; the aligner does not own it.
    virtual void set_x_tempo(t_tempo*) {}
    virtual void setScore(Score*) {}
    virtual void print_statechain() const {}
    virtual void inference_dummy_observations(int) {}
    virtual void inference_decode_window_length(long) {}
    virtual void inference_print_enable(const std::bitset<7>&) {}
    virtual void set_PianoMode(long) {}
    virtual void transposePitches(float) {}
    virtual void transposePitchesObsMap(float) {}
    virtual int get_obs_iomap(const std::string&) { return -1; }
    virtual std::vector<float>& get_rt_obs(int i) = 0;
    virtual int& get_obsmode_map(int i) = 0;
    virtual void set_obsmode_map(int i, int mode) = 0;
    virtual void Align() {}
    virtual void startAlignment() {}
    virtual void stopAlignment() {}
    virtual bool is_alignment_on() const { return false; }
    bool is_alignment_off() const { return !is_alignment_on(); }
    virtual void wait_Position(int) {}
    virtual void wait_Position(const Event*) {}
    virtual void set_Position(int) {}
    virtual void set_Position(const Event*) {}
    virtual CorvAlign* corv_align() { return nullptr; }
    virtual float get_silenceobs() const { return 0; }
    // 1 minus the silence observation, not below 0.
    virtual float get_pitchobs() const { return 0; }
    virtual void set_gamma(double) {}
    virtual double get_gamma() const { return 0; }
    virtual void corvala_variance(double) {}
    virtual long get_calibration_mode() const { return 0; }
    // A calibration request (argc: how many values the user gave); true when calibration
    // is now on. Only an audio observation calibrates.
    virtual bool calibrate_set(int, int, int) { return false; }
    // How sure the last decoding was, from 0 to 1; 0 when alignment starts or stops.
    virtual double certainty() const { return 0.0; }
    virtual void set_calibration_mode(long) {}
    virtual void pedal_set(long) {}
    virtual void observation_kl_mode(int) {}
    // The object's aligner goes before the score it follows: the chain forgets it.
    virtual void reset_statechain_alignment() {}

protected:
    AbstractCorvAlign() = default;
};
