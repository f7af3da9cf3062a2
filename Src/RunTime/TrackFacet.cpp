/*
 * Mutes and unmutes tracks by name, with track_index turning the name into a bit of the mask.
 */
#include "RunTime/TrackFacet.h"

#include "Base/Error.h"

void corvala_track::set_mute_track(const std::string& name) {
    const size_t i = track_index(name);
    // The mask has bits 0 to 31; 32 or more means no such track.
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
