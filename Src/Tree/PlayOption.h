// One option of a play mode: a fuzz, rfuzz or plain value attached to a labelled event
// (or a position), holding at that event (":=") or over the interval up to the next
// option (":").
#pragma once

#include "Base/location.h"

#include <cstdint>
#include <ostream>
#include <string>

class PlayOption {
public:
    // kind 0 for the word "fuzz", 1 for "rfuzz", 2 for anything else. The grammar then
    // sets the label or position and the form. The caller owns the option.
    static PlayOption* make(const std::string& word, double value, const yy::location& location);

    std::ostream& show(std::ostream& os) const;
    // The option as a play mode's definition writes it.
    std::ostream& show_source(std::ostream& os) const;

    std::string label;      // empty when the option names a position
    float position = -1.0f; // beats; the play mode writes the labelled event's position
    int32_t kind = 2;       // 0 fuzz, 1 rfuzz, 2 a plain number
    bool at_event = true;   // ":=" (true) or ":" (false)
    double value = 0.0;     // the option's number
    yy::location location;  // where the option was written
    double slope = -1.0;    // change of value per beat up to the next option (":" form)
};

std::ostream& operator<<(std::ostream& os, const PlayOption& option);
