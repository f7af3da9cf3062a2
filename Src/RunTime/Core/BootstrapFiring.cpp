// The bootstrap's firing drives the object (its context, its score, the road to event 0):
// kept apart from the start action's building, which the core's score facet calls, so
// that building a start needs the action tree alone.
#include "Base/Error.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Core/CorvalaCoreStart.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

unsigned long BootstrapAction::Fire(double date, double, duration_type) {
    corvala_core* owner = core;
    if (!owner) return 0;
    owner->set_static_context();
    Score* score = owner->get_score();
    if (score && !score->events().empty())
        owner->road().update_position(*owner, score->event(0), false, 0.0, cp_jump);
    if (date > 0.0) CORVALA_ERROR("BootstrapAction::Fire: start action too long");
    return 0;
}
