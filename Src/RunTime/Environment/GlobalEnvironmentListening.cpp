// What the listening machine writes into the global environment: the musician's tempo
// after a recognised event, the energy of the input, and the simulated musician's tempo.
#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Values/Values.h"
#include "Tree/Event.h"

#include <cmath>

double GlobalEnvironment::update_musician_tempo(const Event* event, double date) {
    if (!event) return get_tempo_bpm();
    const double beats = event->beatcum();
    const auto& history = tempo_events_.observations();
    // A tempo is measured between two detections only. The first events of a performance
    // start the history at the user's coefficient; after a tempo set by hand or a new tempo
    // map (an observation of no event) the detection starts again from that ratio.
    if (event->index() <= 1)
        tempo_events_.insert_ratio_and_reset(date, beats, global_coef, event);
    else if (history.empty() || !history.back().event)
        tempo_events_.insert_event(date, beats, event);
    else
        tempo_events_.insert_and_compute_tempo(date, beats, event);
    // Without the score's tempo map there is no ideal tempo to scale: $RT_TEMPO keeps
    // what it had rather than take a meaningless value.
    if (history.empty() || history.back().event != event || !ideal_tempo) return get_tempo_bpm();
    const double bpm = tempo_events_.last_bpm();
    if (!std::isfinite(bpm) || bpm <= 0) return get_tempo_bpm();
    record_system(SV_RT_TEMPO, FloatValue(bpm), date, beats);
    wake_system_observers(SV_RT_TEMPO);
    return bpm;
}

bool GlobalEnvironment::set_musician_bpm_from_markers(const ScalarInterpolatedMap& markers) {
    sim_t bpm = ScalarInterpolatedMap::get_bpm_from_beatpos(markers);
    // A null map is refused, with its report, by the simulation itself.
    set_musician_bpm_sim(bpm, 0.0, 0.0);
    return bpm && !bpm->segments.empty();
}
