// Labels of events and actions, and the "@jump" destinations of events.
#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"

#include <algorithm>
#include <limits>

namespace {

// Both register_label overloads pass through this test, so neither label table ever gains an empty
// or anonymous key from them.
bool registrable(const std::string& label) {
    return !label.empty() && is_an_anonymous_name(label) == 0;
}

} // namespace

void Score::register_label(const std::string& label, double position, Event* e) {
    if (!registrable(label)) return;
    // The first event of a label keeps it.
    auto [known, fresh] = event_labels.try_emplace(label, LabelledEvent{e, position});
    // try_emplace leaves an existing entry untouched, so known still holds the earlier event and
    // the warning can give both places.
    if (!fresh && owner_ && owner_->verbose()) {
        const Event* earlier = known->second.event;
        CORVALA_WARNING("redefining label '%s' at event beat %f (%s) previously defined at beat "
                        "%f (%s)",
                        label.c_str(), position, print_location(e->location()).c_str(),
                        earlier->beatcum(), print_location(earlier->location()).c_str());
    }
    // Events are read in ascending positions: a new position goes at the end.
    position_labels.emplace_hint(position_labels.end(), position, label);
}

void Score::register_label(const std::string& label, Action* a) {
    if (!registrable(label)) return;
    auto [known, fresh] = action_labels.try_emplace(label, a);
    if (fresh) {
        // Only the action that won the label is told of this score. The destructor resets that
        // link by walking action_labels, which a rejected duplicate never entered.
        a->set_labelled_in(this);
    } else if (owner_ && owner_->verbose()) {
        CORVALA_WARNING("redefining label  '%s'  at location %s (previously defined at %s)",
                        label.c_str(), print_location(a->location).c_str(),
                        print_location(known->second->location).c_str());
    }
}

// The quick lookup goes by the action's name and compares pointers, because another action may
// hold that label. If two actions are named "x", forgetting the second finds the first's entry,
// leaves it alone and goes on to the scan, which catches an action registered under a label other
// than its name.
void Score::forget_label(const Action* a) {
    auto it = action_labels.find(a->name);
    if (it != action_labels.end() && it->second == a) {
        action_labels.erase(it);
        return;
    }
    for (it = action_labels.begin(); it != action_labels.end(); ++it)
        if (it->second == a) {
            // Erasing invalidates the iterator, so the loop must end here instead of advancing it.
            action_labels.erase(it);
            return;
        }
}

// An event label wins over an action label of the same text. An unknown label is reported and
// gives NaN, which equals nothing, itself included, so callers need isnan to detect it.
double Score::get_label_rdate(const std::string& label) const {
    auto e = event_labels.find(label);
    if (e != event_labels.end()) return e->second.position;
    auto a = action_labels.find(label);
    if (a != action_labels.end()) return a->second->beatpos_in_score();
    CORVALA_ERROR("Unknow anchor %s", label.c_str());
    return std::numeric_limits<double>::quiet_NaN();
}

// Gives 1 for an event label, 2 for an action label whose date is static, and 0 both for an
// unknown label and for an action whose date is not static.
int Score::label_is_defined_and_static(const std::string& label) const {
    if (event_labels.count(label)) return 1;
    auto a = action_labels.find(label);
    if (a == action_labels.end()) return 0;
    return a->second->date_is_static() ? 2 : 0;
}

// Scans the cue names in score order rather than the label table. A result of 0 means either the
// event at index 0 or no match.
long Score::labelPosition(const std::string& label) const {
    auto it = std::find_if(events().begin(), events().end(),
                           [&](const Event* e) { return e->cuename() == label; });
    return it == events().end() ? 0 : it - events().begin();
}

// Positions ascend with the index: the first event at x is found by halving.
static std::vector<Event*>::const_iterator first_event_at(const std::vector<Event*>& events,
                                                          double x) {
    // With beats 0, 0, 1, 2, searching 0 stops at index 0, the first of the equals. Searching 1.5
    // stops at index 3, whose beat 2 fails the exact comparison below, so the result is end.
    auto it = std::partition_point(events.begin(), events.end(),
                                   [x](const Event* e) { return e->beatcum() < x; });
    return it != events.end() && (*it)->beatcum() == x ? it : events.end();
}

bool Score::position_exists(double x) const {
    return first_event_at(events(), x) != events().end();
}

