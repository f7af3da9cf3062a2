// The execution road of a core: position changes go to the environment's position update
// (which fires the actions attached to events), plays run an event player in the
// musician's scope, the clock modes and the simulated-time run go to the global queue's
// clock, and the kill-all ends every running instance.
#pragma once

#include "Base/ARoot.h"
#include "Base/SharedPtr.h"
#include "RunTime/Execution/ExecutionRoad.h"

class CorvTimer;
class EventPlayer;
class FakeEventPlayerGroup;

class CoreExecutionRoad : public execution_road {
public:
    CoreExecutionRoad();
    ~CoreExecutionRoad() override;

    void update_position(corvala_core& core, const Event* event, bool tempo_update, double date,
                         ChangePosition kind) override;
    const Event* last_event(const corvala_core& core) const override;
    void forget_last_event(corvala_core& core) override;

    bool has_player() const override { return bool(player_handle_); }
    void prepare_player(corvala_core& core, double from, double to, const char* mode) override;
    void run_player(corvala_core& core) override;
    void terminate_player(corvala_core& core) override;
    void set_player_next_index(long index) override;
    EventPlayer* player() const;

    void clock_normal_mode(corvala_core& core) override;
    void clock_simulated_mode(corvala_core& core) override;
    void clock_suspend(corvala_core& core) override;
    void end_virtual_time(corvala_core& core, double seconds, double beats, bool exact) override;
    void run_virtual_time(corvala_core& core) override;
    void clear_scheduler(corvala_core& core) override;
    void killall(corvala_core& core) override;

private:
    SharedPtr<CorvTimer> player_handle_;
    Owned<FakeEventPlayerGroup> player_group_;
};
