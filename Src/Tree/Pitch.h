// A pitch as the event grammar reads it and hands it to the event builders of the score.
// Two words, copied as a value: a score reads two or three pitches an event, and each
// took a block while the builders read nothing but the number.
#pragma once

class Pitch {
public:
    enum Kind : int { MIDI_NOTE = 0, MIDICENTS = 1, NAMED = 2 };

    Pitch() = default;
    Pitch(Kind kind, float value) : kind(kind), value(value) {}

    Kind kind = MIDICENTS;
    // The number as written (a MIDI note number or midicents, negative for a tied note),
    // or a name's midicents; this is what the builders convert.
    float value = 0;
};
