// The track facet of the core: which of the score's (at most 32) tracks are muted. A
// message action whose tracks meet the mask sends nothing. The mask survives loads, starts
// and stops; only the commands change it.
#pragma once

#include "RunTime/Core/CorvalaForward.h"

#include <bitset>
#include <cstddef>
#include <string>

class corvala_track : public virtual corvala_forward {
public:
    bool muted(const std::bitset<32>& tracks) const { return (tracks & mask_).any(); }
    // An index of 32 or more throws std::out_of_range("bitset set argument out of range").
    void set_mute_track(size_t i);
    void unset_mute_track(size_t i);
    void set_mute_track(const std::string& name);
    void unset_mute_track(const std::string& name);
    void set_mute_mask(const std::bitset<32>& mask) { mask_ = mask; }
    const std::bitset<32>& mute_mask() const { return mask_; }

    // The bit of the object's track of that name, 32 or more when there is none (or the
    // track was defined past the 32 that hold a bit).
    virtual size_t track_index(const std::string& name) const;

private:
    std::bitset<32> mask_;
};
