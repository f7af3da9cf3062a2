// What an input road (MIDI lists, an audio spectrum) gives the listening machine: one
// value per registered pitch class and frame, and how likely the frame is silent. The
// aligner asks for each distinct pitch class once per frame and shares the value among
// every state that listens for it, so an implementation need not cache.
#pragma once

#include "Listening/PitchClass.h"

class Observation {
public:
    virtual ~Observation() = default;

    // Once per frame, before any value of that frame is asked.
    virtual void prepare_frame() {}
    // The observation of one pitch class for the current frame (silent classes included).
    virtual double value(const PitchClass& pc) = 0;
    // How much more likely the pitch class starts in this frame than it continues; 1 when
    // the road cannot tell. Weighs the frame at which a semi-Markov state is entered.
    virtual double entry(const PitchClass&) { return 1.0; }
    // How many of the newest frames' entries into a semi-Markov state may not leave it in
    // this frame (0: all may). A road that weighs entering highly at a stroke keeps them
    // there: mass entering a short note would otherwise pass on into the next one (a
    // repeated pitch, the next trill note) on the same stroke.
    virtual long entries_kept() const { return 0; }
    // Whether something was struck in this frame. A road that cannot tell answers true;
    // the aligner reports a new position only after a frame that answered true.
    virtual bool onset() const { return true; }
    // The frame's silence observation, which decoding compares with 0.6.
    virtual float silence_observation() const = 0;
    // The input is forgotten: alignment starts, stops or is positioned.
    virtual void reset() {}
};
