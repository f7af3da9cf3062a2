/*
 * Keeps tempo observations in order of beat position and derives the current ratio and BPM from
 * the last one. An insertion first trims what lies after its beat, then appends, so the back of
 * the list is the latest position. insert_and_compute_tempo measures its entry against the back
 * one; the other insertions store a ratio they are given. Entries without an event are manual and
 * can block insertions at earlier beats.
 */
#include "Exp/Environment/TempoHistory.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"

TempoEventObservation::TempoEventObservation(double date, double beats, double r,
                                             ScoreEnvironment* e, const Event* ev)
    : date_in_sec(date), date_in_beats(beats), env(e), ratio(r),
      oscillator_state(initial_oscillator_state), event(ev), reset(true) {}

// Starts as a reset observation with ratio 1.0 and stays so when there is no history to measure
// from; reset turns false only after a full computation.
TempoEventObservation::TempoEventObservation(ScoreEnvironment* e, double date, double beats,
                                             const Event* ev)
    : date_in_sec(date), date_in_beats(beats), env(e), ratio(1.0),
      oscillator_state(initial_oscillator_state), event(ev), reset(true) {
    const TempoEvents* history = e ? &e->tempo_events() : nullptr;
    if (!history || history->observations().empty()) {
        CORVALA_ERROR("Empty tempo_events list!");
        CORVALA_INTERNAL_ERROR();
        return;
    }
    const TempoEventObservation& q = history->observations().back();
    const double elapsed = date - q.date_in_sec;
    const double played = beats - q.date_in_beats;
    double tempo = e->get_tempo_at(beats + 1e-4);
    double state = q.oscillator_state;
    // Without tracking or an oscillator, the tempo in force and the previous state pass through
    // unchanged.
    if (e->tempo_tracking && history->oscillator) {
        const double expected =
            e->get_duration_in_beats_using_ideal_nims(q.date_in_beats, elapsed, e->get_ratio());
        history->oscillator(elapsed, played, expected, tempo, state);
    }
    // The ratio is relative to the ideal tempo: 90 BPM against an ideal of 60 gives 1.5.
    const double ideal = e->get_ideal_tempo_bpm(beats);
    ratio = ideal > 0 ? tempo / ideal : 1.0;
    oscillator_state = state;
    reset = false;
}

void TempoEventObservation::show(std::ostream& os) const {
    os << "(date_in_sec=" << date_in_sec << " ; date_in_beats=" << date_in_beats
       << " ; ratio=" << ratio << ")";
}

// Pops from the back until an entry is not after the limit, which relies on the list being sorted.
// With entries at 1, 2, 3 and a limit of 2, inclusive leaves 1, exclusive leaves 1 and 2. Entries
// popped before a manual one stops the loop stay dropped although false is returned.
bool TempoEvents::drop_after(double beats, bool inclusive, bool manual_is_barrier) {
    while (!list_.empty()) {
        const TempoEventObservation& o = list_.back();
        const bool after = inclusive ? o.date_in_beats >= beats : o.date_in_beats > beats;
        if (!after) break;
        if (manual_is_barrier && !o.event) return false;
        list_.pop_back();
    }
    return true;
}

void TempoEvents::insert_event(double date, double beats, const Event* event) {
    // last_ratio() is evaluated before the callee trims, so a backward move carries over the ratio
    // of an entry that may then be dropped.
    insert_ratio_and_reset(date, beats, last_ratio(), event);
}

void TempoEvents::insert_ratio_and_reset(double date, double beats, double ratio,
                                         const Event* event) {
    if (!drop_after(beats, false, true)) return;
    list_.emplace_back(date, beats, ratio, env_, event);
}

void TempoEvents::insert_manual_ratio_and_reset(double date, double beats, double ratio) {
    // A manual ratio overrides everything at or after its beat, earlier manual entries included.
    drop_after(beats, true, false);
    list_.emplace_back(date, beats, ratio, env_, nullptr);
}

void TempoEvents::insert_manual_bpm_and_reset(double date, double beats, double bpm) {
    const double ideal = env_ ? env_->get_ideal_tempo_bpm(beats) : -1.0;
    insert_manual_ratio_and_reset(date, beats, ideal > 0 ? bpm / ideal : 1.0);
}

void TempoEvents::insert_and_compute_tempo(double date, double beats, const Event* event) {
    // Read before the trim, which may empty the list.
    const double first =
        list_.empty() ? (env_ ? env_->get_global_coef() : 1.0) : list_.front().ratio;
    if (!drop_after(beats, false, true)) return;
    if (list_.empty()) {
        CORVALA_ERROR("Warning, insert_and_compute_tempo() was called on EMPTY list -> using "
                      "tempo ratio=%f",
                      first);
        insert_ratio_and_reset(date, beats, first, event);
        return;
    }
    if (list_.back().date_in_beats == beats) return;
    // Built aside: the observation reads the history it is appended to.
    TempoEventObservation computed(env_, date, beats, event);
    list_.push_back(computed);
}

double TempoEvents::last_ratio() const {
    const double coef = env_ ? env_->get_global_coef() : 1.0;
    if (list_.empty()) return coef;
    const double r = list_.back().ratio;
    // The cap affects the answer, not the stored ratio: with coef 1.0, 1.3 reads as 1.0 and 0.8
    // stays 0.8.
    return env_ && env_->tempo_limitation ? std::min(r, coef) : r;
}

double TempoEvents::last_bpm() const {
    if (!env_) return 60.0;
    if (list_.empty()) return env_->get_ideal_tempo_bpm(0.0);
    return env_->get_ideal_tempo_bpm(list_.back().date_in_beats) * last_ratio();
}

const Event* TempoEvents::lastEventBefore(double beats) const {
    const TempoEventObservation* last = nullptr;
    for (const TempoEventObservation& o : list_)
        if (o.date_in_beats < beats) last = &o;
    return event_of(last);
}

// Unlike lastEventBefore, this changes the history: entries at or after the beat are dropped,
// manual ones too, so the back is then strictly before it.
const Event* TempoEvents::lastEventBefore_crop(double beats) {
    drop_after(beats, true, false);
    return event_of(list_.empty() ? nullptr : &list_.back());
}

void TempoEvents::show(std::ostream& os) const {
    os << "TempoEvents [";
    for (const TempoEventObservation& o : list_) {
        o.show(os);
        os << "\n             ";
    }
    os << "]\n";
}

void DetectedEventObservation::show(std::ostream& os) const {
    os << "(date_in_sec=" << date_in_sec << " ; date_in_beats=" << date_in_beats << ")";
}

// Prints from the oldest detection to the latest, dates only.
void DetectedEvents::show(std::ostream& os) const {
    os << "DetectedEvents [";
    for (const DetectedEventObservation& o : list_) {
        o.show(os);
        os << "\n              ";
    }
    os << "]\n";
}
