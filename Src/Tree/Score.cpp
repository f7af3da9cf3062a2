/*
 * Answers questions about a score's events by index, by position in beats and by label, and also
 * handles tempo, pitch conversion and optional attributes. The index queries mostly hand a
 * predicate to next_index or previous_index and differ in which rests, grace notes and
 * unsynchronised events they accept. The position queries find their starting point by halving,
 * which works because positions ascend with the index. The optattr_iter overloads run a callback
 * over the attribute tables and count the calls.
 */
#include "Tree/Score.h"
#include "Tree/SyntacticPosition.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"
#include "Tree/AttributeLookups.h"
#include "Tree/ScoreOwner.h"

#include <algorithm>
#include <cmath>
#include <limits>

corvala_core* corvala_from(const Score* score) {
    return score && score->owner() ? score->owner()->core() : nullptr;
}

// The bounds check that the index predicates below rely on: an index outside the events gives
// null, which they turn into false.
Event* Score::event(long i) const {
    if (i < 0 || i >= static_cast<long>(events_.size())) return nullptr;
    return events_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------------------
// Queries by index
// ---------------------------------------------------------------------------------------

bool Score::isEvent(long i) const {
    const Event* e = event(i);
    return e && e->isEvent();
}

bool Score::isSilence(long i) const {
    const Event* e = event(i);
    return e && e->isSilence();
}

bool Score::isNosync(long i) const {
    const Event* e = event(i);
    return e && e->isNosync();
}

namespace {

// The first index after i whose event satisfies `ok`; 0 when none, or when i < -1.
template <class P>
long next_index(const std::vector<Event*>& events, long i, P ok) {
    // Below -1, i + 1 would be negative and wrap to a huge size_t. With i = -1 the search begins
    // at event 0, and a match there answers 0, just as no match does.
    if (i < -1) return 0;
    for (size_t j = static_cast<size_t>(i + 1); j < events.size(); ++j)
        if (ok(*events[j])) return static_cast<long>(j);
    return 0;
}

// The last index before i whose event satisfies `ok`; -1 when none.
template <class P>
long previous_index(const std::vector<Event*>& events, long i, P ok) {
    // An index past the end is clamped, so with 4 events i = 10 starts at event 3. For i of 0 or
    // less the loop does not run and the answer is -1.
    long j = std::min(i, static_cast<long>(events.size())) - 1;
    for (; j >= 0; --j)
        if (ok(*events[static_cast<size_t>(j)])) return j;
    return -1;
}

} // namespace

long Score::nextEvent(long i) const {
    return next_index(events_, i, [](const Event& e) { return e.isEvent() && !e.isNosync(); });
}

long Score::nextEvent_with_silence(long i) const {
    return next_index(events_, i, [](const Event& e) {
        return e.isEvent() || (e.isSilence() && e.beat_duration() > 0);
    });
}

long Score::nextEvent_with_silence_and_grace_note(long i) const {
    // Accepts notes of duration 0, and unlike nextEvent it also accepts unsynchronised events; a
    // rest needs a duration other than 0.
    return next_index(events_, i,
                      [](const Event& e) { return !(e.isSilence() && e.beat_duration() == 0); });
}

// Plain arithmetic that looks at no event: 5 gives 4, and 1 or less gives 0. The answer may
// therefore be a rest, and an i past the end is not clamped.
long Score::previousEvent(long i) const {
    return i < 2 ? 0 : i - 1;
}

long Score::previous_non_grace_Event(long i) const {
    if (i <= 0) return 0;
    long j = previous_index(events_, i,
                            [](const Event& e) { return e.isEvent() && e.beat_duration() > 0; });
    return j < 0 ? 0 : j;
}

long Score::previous_non_grace_Event_with_silence(long i) const {
    if (i <= 0) return 0;
    long j = previous_index(events_, i, [](const Event& e) { return e.beat_duration() > 0; });
    return j < 0 ? 0 : j;
}

Event* Score::prev_relevant_evt(long i) const {
    // Event 0 is read without a check here and in the fallback below, so the score must hold at
    // least one event.
    if (i <= 0) return events_[0];
    long j = previous_index(events_, i, [](const Event& e) {
        return e.beat_duration() > 0 && (e.isEvent() || e.scoretempochange());
    });
    return events_[j < 0 ? 0 : static_cast<size_t>(j)];
}

long Score::LastEvent() const {
    long j = previous_index(events_, static_cast<long>(events_.size()),
                            [](const Event& e) { return e.isEvent(); });
    return j < 0 ? 0 : j;
}

long Score::FirstEvent() const {
    for (size_t j = 0; j < events_.size(); ++j)
        if (events_[j]->isEvent()) return static_cast<long>(j);
    return static_cast<long>(events_.size());
}

long Score::nextAction(long i) const {
    return next_index(events_, i, [](const Event& e) { return e.action() != nullptr; });
}

long Score::HookBetween(long i, long j) const {
    if (const std::vector<long>* jumps = find_jump(i))
        if (std::find(jumps->begin(), jumps->end(), j) != jumps->end()) return 0;
    // Scanning down from j - 1 meets the last hook first and leaves out both i and j. A j past the
    // end is clamped to the number of events.
    long last = std::min(j, static_cast<long>(events_.size()));
    for (long k = last - 1; k > i && k >= 0; --k)
        if (events_[static_cast<size_t>(k)]->isHook()) return k;
    return 0;
}

bool Score::GetOnsets(long i, std::vector<double>& onsets) const {
    const Event* e = event(i);
    if (!e) return false;
    const std::vector<float>& pitches = e->pitch_list();
    // A negative pitch marks a tie. Without one the method answers false and leaves the caller's
    // onsets untouched. With one, pitches above 0 are kept: 6000, -6400 and 0 give just 6000.
    if (std::none_of(pitches.begin(), pitches.end(), [](float p) { return p < 0; })) return false;
    onsets.clear();
    for (float p : pitches)
        if (p > 0) onsets.push_back(p);
    return true;
}

// ---------------------------------------------------------------------------------------
// Queries by position
// ---------------------------------------------------------------------------------------

size_t Score::first_at_or_after(double x, size_t from) const {
    if (from >= events_.size()) return events_.size();
    // The tolerance is added to the event's position, so an event slightly before x still counts
    // as being at x: for x = 4, one at 3.99995 is accepted. The halving needs the positions in
    // ascending order.
    auto it = std::lower_bound(
        events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end(), x,
        [](const Event* e, double value) { return e->beatcum() + Event::beat_grid < value; });
    return static_cast<size_t>(it - events_.begin());
}

double Score::next_sil_pos_from(double x, size_t from) const {
    size_t k = first_at_or_after(x, from);
    if (k == events_.size()) return no_position;
    // The event found lies beyond x and a rest precedes it, so x already falls inside that rest
    // and is itself the answer. With a rest at 2 and a note at 5, x = 3 answers 3.
    if (events_[k]->beatcum() > x && k > 0 && events_[k - 1]->isSilence()) return x;
    for (size_t j = k; j < events_.size(); ++j)
        if (events_[j]->isSilence()) return events_[j]->beatcum();
    return no_position;
}

double Score::next_sil_pos(double x) const {
    return next_sil_pos_from(x, 0);
}

double Score::next_sil_pos2(double x) const {
    return next_sil_pos_from(x, x <= 0 ? 1 : 0);
}

double Score::next_event_except_sil_pos(double x) const {
    size_t k = first_at_or_after(x);
    if (k == events_.size()) return no_position;
    // The counterpart of the test in next_sil_pos_from: x falls inside an event that is not a
    // rest, so x is the answer.
    if (events_[k]->beatcum() > x && k > 0 && !events_[k - 1]->isSilence()) return x;
    for (size_t j = k; j < events_.size(); ++j)
        if (!events_[j]->isSilence()) return events_[j]->beatcum();
    return no_position;
}

double Score::always_next_event_except_sil_pos(double x) const {
    for (size_t j = first_at_or_after(x); j < events_.size(); ++j) {
        const Event& e = *events_[j];
        const std::vector<float>& pitches = e.pitch_list();
        // An event without any pitch has nothing to be heard by.
        if (e.isSilence() || e.beat_duration() <= 0 || pitches.empty()) continue;
        // One negative pitch is enough to pass over the event, since part of it is tied. Unlike
        // the two queries above, this one answers the start of an event and not x itself when x
        // falls inside one.
        if (*std::min_element(pitches.begin(), pitches.end()) >= 0) return e.beatcum();
    }
    return no_position;
}

double Score::nextEventPos(double x, long n) const {
    constexpr double none = std::numeric_limits<double>::infinity();
    if (n < 0) return none;
    // Counts down over the synchronising events, so 0 and 1 both stop at the first and 3 stops at
    // the third.
    long wanted = std::max(n, 1L);
    const double after = x + Event::beat_grid;
    // Skips events up to x plus the tolerance, so an event at x itself is not counted. The negated
    // comparison also makes a NaN x skip them all, which answers infinity.
    auto first = std::partition_point(events_.begin(), events_.end(),
                                      [after](const Event* e) { return !(e->beatcum() > after); });
    for (auto it = first; it != events_.end(); ++it) {
        const Event* e = *it;
        if (e->isEvent() && !e->isNosync() && --wanted == 0) return e->beatcum();
    }
    return none;
}

// The score must not be empty, as the hinted event is read at once. When no event is reached,
// offset keeps the caller's value. With lasting events at 0, 1, 2 and 3, x = 2.5 answers index 2
// and offset 0.5.
void Score::search_event(double x, double& offset, long& index) const {
    const size_t size = events_.size();
    size_t i = index >= 0 && static_cast<size_t>(index) < size ? static_cast<size_t>(index) : 0;
    // A hint beyond x cannot lead to an earlier event, so the search restarts from event 0.
    if (events_[i]->beatcum() > x) i = 0;
    auto empty_rest = [&](size_t j) {
        return events_[j]->isSilence() && events_[j]->beat_duration() <= 0;
    };
    auto skip_empty_rests = [&] {
        while (i < size && empty_rest(i))
            ++i;
    };
    skip_empty_rests();
    // The events clearly before x are all passed over by the walk below: the last of them
    // that is not an empty rest is the answer so far. Found by halving, so that a stale
    // hint costs no walk over the whole score.
    const size_t before_end = static_cast<size_t>(
        std::partition_point(events_.begin() + static_cast<std::ptrdiff_t>(i), events_.end(),
                             [x](const Event* e) {
                                 const double position = e->beatcum();
                                 return position < x &&
                                        !(std::fabs(x - position) < Event::beat_grid);
                             }) -
        events_.begin());
    for (size_t j = before_end; j > i; --j)
        if (!empty_rest(j - 1)) {
            offset = x - events_[j - 1]->beatcum();
            index = static_cast<int>(j - 1);
            break;
        }
    if (before_end > i) {
        i = before_end;
        skip_empty_rests();
    }
    // Handles the events within the tolerance of x, which the halving left out. Among several at
    // the same position the first that is not an empty rest wins, because the loop stops at a
    // close match. The offset can be slightly negative when the event lies just after x.
    while (i < size && events_[i]->beatcum() - Event::beat_grid <= x) {
        double position = events_[i]->beatcum();
        offset = x - position;
        index = static_cast<int>(i);
        bool close = std::fabs(x - position) < Event::beat_grid;
        ++i;
        skip_empty_rests();
        if (close) break;
    }
    // Event 0 is never the answer: its index becomes 1, while offset stays as it was measured.
    if (index == 0) index = 1;
}

// Labels that are neither strings nor symbols, or that name no event, are skipped. The others are
// walked in the order given and the walk stops at the first beyond x, so they should follow score
// order. With events at 1, 4 and 8, x = 5 gives the index of the one at 4, offset 1, and next the
// index of the one at 8.
void Score::search_event_v(double x, const std::vector<Expression*>& labels, double& offset,
                           long& index, long& next) const {
    next = -1;
    if (labels.empty()) return;
    std::vector<const Event*> candidates;
    for (const Expression* label : labels) {
        if (!label) continue;
        Value v = label->eval();
        Kind::tag_t tag = v.auto_tag();
        if (tag != StringName::tag && tag != SymbName::tag) continue;
        auto it = event_labels.find(v->get_ustring());
        if (it != event_labels.end()) candidates.push_back(it->second.event);
    }
    auto first_real = std::find_if(candidates.begin(), candidates.end(),
                                   [](const Event* e) { return e->isEvent(); });
    // Drops leading candidates that are not real events; any that come after the first real one
    // stay.
    candidates.erase(candidates.begin(), first_real);
    auto it = candidates.begin();
    while (it != candidates.end() && (*it)->beatcum() - Event::beat_grid <= x) {
        double position = (*it)->beatcum();
        offset = x - position;
        index = (*it)->index();
        ++it;
        if (std::fabs(x - position) < Event::beat_grid) break;
    }
    next = it != candidates.end() ? (*it)->index() : -1;
    if (index == 0) index = 1;
}

// ---------------------------------------------------------------------------------------
// Tempo
// ---------------------------------------------------------------------------------------

float Score::initial_tempo() const {
    // The sign of the tempo is dropped here, whereas GetTempoChange returns it as stored. Without
    // events the answer is 1 second per beat.
    if (events_.size() > 1) return std::fabs(events_[1]->ScoreTempo());
    if (!events_.empty()) return std::fabs(events_[0]->ScoreTempo());
    return 1.0f;
}

bool Score::trueTempoChangeBetween(long a, long b) const {
    // A b past the end is clamped to the last event. The scan goes down to a + 1, and the test on
    // j keeps a negative a from reaching below event 0.
    long last = std::min(b, static_cast<long>(events_.size()) - 1);
    for (long j = last; j > a && j >= 0; --j)
        if (events_[static_cast<size_t>(j)]->scoretruetempochange()) return true;
    return false;
}

float Score::GetTempoChange(long a, long b) const {
    long last = std::min(b, static_cast<long>(events_.size()) - 1);
    // Going backwards, the first change met is the latest in the range, so its period is the one
    // in force at b.
    for (long j = last; j > a && j >= 0; --j)
        if (events_[static_cast<size_t>(j)]->scoretempochange())
            return events_[static_cast<size_t>(j)]->ScoreTempo();
    return 0.0f;
}

// ---------------------------------------------------------------------------------------
// Transposition and pitches
// ---------------------------------------------------------------------------------------

void Score::GlobalTransposition(float t) {
    for (Event* e : events_)
        e->transposePitches(t);
}

void Score::PitchConversion(float& p) const {
    if (p == 0) return;
    // A magnitude below 128 is read as a note number and scaled with its sign kept: 60 becomes
    // 6000 and -60 becomes -6000, while 6000 is left alone. The score's and the owner's
    // transpositions are then added together and applied in one step.
    if (std::fabs(p) < 128) p *= 100;
    float global = owner_ ? owner_->global_transposition() : 0.0f;
    Event::tranposePitchFloat(p, cur_transposition + global);
}

void Score::PitchListConversion(std::vector<float>& pitches) const {
    for (float& p : pitches)
        PitchConversion(p);
}

long Score::scoreMinimalPitch() const {
    long result = -1;
    for (const Event* e : events_) {
        const std::vector<float>& pitches = e->pitch_list();
        if (!e->isEvent() || pitches.empty()) continue;
        // The cast cuts off the fraction, so 6050.5 counts as 6050.
        auto candidate = static_cast<long>(*std::min_element(pitches.begin(), pitches.end()));
        if (result < 0 || candidate < result) result = candidate;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Optional attributes
// ---------------------------------------------------------------------------------------

size_t Score::optattr_iter(std::function<void(Event*, const std::string&, const TaggedValue*)> f) {
    size_t calls = 0;
    // Names come in alphabetical order, but the events under a name are ordered by their
    // addresses, not by their place in the score. The callback must not erase the entry being
    // visited.
    for (const auto& [name, by_event] : optional_attributes)
        for (const auto& [e, v] : by_event) {
            f(e, name, v);
            ++calls;
        }
    return calls;
}

size_t Score::optattr_iter(const std::string& name,
                           std::function<void(Event*, const TaggedValue*)> f) {
    auto it = optional_attributes.find(name);
    if (it == optional_attributes.end()) return 0;
    size_t calls = 0;
    for (const auto& [e, v] : it->second) {
        f(e, v);
        ++calls;
    }
    return calls;
}

size_t Score::optattr_iter(const std::string& name, const TaggedValue* v,
                           std::function<void(Event*)> f) {
    auto it = optional_attributes.find(name);
    if (it == optional_attributes.end()) return 0;
    size_t calls = 0;
    for (const auto& [e, value] : it->second) {
        // A null v selects the attributes written without a value; otherwise the attribute must
        // have a value that compares equal to v.
        bool match = v ? value && value_compare(*value, *v) == 0 : value == nullptr;
        if (!match) continue;
        f(e);
        ++calls;
    }
    return calls;
}

size_t Score::optattr_iter(Event* e,
                           std::function<void(const std::string&, const TaggedValue*)> f) {
    if (!e) return 0;
    size_t calls = 0;
    // Reads the event's own table and not the score's, so the cost depends on this event's
    // attributes alone.
    for (const auto& [name, v] : e->optional_attributes()) {
        f(name, v);
        ++calls;
    }
    return calls;
}

size_t Score::optattr_iter(Event* e, const std::string& name,
                           std::function<void(const TaggedValue*)> f) {
    if (!e) return 0;
    auto it = e->optional_attributes().find(name);
    if (it == e->optional_attributes().end()) return 0;
    // The value passed may be null for an attribute without one; the call still counts, so 1 means
    // the attribute is present.
    f(it->second);
    return 1;
}

void Score::Timer_Print(Action*, long) {
    CORVALA_INTERNAL_ERROR();
}
