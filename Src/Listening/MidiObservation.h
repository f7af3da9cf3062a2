// The MIDI road of observation: pitch and velocity pairs become a vector of sounding
// notes over a half-semitone grid, and a pitch class is matched against it through a
// template of Gaussian lobes.
#pragma once

#include "Listening/Observation.h"

#include <vector>

class MidiObservation final : public Observation {
public:
    static constexpr int grid_size = 254;
    static constexpr float released = 1e-12f;
    static constexpr float silent = 0.6f;

    MidiObservation();

    // One list delivered for the MIDI input: a (pitch, velocity) pair, or an empty list
    // for no activity. Any other length is refused with a report and changes nothing.
    // Answers whether inference should run (a note on turns it on).
    bool MIDI_prepareObs(const std::vector<float>& list);

    // Adds the lobes of pc's pitches into t (resized to the grid) and normalises.
    static void MakeMIDItemplates(std::vector<float>& t, const PitchClass& pc);
    float MIDI_likelihood(const PitchClass& pc, const std::vector<float>& v) const;

    double value(const PitchClass& pc) override;
    float silence_observation() const override { return silence_; }
    void reset() override;

    static const std::vector<float>& grid();
    const std::vector<float>& notes() const { return notes_; }
    void set_silence_observation(float s) { silence_ = s; }
    void set_verbosity(int v) { verbosity_ = v; }

private:
    std::vector<float> notes_;
    // Before the first list the machine hears nothing.
    float silence_ = silent;
    int verbosity_ = 0;
};
