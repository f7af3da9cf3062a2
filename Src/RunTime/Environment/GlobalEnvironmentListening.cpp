// What the listening machine writes into the global environment besides positions: the
// simulated musician's tempo.
#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"

#include <cmath>

bool GlobalEnvironment::set_musician_bpm_from_markers(const ScalarInterpolatedMap& markers) {
    sim_t bpm = ScalarInterpolatedMap::get_bpm_from_beatpos(markers);
    // A null map is refused, with its report, by the simulation itself.
    set_musician_bpm_sim(bpm, 0.0, 0.0);
    return bpm && !bpm->segments.empty();
}
