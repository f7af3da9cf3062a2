// A pitch as the event grammar reads it and hands it to the event builders of the score.
#pragma once

#include "Base/location.h"

#include <string>

class Pitch {
public:
    enum Kind : int { MIDI_NOTE = 0, MIDICENTS = 1, NAMED = 2 };

    Pitch() = default;
    Pitch(Kind kind, float value, const yy::location& location)
        : kind(kind), location(location), negative(value < 0), value(value) {
        midicents = static_cast<int>(kind == MIDI_NOTE ? value * 100.0f : value);
    }
    virtual ~Pitch() = default;

    Kind kind = MIDICENTS;
    yy::location location;
    std::string name;      // the note name of a named pitch
    bool negative = false; // written with a minus sign: a tied note
    // The number as written (a MIDI note number or midicents), or a name's midicents;
    // this is what the builders convert.
    float value = 0;
    int midicents = 0;
};
