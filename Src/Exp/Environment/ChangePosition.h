// How the environment is moved to an event: the transport, the event player and the
// listening machine name the kind, the environment's position update acts on it.
#pragma once

enum ChangePosition {
    cp_next = 0,
    cp_next_silent = 1,
    cp_jump = 2,
    cp_jump_silent = 3,
    cp_visit = 4
};
