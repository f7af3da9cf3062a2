// A pitch as the event grammar reads it and hands it to the event builders of the score.
#pragma once

#include "Base/location.h"

#include <cmath>
#include <string>

class Pitch {
public:
    enum Kind : int { MIDI_NOTE = 0, MIDICENTS = 1, NAMED = 2 };

    Pitch() = default;
    Pitch(Kind kind, float value, const yy::location& location)
        : kind(kind), location(location), negative(value < 0), value(value) {
        midicents = truncated(kind == MIDI_NOTE ? value * 100.0f : value);
    }
    // The midicents of a number, truncated toward zero; a number with no int form (not
    // finite, or beyond the int range) gives the unreadable-pitch value -999, which the
    // grammar reports.
    static int truncated(float midicents) {
        return std::isfinite(midicents) && std::fabs(midicents) < 2.0e9f
                   ? static_cast<int>(midicents)
                   : unreadable;
    }
    static constexpr int unreadable = -999;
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
