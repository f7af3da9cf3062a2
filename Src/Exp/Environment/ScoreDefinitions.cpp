#include "Exp/Environment/ScoreDefinitions.h"

std::ostream& TrackDefinition::show(std::ostream& os) const {
    return os << "track " << name_;
}

std::ostream& DspDefinition::show(std::ostream& os) const {
    return os << "dsp " << name_;
}
