// A score followed alone: an aligner over the score's own chain and a host that applies
// the environment's rules, driven frame by frame in simulated time.
#pragma once

#include "Listening/CompoundState.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningHost.h"
#include "Listening/MidiObservation.h"
#include "Listening/StateChain.h"
#include "Tree/TreeTestSupport.h"

#include <memory>
#include <vector>

namespace lt {

// Notes of one beat each at 60 BPM, MIDI pitches, after the opening rest.
inline void add_notes(tt::Script& s, const std::vector<float>& midi, double beats = 1.0) {
    for (float p : midi)
        s.note(p * 100, beats);
}

struct Follower {
    explicit Follower(std::unique_ptr<Score> sc) : score(std::move(sc)), host(score.get()) {
        aligner.set_host(&host);
        aligner.setScore(score.get());
    }

    StateChain& chain() { return *aligner.chain(); }
    MidiObservation& midi() { return *aligner.midi(); }

    // Runs the frames up to `until` seconds.
    void run_until(double until) {
        while (now + aligner.frame_period() <= until + 1e-12) {
            now += aligner.frame_period();
            host.now = now;
            aligner.Align(now);
        }
    }
    void note_on(float midi_pitch) { aligner.midi_input({midi_pitch, 100}); }
    void note_off(float midi_pitch) { aligner.midi_input({midi_pitch, 0}); }

    std::unique_ptr<Score> score;
    StandaloneListeningHost host;
    CorvAlign aligner;
    double now = 0;
};

// A finalised score of one-beat notes at `bpm`.
inline std::unique_ptr<Score> note_score(tt::FakeOwner& owner, const std::vector<float>& midi,
                                         float bpm = 60, double beats = 1.0) {
    auto score = std::make_unique<Score>(&owner, "t.txt", false, false);
    tt::Script s(*score);
    score->parsing_bpm(bpm);
    add_notes(s, midi, beats);
    score->finalizeParsing();
    return score;
}

} // namespace lt
