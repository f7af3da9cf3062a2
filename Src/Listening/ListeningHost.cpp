/*
 * Computes an event's default duration and decides, for the stand-alone host, which recognised
 * events move the position and enter the detection list.
 */
#include "Listening/ListeningHost.h"

#include "Tree/Score.h"

#include <cmath>

double ListeningHost::event_seconds_default(const Event* e, double beats) {
    if (!e) return -1.0;
    const double b = beats < 0 ? e->beat_duration() : beats;
    return b * std::fabs(e->ScoreTempo());
}

void StandaloneListeningHost::recognise(const Event* e, double date) {
    if (!e) return;
    const double when = date > 0 ? date : now;
    const Event* pos = position();
    if (pos && forward_only_ && e->index() < pos->index() &&
        !(score_ && score_->CheckJump(pos->index(), e->index())))
        return;
    // After a detection at 10.000 s, the same event at 10.005 s is dropped, while at 10.020 s it
    // is recorded again.
    if (pos == e && !detections_.empty() && std::fabs(when - detections_.back().date) < 0.01)
        return;
    position_ = e;
    detections_.push_back({e->index(), when, now});
}

const Event* StandaloneListeningHost::position() const {
    if (position_ || !score_) return position_;
    return score_->event(0);
}
