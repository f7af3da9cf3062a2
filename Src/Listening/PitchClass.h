// The pitch set one hidden state listens for: the pitches of its event (MIDI numbers up
// to 127, midicents above, 0 for no pitch) and the spread of pitch the event allows.
// Observations are computed once per distinct pitch class and frame, so the order below
// is the key of the aligner's observation table.
#pragma once

#include "Base/InPlaceList.h"

#include <ostream>
#include <string>
#include <vector>

// A score makes three pitch classes per note (the aggregate state and its two parts), and
// notes and chords of four pitches or fewer are nearly all of them: held in place, where a
// vector took a block each. The aligner's table compares them on every frame, which then
// reads no second cache line.
using PitchValues = InPlaceList<float, 4>;

class PitchClass {
public:
    PitchClass() = default;
    // A non-finite variance is reported and kept: the caller's event decides.
    PitchClass(const std::vector<float>& pitches, float variance);

    // Lexicographic over (pitches, variance, piano flag). The aligner's harmonic list goes
    // with the audio templates, not with the key: a list here would be empty in every
    // class and cost every state of a score its room.
    bool operator<(const PitchClass& other) const;
    bool operator==(const PitchClass& other) const;

    bool isSilence() const;
    // Negative pitches (tied notes) move away from zero like positive ones.
    void transposePitches(float d);
    std::string toString() const;

    PitchValues pitches;
    bool piano = false;
    float variance = 0;
};

std::ostream& operator<<(std::ostream& os, const PitchClass& pc);
