/*
 * Records where the transport stands without firing anything: a move stores the event, brings the
 * environment's index and position in line with it, then tells the core.
 */
#include "RunTime/Execution/ExecutionRoad.h"

#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"

void execution_road::update_position(corvala_core& core, const Event* event, bool, double,
                                     ChangePosition kind) {
    if (kind == cp_jump || kind == cp_jump_silent || kind == cp_visit) last_ = nullptr;
    last_ = event;
    // A null event leaves the environment's position untouched. event_arrived() comes last, when
    // the new position can already be read.
    if (GlobalEnvironment* env = core.global_environment(); env && event) {
        env->current_event_index = event->index();
        env->rnow = event->beatcum();
    }
    core.event_arrived();
}

const Event* execution_road::last_event(const corvala_core&) const {
    return last_;
}

void execution_road::forget_last_event(corvala_core&) {
    last_ = nullptr;
}
