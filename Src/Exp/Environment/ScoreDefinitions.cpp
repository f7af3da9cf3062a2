/*
 * Prints a signal-graph definition as the word dsp and its name.
 */
#include "Exp/Environment/ScoreDefinitions.h"

std::ostream& DspDefinition::show(std::ostream& os) const {
    return os << "dsp " << name_;
}
