// What the environment's registry of running instances needs to know of them without
// reading them: how far a kill reaches, and the guard against their runaway creation.
#pragma once

#include <cstddef>

class corvala_core;

// What a kill reaches: the instance alone, or the instance and its descendants (2 keeps
// the abort handler of an instance that already ended from running).
enum rec_type : int { KILL_SELF = 0, KILL_TREE = 1, KILL_TREE_LIVE_HANDLER = 2 };

// The guard against runaway creation, one per object: an alert each time the most
// instances ever alive at once reaches a threshold, which then rises, and past a hard limit
// a refusal that stops the program. Neither the mark nor the threshold ever falls: an
// object that once ran away refuses every later creation, each refusal stopping again.
struct InstanceOverflowGuard {
    static constexpr std::size_t first_alert = 5000;
    static constexpr std::size_t alert_step = 1500;
    static constexpr std::size_t fatal = 15000;
    std::size_t alert_threshold = first_alert;
    std::size_t high_water = 0;
    // Answers false when the creation must be refused, after the program was stopped;
    // `live` excludes the new instance.
    bool admit(corvala_core* core, std::size_t live);
    // The hard limit was reached: every creation is refused from now on.
    bool tripped() const { return high_water >= fatal; }
};
