// What the transport needs of action execution and of the scheduler's clock: the
// environment's position update, the event player of simulated time, the clock modes and
// killing every running instance. The core runs `CoreExecutionRoad`; this base is the
// smallest faithful road (the position is recorded, nothing fires, no player runs), which
// tests that watch the transport alone build on.
#pragma once

#include "Exp/Environment/ChangePosition.h"

class Event;
class corvala_core;

class execution_road {
public:
    virtual ~execution_road() = default;

    // Moves the environment to `event`; date 0 means now. Fires the attached actions as
    // the kind says (and only while the score actions switch is on).
    virtual void update_position(corvala_core& core, const Event* event, bool tempo_update,
                                 double date, ChangePosition kind);
    // The last event whose actions were launched, null when none; `forget_last_event`
    // makes the next move a jump.
    virtual const Event* last_event(const corvala_core& core) const;
    virtual void forget_last_event(corvala_core& core);

    // The player of simulated time, from `from` to `to` beats (`to` < 0: to the end).
    virtual bool has_player() const { return player_; }
    virtual void prepare_player(corvala_core&, double, double, const char*) { player_ = true; }
    virtual void run_player(corvala_core&) {}
    virtual void terminate_player(corvala_core&) { player_ = false; }
    virtual void set_player_next_index(long) {}

    // The scheduler's clock.
    virtual void clock_normal_mode(corvala_core&) {}
    virtual void clock_simulated_mode(corvala_core&) {}
    virtual void clock_suspend(corvala_core&) {}
    // The end of simulated time; negative values: none.
    virtual void end_virtual_time(corvala_core&, double, double, bool) {}
    // Runs everything scheduled up to the end of simulated time, on this thread.
    virtual void run_virtual_time(corvala_core&) {}
    virtual void clear_scheduler(corvala_core&) {}

    // Kills every running instance.
    virtual void killall(corvala_core&) {}

protected:
    bool player_ = false;
    const Event* last_ = nullptr;
};
