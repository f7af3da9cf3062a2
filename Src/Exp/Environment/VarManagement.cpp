#include "Exp/Environment/VarManagement.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/TemporalScope.h"
#include "Listening/TempoClass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* const param_names[] = {"tempo", "freq", "position", "rnow", "rcnow"};

// The class word: values of one kind share it, whatever they hold.
const void* first_word(const TaggedValue& v) {
    const void* word;
    std::memcpy(&word, static_cast<const void*>(&v), sizeof word);
    return word;
}

// Out of line, so that the insert of a number does not pay for the frame of a cell copy.
[[gnu::noinline]] void assign_cell(Value& cell, const TaggedValue& v) {
    cell = v;
}

} // namespace

const char* paramname(int p) {
    return p >= 0 && p < 5 ? param_names[p] : nullptr;
}

var_management::var_management(Environment* env_, size_t index_, UniqueIdentifier id_,
                               size_t capacity, const TaggedValue& initial, bool persistent_)
    : head(capacity > 1 ? 1 : 0), values(capacity ? capacity : 1), dates(values.size(), -1.0),
      rdates(values.size(), -1.0), last_event(NEVER_SET_EVENT), initial_value(initial), id(id_),
      index(index_), env(env_), persistent(persistent_) {
    if (!initial.is<UndefValue>()) last_event = current_event_index();
    values[0] = initial;
}

var_management::var_management(const var_management& o)
    : head(o.head), values(o.values), dates(o.dates), rdates(o.rdates), last_event(o.last_event),
      initial_value(o.initial_value), timers(o.timers), id(o.id), index(o.index), env(o.env),
      tempo_var(o.tempo_var ? std::make_unique<t_tempo_var>(*o.tempo_var) : nullptr),
      persistent(o.persistent) {
    if (tempo_var) tempo_var->bind(this);
    for (CorvTimer* t : timers)
        note_waited_var(t, this, true);
}

// Observers keep the records they observe: tell them before the record goes.
var_management::~var_management() {
    for (CorvTimer* t : timers)
        note_waited_var(t, this, false);
    for (TemporalScope* s : scopes)
        s->variable_gone(this);
}

void var_management::attach(CorvTimer* exe) {
    if (!exe) return;
    timers.insert(exe);
    note_waited_var(exe, this, true);
}

bool var_management::detach(CorvTimer* exe) {
    if (!exe) return false;
    note_waited_var(exe, this, false);
    return timers.erase(exe) != 0;
}

size_t var_management::attach(TemporalScope* scope) {
    scopes.push_back(scope);
    return scopes.size() - 1;
}

bool var_management::detach(TemporalScope* scope, size_t at) {
    if (at >= scopes.size() || scopes[at] != scope) {
        const auto found = std::find(scopes.begin(), scopes.end(), scope);
        if (found == scopes.end()) return false;
        at = static_cast<size_t>(found - scopes.begin());
    }
    if (at + 1 != scopes.size()) {
        scopes[at] = scopes.back();
        scopes[at]->observer_slot_moved(this, at);
    }
    scopes.pop_back();
    for (Walk* w = walks_; w; w = w->outer) {
        const auto it = std::lower_bound(w->copy->begin(), w->copy->end(), scope);
        if (it != w->copy->end() && *it == scope) *it = nullptr;
    }
    return true;
}

bool var_management::observed_by(const TemporalScope* scope) const {
    return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
}

long var_management::current_event_index() const {
    ScoreEnvironment* genv = env ? env->global_environment() : nullptr;
    return genv ? genv->current_event_index : NO_EVENT_YET;
}

size_t var_management::slot_of_far(long k) const {
    const long n = static_cast<long>(values.size());
    return static_cast<size_t>(((n + head - k - 1) % n + n) % n);
}

void var_management::h_insert(const TaggedValue& v, double date, double rdate) {
    h_insert(v, date, rdate, current_event_index());
}

void var_management::h_insert(const TaggedValue& v, double date, double rdate, long event) {
    const size_t at = static_cast<size_t>(head);
    TaggedValue& held = values[at].forget();
    // An Int or a Float over one of its kind (the same class word) changes only the
    // payload: a loop that writes a variable pays neither a cell nor a dispatch on kinds.
    const void* word = first_word(v);
    const Kind::tag_t tag = word == first_word(held) ? Kind::tag_of_class_word(word) : 0;
    if (tag == IntName::tag)
        static_cast<IntValue&>(held).val = static_cast<const IntValue&>(v).val;
    else if (tag == FloatName::tag)
        static_cast<FloatValue&>(held).val = static_cast<const FloatValue&>(v).val;
    else
        assign_cell(values[at], v);
    close_insert(at, date, rdate, event);
}

void var_management::store_scalar(size_t at, double x) {
    values[at] = FloatValue(x);
}

