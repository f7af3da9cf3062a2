/*
 * Orders, compares, transposes and prints pitch sets. Equality is derived from the order, so the
 * two agree on NaN variances too. Transposing changes the sort key: a class must not be transposed
 * while it is a key in an ordered table.
 */
#include "Listening/PitchClass.h"

#include "Base/Error.h"

#include <cmath>
#include <sstream>

PitchClass::PitchClass(const std::vector<float>& p, float v) : pitches(p), variance(v) {
    if (!std::isfinite(v)) CORVALA_ERROR("Gvar of state/event is not finite");
}

bool PitchClass::operator<(const PitchClass& o) const {
    if (pitches != o.pitches) return pitches < o.pitches;
    // NaN variances (reported at construction) sort after every number as one key, so the
    // table stays a strict weak order.
    const bool nan_a = std::isnan(variance), nan_b = std::isnan(o.variance);
    // Exactly one variance is NaN here, and this class comes first only when the NaN is the
    // other's.
    if (nan_a != nan_b) return nan_b;
    if (!nan_a && variance != o.variance) return variance < o.variance;
    return piano < o.piano;
}

bool PitchClass::operator==(const PitchClass& o) const {
    return !(*this < o) && !(o < *this);
}

bool PitchClass::isSilence() const {
    return pitches.empty() || (pitches.front() == 0 && pitches.back() == 0);
}

void PitchClass::transposePitches(float d) {
    // Zero stays zero, so a silent class stays silent; with d = 2, 60 becomes 62 and -60 becomes
    // -62.
    for (float& p : pitches) {
        if (p > 0)
            p += d;
        else if (p < 0)
            p -= d;
    }
}

std::string PitchClass::toString() const {
    std::ostringstream os;
    os << "( ";
    for (float p : pitches)
        os << p << ' ';
    os << ')';
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const PitchClass& pc) {
    return os << pc.toString();
}
