// Note names of the score language and their pitch in midicents.
#pragma once

#include <string>

// A letter A to G (either case), an optional accidental ("b", "bb", "#", "##", "x"), an
// octave from 0 to 20, and optional signed cents: (class + (octave + 1) * 12) * 100 +
// cents, so C4 is 6000 and C4+50 is 6050. A name that cannot be read is reported and
// answers -999.
double symb_to_midicent(const std::string& name);
