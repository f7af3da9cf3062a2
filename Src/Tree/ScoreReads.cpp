// What the environment reads of the loaded score: a label's position, an event's length in
// seconds, the events its tempo history and its detected events name. Beside the score, so
// that the environment's own units need none of it.
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/TempoHistory.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <cmath>

// ---- the score environment ----

// The loaded score's event labels; while a load reads its text, that score's labels so
// far.
bool ScoreEnvironment::label_position(const std::string& label, double& beat) const {
    if (!core_) return false;
    const Score* score = score_from(core_);
    if (!score) score = core_score_being_read(core_);
    if (!score) return false;
    auto it = score->event_labels.find(label);
    if (it == score->event_labels.end()) return false;
    beat = it->second.position;
    return true;
}

double ScoreEnvironment::get_event_duration_in_seconds_from_index(const Event* event,
                                                                  double beats) const {
    if (!event) return -1.0;
    const double p = event->beatcum();
    const double b = beats < 0 ? event->beat_duration() : beats;
    const double seconds = ideal_beat2sec ? ideal_beat2sec->apply(p + b) - ideal_beat2sec->apply(p)
                                          : b * std::fabs(event->ScoreTempo());
    return seconds / get_ratio();
}

// ---- the tempo history and the detected events ----

long TempoEventObservation::get_index_event() const {
    return event ? event->index() : -1;
}

const Event* TempoEvents::event_of(const TempoEventObservation* o) const {
    const Score* score = env_ && env_->core() ? score_from(env_->core()) : nullptr;
    if (!o) return score ? score->event(0) : nullptr;
    if (!o->event || o->event->index() < 0) return nullptr;
    return score ? score->event(o->event->index()) : nullptr;
}

void DetectedEvents::insert_event(const Event* event, double date) {
    if (!event) return;
    while (!list_.empty() && list_.back().event && list_.back().event->index() >= event->index())
        list_.pop_back();
    list_.push_back({date, event->beatcum(), event});
}
