// The track facet of the core: which of the score's (at most 32) tracks are muted. A
// message action whose tracks meet the mask sends nothing. The mask survives loads, starts
// and stops; only the commands change it.
#pragma once

#include "RunTime/CorvalaForward.h"

#include <bitset>
#include <cstddef>
#include <string>

class corvala_track : public virtual corvala_forward {
public:
    bool muted(const std::bitset<32>& tracks) const { return (tracks & mask_).any(); }
    // An index of 32 or more throws std::out_of_range.
    void set_mute_track(size_t i) { mask_.set(i); }
    void unset_mute_track(size_t i) { mask_.reset(i); }
    void set_mute_track(const std::string& name);
    void unset_mute_track(const std::string& name);
    void set_mute_mask(const std::bitset<32>& mask) { mask_ = mask; }
    const std::bitset<32>& mute_mask() const { return mask_; }

    // The index of a track of the loaded score, 32 or more when there is none.
    // STAND-IN: the track definitions complete it with their own numbering; until then
    // every name is unknown.
    virtual size_t track_index(const std::string&) const { return 32; }

private:
    std::bitset<32> mask_;
};
