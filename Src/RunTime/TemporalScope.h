// Temporal scopes: queues of running instances keyed by dates in beats.
// STAND-IN: what variables ask of a scope that observes them; time and scheduling
// completes it.
#pragma once

#include "Base/SharedPtr.h"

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

protected:
    double position_ = 0.0;
};
