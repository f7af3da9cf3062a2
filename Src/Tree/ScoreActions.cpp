// The score's operations on the actions attached to its events.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/Score.h"

#include <algorithm>

namespace {

void static_context(corvala_core* core) {
    if (core) core_set_static_context(core);
}

// Compares on the index alone, since the binary searches look for a key and have no action to
// compare.
bool index_below(const std::pair<long, Action*>& entry, long i) {
    return entry.first < i;
}

} // namespace

// Entries stay sorted by index. An index beyond the last is appended without a search; another is
// found or inserted in place with a null action. With entries 2 and 5, asking for 7 appends and
// asking for 3 inserts between them. A later insertion may move the entries, so use the returned
// reference before the next one.
Action*& Score::IndexedActions::operator[](long i) {
    if (entries_.empty() || entries_.back().first < i)
        return entries_.emplace_back(i, nullptr).second;
    auto at = std::lower_bound(entries_.begin(), entries_.end(), i, index_below);
    if (at == entries_.end() || at->first != i) at = entries_.emplace(at, i, nullptr);
    return at->second;
}

// Unlike operator[], this inserts nothing. A null result means no entry, while a pointer to a null
// action means an entry without one, so callers test both.
Action* const* Score::IndexedActions::find(long i) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), i, index_below);
    return at != entries_.end() && at->first == i ? &at->second : nullptr;
}

void Score::set_index_action(long i, Action* a) {
    index_actions[i] = a;
}

void Score::fire_indexed_action(long i) {
    corvala_core* core = corvala_from(this);
    static_context(core);
    // An index without an entry gets a null one here, which is why the action is tested before
    // firing.
    Action*& a = index_actions[i];
    const Event* e = event(i);
    if (a && e) a->Fire(e->beatcum(), 0.0, RELATIVE);
}

void Score::ActionReset(long i) {
    const Event* e = event(i);
    if (i <= 1 || !e || !e->action()) return;
    Action* const* it = index_actions.find(i);
    if (!it) {
        CORVALA_ERROR("IMPOSSIBLE! Action with bounded Sym can not be found for Priority??? "
                      "REPORT!");
        return;
    }
    static_context(corvala_from(this));
    if (*it) (*it)->Fire_late(e->beatcum(), 0.0, RELATIVE);
}

// Catches up on the actions of events a to b-1, passing each the beats between its event and event
// b: an action at beat 3 gets 2 when b is at beat 5. Without an event at b, nothing fires.
void Score::PriorityAction(long a, long b) {
    corvala_core* core = corvala_from(this);
    static_context(core);
    ScoreEnvironment* env = core ? env_from(core) : nullptr;
    const Event* to = event(b);
    if (env) env->start_logical_instant(to, -1.0);
    for (long i = std::max(a, 0L); i < b; ++i) {
        const Event* e = event(i);
        if (!e || !e->action() || !to) continue;
        Action* const* it = index_actions.find(i);
        if (!it || !*it) continue;
        static_context(core);
        (*it)->Fire_late(e->beatcum(), to->beatcum() - e->beatcum(), RELATIVE);
    }
    if (env) env->end_logical_instant();
}

// Gathers the events' actions into one sequence of groups, each delayed relative to the previous
// group. Returns null if no event has an action.
Action* Score::extract_actions() {
    corvala_core* core = corvala_from(this);
    auto* groups = new ActionList;
    double acc = 0.0;
    const Event* previous = nullptr;
    for (Event* e : events_) {
        // Sums the durations since the last event with an action. If that event lasts 1 beat at
        // 0.5 seconds per beat and is followed by a plain event of 2 beats, the next action waits
        // 0.5 + 1.0 = 1.5.
        double d = previous ? acc + previous->beat_duration() * previous->ScoreTempo() : 0.0;
        const bool first = previous == nullptr;
        previous = e;
        if (!e->action()) {
            acc = d;
            continue;
        }
        // Each group keeps its event's own tempo (seconds per beat to beats per minute).
        const double bpm = e->ScoreTempo() > 0 ? e->ScoreBpm() : 60.0;
        Action* g =
            Gfwd::make(core, nullptr, first ? nullptr : new CorvDuration(d, RELATIVE),
                       first ? nullptr : new AttributeList{new TempoAttribute(new FloatValue(bpm))},
                       new ActionList{e->take_action()}, nullptr, nullptr, noloc);
        g->position.set_prio(99);
        groups->push_back(g);
        acc = 0.0;
    }
    if (groups->empty()) {
        delete groups;
        return nullptr;
    }
    // At 60 beats per minute one beat lasts one second, so the delays computed above in seconds
    // hold as beats too.
    Action* all = Gfwd::make(core, nullptr, nullptr,
                             new AttributeList{new TempoAttribute(new FloatValue(60.0))}, groups,
                             nullptr, nullptr, noloc);
    all->position.set_prio(98);
    return all;
}
