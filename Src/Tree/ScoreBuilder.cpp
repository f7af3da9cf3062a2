// Building the score from the parser's calls: each event statement calls one builder,
// each modifier sets a cursor that the following events take; then the score is
// finalised once.
//
// Inter-onset data: each real note (and each chord, trill and multi-event) gives the one
// before it the beats from its onset to its own, summed over the grace notes and rests in
// between (`last_note_index` and `pending_ioi`).
#include "Base/Error.h"
#include "Exp/Expressions/Expression.h"
#include "Listening/ListeningInterface.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Pitch.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"

#include <algorithm>
#include <cmath>

namespace {

// The fractional part of c folded into (-0.5, 0.5], signed like c.
float phase_of(double c) {
    // Examples: 1.25 gives 0.25, 1.75 gives -0.25, 1.5 gives 0.5 and -1.5 gives -0.5.
    double s = c > 0 ? 1.0 : -1.0;
    double a = std::fabs(c);
    return static_cast<float>(s * (a - std::ceil(a - 0.5)));
}

std::string label_of(const AttributeList* attrs) {
    const std::string* label = get_label(attrs);
    return label ? *label : std::string();
}

constexpr double max_glissando_steps = 10000;

// A null pitch reads as 0, the value parsing_note tests for to tell a rest from a pitch.
float value_of(const Pitch* p) {
    return p ? p->value : 0.0f;
}

std::vector<float> values_of(const Score::PitchSet* set) {
    std::vector<float> values;
    if (!set) return values;
    values.reserve(set->size());
    for (const Pitch* p : *set)
        values.push_back(value_of(p));
    return values;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Modifiers
// ---------------------------------------------------------------------------------------

void Score::parsing_bpm(double x) {
    // Seconds per beat: 120 gives 0.5. A bpm of zero gives an infinite period, and one too large
    // for a float period gives 0; both are refused before any cursor changes, so the previous
    // tempo stays in force.
    const float period = static_cast<float>(60.0 / x);
    if (!std::isfinite(period) || period == 0.0f) {
        CORVALA_ERROR("Invalid BPM specification '%f'", static_cast<double>(x));
        return;
    }
    tempo_change_pending = true;
    tempo_change_kind = TEMPO_BPM;
    cur_beat_period = period;
    cur_bpm = x;
}

// Changes the kind of tempo change but leaves the period and bpm cursors as they are.
TempoSpec Score::parsing_implicit_tempo(bool f) {
    tempo_change_pending = true;
    tempo_change_kind = f ? TEMPO_ATEMPO : TEMPO_NEWTEMPO;
    return tempo_change_kind;
}

// Without a table, or with a name it does not hold, the current inlet stays selected.
void Score::parsing_inlet(const std::string& name) {
    if (!inlet_table) return;
    auto it = inlet_table->find(name);
    if (it == inlet_table->end()) return;
    inlet_index = it->second;
    cur_inlet = it->second;
}

// ---------------------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------------------

void Score::complete_previous_note() {
    // Must run before a builder overwrites last_note_index and pending_ioi, as both still describe
    // the earlier note here. A note of 1 beat followed by a rest of 0.5 has gathered 1.5, so it
    // gets an inter-onset duration of 1.5 and a phase of 0.5.
    Event* previous = event(last_note_index);
    if (!previous) return;
    previous->IOI_beat_duration(static_cast<double>(pending_ioi));
    previous->IOI_phi_score(phase_of(pending_ioi));
}

// The order of the tests decides. The section sets nosync first and an attribute can then only
// turn it on; a zero duration clears the dummy flag set by the tests before it; a fermata comes
// last and sets it again, even on a zero duration. The two boolean parameters say whether staccato
// and pizz count for the kind of event being built.
void Score::apply_flags(Event* e, const AttributeList* attrs, double d, bool staccato_counts,
                        bool pizz_counts) {
    if (get_hook(attrs)) e->isHook(true);
    e->isNosync(nosync_section != 0);
    if (get_nosync(attrs) || get_nosync_label(attrs)) e->isNosync(true);
    if (dummy_silence) e->withdummy(true);
    if (pizz_counts && get_pizz(attrs)) e->withdummy(true);
    if (staccato_counts && get_staccato(attrs)) e->withdummy(true);
    if (d == 0) e->withdummy(false);
    if (get_fermata(attrs)) {
        e->direction(0);
        e->fermata(true);
        e->withdummy(true);
    }
}

// The caller sets the beat position first, because the label is registered with it.
void Score::register_event(Event* e, const std::string& label) {
    if (!label.empty()) e->cuename(label);
    e->sections(nosync_section != 0, dummy_silence != 0);
    e->scoretempochange(tempo_change_pending, tempo_change_kind);
    // An event copied from an earlier note can carry that note's period instead of the cursor's.
    // The current bpm is then not written over it, so its period and bpm keep matching.
    if (e->ScoreTempo() == cur_beat_period) e->ScoreBpm(cur_bpm);
    register_label(label, e->beatcum(), e);
    events_.push_back(e);
}

void Score::take_jump(Event* e, const AttributeList* attrs) {
    // The expression stays owned by its attribute; its variables are bound in the
    // instance's environment so that a dynamic jump reads the instance's own variables.
    Expression* jump = get_jump(attrs);
    Expression::finalize(jump, owner_ ? owner_->core() : nullptr);
    e->jumps(jump);
}

// ---------------------------------------------------------------------------------------
// Event builders
// ---------------------------------------------------------------------------------------

Event* Score::parsing_note(const Pitch* pitch, double d, AttributeList* attrs,
                           const yy::location& loc) {
    const std::string label = label_of(attrs);
    float p = value_of(pitch);
    PitchConversion(p);
    // Three cases follow: a pitch with a duration is a real note, a pitch without one is a grace
    // note, and a zero pitch is a rest. Only the real note raises note_count and becomes
    // last_note_index, so grace notes and rests carry the number of the last counted note.
    const bool real = d > 0 && p != 0;
    if (real) ++note_count;

    Event* e;
    if (p != 0 && d > 0) {
        if (last_note_index > 0) complete_previous_note();
        e = new BasicEvent(cur_inlet, cur_variance, attrs, loc, {p}, cur_beat_period,
                           tempo_change_kind, tempo_switch);
        // Starts a new sum from this onset, once the previous note has received the old one.
        pending_ioi = static_cast<float>(d);
    } else if (p != 0) {
        e = new BasicEvent(cur_inlet, cur_variance, attrs, loc, {p}, cur_beat_period,
                           tempo_change_kind, tempo_switch);
        e->IOI_phi_score(0);
        e->IOI_beat_duration(0);
        pending_ioi += static_cast<float>(d);
    } else {
        // A rest may be turned into a continuation of the last note. Since rests never become
        // last_note_index, a second rest in a row again copies the note itself, not the first
        // continuation.
        const Event* last = last_note_index != 0 ? event(last_note_index) : nullptr;
        const bool prolongs =
            rest_prolongs_note && last && last->ismarkov() >= 0 && last->ismarkov() <= 2;
        // The value 2 is the one parsing_trill gives its events, so a trill is continued by a
        // TrillEvent and the others by a BasicEvent.
        if (prolongs && last->ismarkov() != 2) {
            auto* copy = new BasicEvent(*last);
            copy->makeContinuation();
            e = copy;
        } else if (prolongs) {
            e = new TrillEvent(*last);
        } else {
            e = new Silence(cur_inlet, cur_variance, attrs, loc, cur_beat_period, tempo_change_kind,
                            tempo_switch, d);
        }
        if (prolongs) {
            e->prolonging_rest(attrs);
            // The copy was not constructed with this list, so the score holds on to it separately.
            if (attrs) detached_attributes_.push_back(attrs);
        }
        e->beat_duration(d);
        e->IOI_phi_score(0);
        e->IOI_beat_duration(0);
        // Adds the rest to the previous note's inter-onset time, which is closed at the next real
        // note.
        pending_ioi += static_cast<float>(d);
    }

    e->notenum(note_count);
    e->localTranspose(cur_transposition);
    e->ismarkov(d > 0 ? 0 : 1);
    apply_flags(e, attrs, d, false, true);
    e->beat_duration(d);
    e->beatcum(cur_position);

    register_event(e, label);
    cur_position += d;
    // Read after register_event, whose push_back makes this event the latest one.
    if (real) last_note_index = get_cur_index();
    take_jump(e, attrs);
    return e;
}

BasicEvent* Score::parsing_chord(const PitchSet* pitches, double d, AttributeList* attrs,
                                 const yy::location& loc) {
    std::vector<float> values = values_of(pitches);
    const std::string label = label_of(attrs);
    PitchListConversion(values);

    // Closes the previous note while pending_ioi still holds its beats. A chord counts as a note
    // even with zero duration, unlike a single pitch in parsing_note.
    complete_previous_note();
    auto* e = new BasicEvent(cur_inlet, cur_variance, attrs, loc, std::move(values),
                             cur_beat_period, tempo_change_kind, tempo_switch);
    e->written_as_chord(true);
    e->localTranspose(cur_transposition);
    ++note_count;
    e->ismarkov(0);
    e->beat_duration(d);
    if (d == 0) e->ismarkov(1);
    e->beatcum(cur_position);
    e->notenum(note_count);

    apply_flags(e, attrs, d, true, true);
    register_event(e, label);
    last_note_index = get_cur_index();
    cur_position += d;
    pending_ioi = static_cast<float>(d);
    take_jump(e, attrs);
    return e;
}

Event* Score::parsing_trill(const std::vector<PitchSet*>* sets, double d, AttributeList* attrs,
                            const yy::location& loc) {
    // A trill over a single set is a chord. Handing it over before any state changes keeps the
    // note from being counted twice.
    if (sets && sets->size() == 1) return parsing_chord(sets->front(), d, attrs, loc);

    std::vector<std::vector<float>> values;
    if (sets) {
        values.reserve(sets->size());
        for (const PitchSet* set : *sets)
            values.push_back(values_of(set));
    }
    const std::string label = label_of(attrs);
    for (std::vector<float>& set : values)
        PitchListConversion(set);

    complete_previous_note();
    auto* e = new TrillEvent(cur_inlet, cur_variance, attrs, loc, std::move(values),
                             cur_beat_period, tempo_change_kind, tempo_switch);
    ++note_count;
    // Besides marking a trill, this value makes a later prolonging rest in parsing_note copy it as
    // a TrillEvent.
    e->ismarkov(2);
    e->beat_duration(d);
    e->beatcum(cur_position);
    e->notenum(note_count);
    e->localTranspose(cur_transposition);

    // Staccato and pizz do not affect the dummy flag of a trill.
    apply_flags(e, attrs, d, false, false);
    register_event(e, label);
    last_note_index = get_cur_index();
    cur_position += d;
    pending_ioi = static_cast<float>(d);
    take_jump(e, attrs);
    return e;
}

MultiEvent* Score::build_multi(std::vector<std::vector<float>>& sets, std::deque<bool>& trills,
                               double d, AttributeList* attrs, const yy::location& loc,
                               const std::string& label) {
    // Shared end of both multi builders. The sets arrive as written and are converted here in
    // place, so callers must not convert them beforehand.
    complete_previous_note();
    for (std::vector<float>& set : sets)
        PitchListConversion(set);
    auto* e = new MultiEvent(cur_inlet, cur_variance, attrs, loc, sets, trills, cur_beat_period,
                             tempo_change_kind, d, tempo_switch);
    e->localTranspose(cur_transposition);
    apply_flags(e, attrs, d, true, true);
    e->beatcum(cur_position);
    // The event takes the count reached before it, then each of its sets counts as a note: with 4
    // notes so far and 3 sets, it gets 4 and the count becomes 7.
    e->notenum(note_count);
    note_count += static_cast<long>(sets.size());

    register_event(e, label);
    cur_position += e->beat_duration();
    last_note_index = get_cur_index();
    pending_ioi = static_cast<float>(d);
    take_jump(e, attrs);
    return e;
}

MultiEvent* Score::parsing_multi(const std::vector<FlaggedSet*>* sets, double d,
                                 AttributeList* attrs, const yy::location& loc) {
    // Both lists grow together, so each set has its trill flag at the same position. A null entry
    // becomes an empty set without a trill.
    std::vector<std::vector<float>> values;
    std::deque<bool> trills;
    if (sets)
        for (const FlaggedSet* set : *sets) {
            values.push_back(values_of(set ? set->first : nullptr));
            trills.push_back(set && set->second);
        }
    return build_multi(values, trills, d, attrs, loc, label_of(attrs));
}

// A glissando from one pitch set to the other, computed on the values as written. The
// sets are paired element by element over the shorter of the two: a destination pitch
// without an origin appears in the last set only, and an origin pitch without a
// destination keeps its pitch until then.
MultiEvent* Score::parsing_multi_arrow(const FlaggedSet* from, const FlaggedSet* to, double d,
                                       AttributeList* attrs, const yy::location& loc) {
    std::vector<float> origin = values_of(from ? from->first : nullptr);
    std::vector<float> destination = values_of(to ? to->first : nullptr);
    // Signs are dropped on both sides, so the steps are differences between magnitudes.
    for (float& p : origin)
        p = std::fabs(p);
    for (float& p : destination)
        p = std::fabs(p);
    const bool trill = from && from->second;
    const std::string label = label_of(attrs);

    const size_t paired = std::min(origin.size(), destination.size());
    // Origin pitches beyond the paired ones keep a step of 0 and so do not move.
    std::vector<double> steps(origin.size(), 0.0);
    for (size_t k = 0; k < paired; ++k)
        steps[k] = destination[k] - origin[k];
    double largest = steps.empty() ? 0.0 : *std::max_element(steps.begin(), steps.end());

    // The number of steps: the duration in tenths of a second, at most one step per
    // quarter-tone of the largest move.
    double tenths = std::ceil(std::fabs(cur_beat_period) * d * 1000 / 100);
    // Going from 6000 to 6400 over 2 beats at 0.5 seconds per beat allows 10 steps by time and 8
    // by distance, so n is 8 and each step is 50.
    double n = std::min(tenths, std::fabs(largest * 2 / 100));
    // No playable glissando comes near this many steps; absurd values must not exhaust
    // memory.
    n = std::min(n, max_glissando_steps);

    std::vector<std::vector<float>> sets;
    std::deque<bool> trills;
    // With no duration or no move n is 0; this test avoids dividing by it, and the event consists
    // of the destination alone.
    if (n > 0) {
        for (double& step : steps) {
            step /= n;
            // Steps are rounded to multiples of 25. A move of 400 in 5 steps would need 80 each
            // and gets 75, so the sets run from 6000 to 6300 and the final jump to 6400 takes up
            // the remainder.
            if (std::fmod(step, 25.0) != 0) step = std::round(step / 25) * 25;
        }
        std::vector<float> current = origin;
        // n may be fractional, and the loop then runs once more than its whole part: a move of 125
        // limited by distance gives 2.5 steps of 50, hence sets at +0, +50 and +100 before the
        // destination.
        for (double j = 0; n > j; ++j) {
            sets.push_back(current);
            trills.push_back(trill);
            for (size_t k = 0; k < current.size(); ++k)
                current[k] = static_cast<float>(current[k] + steps[k]);
        }
    }
    // The destination is added as given, so the glissando ends exactly on it whatever the rounding
    // did.
    sets.push_back(destination);
    trills.push_back(trill);
    return build_multi(sets, trills, d, attrs, loc, label);
}

Event* Score::parsing_event(double d, AttributeList* attrs, const yy::location& loc) {
    const std::string label = label_of(attrs);
    const bool hook = get_hook(attrs);
    // The event has no written pitch, so a fixed one goes through the usual conversion, and the
    // converted value chooses the branch below.
    float p = 100;
    PitchConversion(p);

    Event* e;
    if (d > 0 && p > 0) {
        ++note_count;
        if (last_note_index > 0) complete_previous_note();
        e = new BasicEvent(cur_inlet, cur_variance, attrs, loc, {p}, cur_beat_period,
                           tempo_change_kind, tempo_switch);
        pending_ioi = static_cast<float>(d);
    } else if (p > 0) {
        e = new BasicEvent(cur_inlet, cur_variance, attrs, loc, {p}, cur_beat_period,
                           tempo_change_kind, tempo_switch);
        // Counted as a note even with zero duration, but such an event does not become
        // last_note_index, so the inter-onset sum of the note before it goes on.
        ++note_count;
        e->IOI_phi_score(0);
        e->IOI_beat_duration(0);
        pending_ioi += static_cast<float>(d);
    } else {
        e = new Silence(cur_inlet, cur_variance, attrs, loc, cur_beat_period, tempo_change_kind,
                        tempo_switch, d);
        e->IOI_phi_score(0);
        e->IOI_beat_duration(0);
        pending_ioi += static_cast<float>(d);
    }

    e->free_event(true);
    e->notenum(note_count);
    e->localTranspose(cur_transposition);
    e->ismarkov(d > 0 ? 0 : 1);
    // Of the flags that apply_flags handles, just the hook and nosync attributes are read here.
    if (hook) e->isHook(true);
    if (get_nosync(attrs) || get_nosync_label(attrs)) e->isNosync(true);
    e->beat_duration(d);
    e->beatcum(cur_position);

    register_event(e, label);
    cur_position += d;
    if (d > 0 && p > 0) last_note_index = get_cur_index();
    return e;
}

// ---------------------------------------------------------------------------------------
// Finalisation
// ---------------------------------------------------------------------------------------

void Score::finalizeParsing_without_stateChain() {
    // Rebuilt from the events, so that finalising twice enters nothing twice.
    tempo_changes_.clear();
    float last_period = 0.0f;
    for (size_t i = 0; i < events_.size(); ++i) {
        Event* e = events_[i];
        e->index(static_cast<int>(i));
        const float t = e->ScoreTempo();
        const double x = e->beatcum();
        // An entry is made where the period differs from the last one entered; a period of zero is
        // passed over.
        if (t != 0 && t != last_period) {
            // Events can share a position, as a grace note and its main note do. If both change
            // the tempo at beat 4, the later one replaces the earlier, leaving one entry for that
            // beat.
            if (i > 0 && !tempo_changes_.empty() && tempo_changes_.back().first == x)
                tempo_changes_.pop_back();
            tempo_changes_.emplace_back(x, e->ScoreBpm());
            last_period = t;
        }
        for (const auto& [name, value] : e->optional_attributes())
            optional_attributes[name].emplace(e, value);
    }
    if (events_.size() >= 2) {
        // The last note has no successor to close it, so it receives the beats gathered up to the
        // end of the score.
        complete_previous_note();
        // The event at index 0 takes its transposition and tempo from the event after it, which is
        // why at least two events are needed.
        events_[0]->localTranspose(events_[1]->localTranspose());
        events_[0]->ScoreTempo(events_[1]->ScoreTempo());
        events_[0]->ScoreBpm(events_[1]->ScoreBpm());
        events_[0]->scoretempochange(TEMPO_BPM);
    }
}

void Score::finalizeParsing() {
    // Runs first because it sets the event indices, the tempo changes and the last note's
    // inter-onset data, so the state chain loads a completed score.
    finalizeParsing_without_stateChain();
    if (state_chain_) state_chain_->loadScore(this);
}