void var_management::store_scalar(size_t at, long x) {
    values[at] = IntValue(x);
}

void var_management::tempo_osc(double date) {
    tempo_var->tempoOsc(date);
}

void var_management::increase(size_t n, const TaggedValue& v) {
    if (values.size() >= n) return;
    values.resize(n, Value(v));
    dates.resize(n, -1.0);
    rdates.resize(n, -1.0);
}

void var_management::reset(bool drop_initial) {
    if (persistent) return;
    head = 0;
    last_event = NEVER_SET_EVENT;
    // The instances that waited on it forget it too: one that outlives the reset would
    // otherwise detach itself, at its end, from a record gone by then.
    for (CorvTimer* t : timers)
        note_waited_var(t, this, false);
    timers.clear();
    for (TemporalScope* s : scopes)
        s->variable_gone(this);
    scopes.clear();
    for (Walk* w = walks_; w; w = w->outer)
        std::fill(w->copy->begin(), w->copy->end(), nullptr);
    for (Value& v : values)
        v = Value();
    std::fill(dates.begin(), dates.end(), -1.0);
    std::fill(rdates.begin(), rdates.end(), -1.0);
    if (tempo_var) tempo_var->init();
    if (drop_initial) {
        initial_value = Value();
        return;
    }
    if (initial_value->is<UndefValue>()) return;
    values[0] = initial_value;
    dates[0] = rdates[0] = 0.0;
    head = 1 % static_cast<int>(values.size());
    if (tempo_var) tempo_var->tempoOsc(0.0);
    last_event = LOADING_EVENT;
}

const Value& var_management::last(long k) const {
    if (k >= 0 && k < static_cast<long>(values.size())) return values[slot_of(k)];
    CORVALA_ERROR("Can not access the history of variable %s at past date %ld", name().c_str(), k);
    return Value::undef;
}

void var_management::propagate() {
    propagate_observers();
    propagate_ts_observers();
}

void var_management::propagate_ts_observers() {
    if (scopes.empty()) return;
    // Sorted, so that scopes re-plan in the order they always did, and a scope leaving
    // meanwhile is found in the copy at once.
    std::vector<TemporalScope*> copy(scopes.begin(), scopes.end());
    std::sort(copy.begin(), copy.end());
    Walk walk{&copy, walks_};
    walks_ = &walk;
    struct Done {
        var_management* vm;
        Walk* outer;
        ~Done() { vm->walks_ = outer; }
    } done{this, walk.outer};
    // The copy stays sorted by address, where a scope that leaves is found; they re-plan in
    // the order of their waiting entries, which a run repeats.
    std::vector<std::size_t> order(copy.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&copy](std::size_t a, std::size_t b) {
        return replans_before(copy[a], copy[b]);
    });
    ScoreEnvironment* genv = env ? env->global_environment() : nullptr;
    for (std::size_t i : order) {
        if (scopes.empty()) break;
        TemporalScope* scope = copy[i];
        if (!scope) continue;
        if (genv && genv->no_need_tempo_propagate(scope)) continue;
        scope->update_ts(this);
    }
}

Value var_management::get_param(int p) const {
    if (!tempo_var) return Value();
    switch (p) {
    case TVP_TEMPO:
        return FloatValue(tempo_var->get_tempo());
    case TVP_FREQ:
        return FloatValue(tempo_var->period);
    case TVP_POSITION:
        return FloatValue(tempo_var->position);
    case TVP_RNOW:
    case TVP_RCNOW:
        if (const TemporalScope* s = tempo_var->scopes[p - TVP_RNOW])
            return FloatValue(s->real_beat_position());
        return Value();
    default:
        return Value();
    }
}

void var_management::set_vm_param(int p, const TaggedValue& v) {
    const char* pname = paramname(p);
    // Without a linked tempo variable there is nothing to set: refused like the
    // attributes that cannot be set.
    if (!tempo_var || p == TVP_RNOW || p == TVP_RCNOW || !pname) {
        char text[REPORT_BUFFER_SIZE];
        snprintf(text, sizeof text, "Cannot set %s in tempovar", pname ? pname : "?");
        post_on_reporting_object(text);
        return;
    }
    double x = v.get_double();
    if (p == TVP_TEMPO)
        tempo_var->tempo_spb_update_without_coef(60.0 / x);
    else if (p == TVP_FREQ)
        tempo_var->period = x;
    else
        tempo_var->PositionUpdate(x);
    propagate_ts_observers();
}

std::ostream& var_management::show(std::ostream& os) const {
    return os << "var: " << name() << " val: " << current().forget() << '\n';
}

std::ostream& operator<<(std::ostream& os, const var_management* vm) {
    if (!vm) return os << "<NULL var_management>";
    return vm->show(os);
}

corvala_core* corvala_from(const var_management* vm) {
    return vm && vm->env ? vm->env->core : nullptr;
}