// A non-empty label decides alone and x is then ignored; 0 also stands for not found.
long Score::find_event(const std::string& label, double x) const {
    if (!label.empty()) return labelPosition(label);
    auto it = first_event_at(events(), x);
    return it == events().end() ? 0 : it - events().begin();
}

// ---------------------------------------------------------------------------------------
// Jumps
// ---------------------------------------------------------------------------------------

long Score::scalar_value_as_jump(const TaggedValue& v, const yy::location& loc) const {
    // A result of 0 or more is an event index. A tab gives -1 with no message, leaving find_jump
    // to expand it; -2 to -5 are failures, already reported here.
    long result;
    Kind::tag_t tag = v.auto_tag();
    if (tag == TabName::tag) return -1;
    if (tag == IntName::tag || tag == FloatName::tag) {
        double x = v.get_double();
        auto label = position_labels.find(x);
        if (label == position_labels.end()) {
            CORVALA_ERROR("Dynamic @JUMP: no label associated to position %f", x);
            result = -3;
        } else if (auto e = event_labels.find(label->second); e != event_labels.end()) {
            return e->second.event->index();
        } else {
            CORVALA_ERROR("Dynamic @JUMP: position %f associated to label %s as no associated "
                          "event",
                          x, label->second.c_str());
            CORVALA_INTERNAL_ERROR();
            result = -2;
        }
    } else if (tag == StringName::tag || tag == SymbName::tag) {
        const std::string& name = v.get_ustring();
        auto e = event_labels.find(name);
        if (e != event_labels.end()) return e->second.event->index();
        CORVALA_ERROR("Dynamic @JUMP: label %s as no associated event", name.c_str());
        result = -4;
    } else {
        CORVALA_ERROR("Dynamic @JUMP: expression has type %s", v.kindname());
        result = -5;
    }
    ::error_location("Bad dynamic @JUMP", loc);
    return result;
}

// The returned pointer refers to the member jump_list_, which later calls clear and refill, so use
// or copy the list before calling again.
const std::vector<long>* Score::find_jump(long i) const {
    const Event* e = event(i);
    if (!e || !e->jumps()) return nullptr;
    Value value;
    // While the transport is stopped nothing is evaluated: a constant destination still resolves,
    // and any other expression yields null.
    if (owner_ && owner_->transport_is_stopped()) {
        const TaggedValue* constant = e->jumps()->is_value();
        if (!constant) return nullptr;
        value = *constant;
    } else {
        value = e->jumps()->eval();
    }

    jump_list_.clear();
    long r = scalar_value_as_jump(value, e->location());
    if (r >= 0) {
        jump_list_.push_back(r);
        jump_lists_[r] = jump_list_;
        return &jump_list_;
    }
    if (r != -1) return nullptr;

    const TabValue* tab = value->as<TabValue>();
    if (!tab || !tab->val || tab->val->empty()) return nullptr;
    std::vector<long> destinations;
    for (const Value& element : *tab->val) {
        // One bad element rejects the whole tab. A nested tab counts as bad too, since it gives -1
        // and is not expanded further.
        long k = scalar_value_as_jump(element, e->location());
        if (k < 0) {
            jump_list_.clear();
            return nullptr;
        }
        destinations.push_back(k);
    }
    jump_list_ = destinations;
    jump_lists_[-1] = jump_list_;
    return &jump_list_;
}

// Each check goes through find_jump, so it evaluates the jump expression again when the transport
// runs and overwrites jump_list_.
bool Score::CheckJump(long i, long j) const {
    const std::vector<long>* destinations = find_jump(i);
    return destinations &&
           std::find(destinations->begin(), destinations->end(), j) != destinations->end();
}

// Consults only the lists already recorded, evaluating nothing; c itself is outside the range
// searched.
bool Score::CheckJumpTo(long a, long b, long c) const {
    for (long k = b; k < c; ++k) {
        auto it = jump_lists_.find(k);
        if (it != jump_lists_.end() &&
            std::find(it->second.begin(), it->second.end(), a) != it->second.end())
            return true;
    }
    if (a < 2) return true;
    // Reached when no list in the range names a. With a = 5, an entry under key 4 makes the answer
    // false, and its absence makes it true.
    return jump_lists_.find(a - 1) == jump_lists_.end();
}
