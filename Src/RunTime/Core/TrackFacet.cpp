/*
 * Sets and clears bits of the 32-bit mute mask, by track number or by name. A number out of range
 * throws, while a name without a usable bit is reported and leaves the mask as it was.
 */
#include "RunTime/Core/TrackFacet.h"

#include "Base/Error.h"
#include "Tree/Track.h"

#include <stdexcept>

namespace {
void check_track_bit(size_t i) {
    if (i >= 32) throw std::out_of_range("bitset set argument out of range");
}
} // namespace

void corvala_track::set_mute_track(size_t i) {
    check_track_bit(i);
    mask_.set(i);
}

void corvala_track::unset_mute_track(size_t i) {
    check_track_bit(i);
    mask_.reset(i);
}

void corvala_track::set_mute_track(const std::string& name) {
    const size_t i = track_index(name);
    // The lookup answers 32 or more for a name without a bit, so this test must precede the mask
    // access.
    if (i > 31) {
        CORVALA_ERROR("corvala::mute: Unknown track '%s'", name.c_str());
        return;
    }
    mask_.set(i);
}

void corvala_track::unset_mute_track(const std::string& name) {
    const size_t i = track_index(name);
    if (i > 31) {
        CORVALA_ERROR("corvala::unmute: Unknown track '%s'", name.c_str());
        return;
    }
    mask_.reset(i);
}

size_t corvala_track::track_index(const std::string& name) const {
    return TrackDefinition::string2index(corval(), name);
}
