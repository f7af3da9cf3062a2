// Temporal scopes: queues of running instances keyed by dates in beats. What variables and
// the environment ask of a scope; `SyncScope` (in the run time) is the one that plans. The
// model owns and wakes scopes, so the interface lives with it and depends on nothing above.
#pragma once

#include "Base/SharedPtr.h"

#include <cstddef>
#include <cstdint>

class var_management;
class ScalarInterpolatedMap;

class TemporalScope : public SharedObject<TemporalScope> {
public:
    virtual ~TemporalScope() = default;

    // The scope's current position in beats.
    virtual double real_beat_position() const { return position_; }
    // The tempo in BPM at a beat position.
    virtual double get_tempo(double) const { return 60.0; }
    // The beat position of a date (the date itself without a predicted map).
    virtual double sec2beat(double date) const { return date; }
    // Whether the scope holds a predicted seconds-to-beats map.
    virtual bool has_predicted_map() const { return false; }
    // Re-plans the scope after a change of a variable it observes.
    virtual void update_ts(var_management*) {}
    // The ideal tempo map of the scope's synchronisation strategy and the scope's ideal
    // beat-to-second and second-to-beat maps; null when there is none.
    virtual const ScalarInterpolatedMap* ideal_tempo() const { return nullptr; }
    virtual const ScalarInterpolatedMap* ideal_beat2sec() const { return nullptr; }
    virtual const ScalarInterpolatedMap* ideal_sec2beat() const { return nullptr; }

    // What resets and musician data ask of the musician scopes.
    // Drops the pending instances.
    virtual void clear() {}
    // Makes the scope observe a variable; a change of it re-plans the scope.
    virtual void attach_vm_parameters(var_management*) {}
    // Forgets the variables it observes.
    virtual void forget_observed_variables() {}
    // An observed variable's record goes (or forgets its observers): never reach it again.
    virtual void variable_gone(var_management*) {}
    // An observed variable's record moved the scope to place `at` in its list of observers.
    virtual void observer_slot_moved(var_management*, std::size_t) {}
    // Brings the position up to the environment's current date.
    virtual void advance_time() {}
    // Takes the beat as position at the current date, the dependent scopes too.
    virtual void jump_to_beatpos(double beat) { position_ = beat; }
    // Takes the beat as position at the current date and re-plans the pending entries.
    virtual void set_beat_pos_and_propagate(double beat) { position_ = beat; }
    virtual void clear_future_nims() {}
    // The priority and creation number of the earliest entry waiting in the scope; false
    // when none waits.
    virtual bool earliest_key(std::int32_t&, std::uint64_t&) const { return false; }
    // Raised to stop the run pass under way.
    bool stop_run_pass = false;

protected:
    double position_ = 0.0;
};

// Scopes re-planned together each run at once what became due: taken in the order of their
// earliest entries (scopes where nothing waits last), simultaneous instances of different
// scopes run in the order of their queue keys, the same from one run to the next.
inline bool replans_before(const TemporalScope* a, const TemporalScope* b) {
    std::int32_t pa = 0, pb = 0;
    std::uint64_t ca = 0, cb = 0;
    const bool ea = a && a->earliest_key(pa, ca);
    const bool eb = b && b->earliest_key(pb, cb);
    if (!ea || !eb) return ea && !eb;
    if (pa != pb) return pa < pb;
    return ca < cb;
}
