/*
 * Turns an action's attribute list into one record of synchronisation values plus the strategy
 * selected from them, and counts the holders of that record. Building looks up the values, feeds
 * them to the strategy selection, and yields null when there is neither a synchronisation word nor
 * a strategy. The record only points at the expressions, so binding an environment or parameters
 * changes them in place, for whoever shares the record.
 */
#include "Tree/ActionSync.h"

#include "Tree/AttributeLookups.h"
#include "Tree/duration.h"

void ActionSync::take_values(const AttributeList* l) {
    temporal_scope = get_temporal_scope(l);
    sync_expression = get_sync_expr(l);
    tempo = get_tempo(l);
    position = get_position(l);
    phase = get_phase_target(l);
    period = get_period_target(l);
    static_target = get_expr_static_target(l);
    event_targets = get_events_list_target(l);
    events_tempo = get_events_tempo(l);
    latency = get_latency(l);
    window = get_duration_target(l);
}

// Reads the members filled by take_values, so that call has to come first; only progression, tight
// and corv are looked up in the list here.
SyncAttributes ActionSync::selection_input(const AttributeList* l) const {
    SyncAttributes a;
    a.temporal_scope = temporal_scope != nullptr;
    a.progression = get_prog(l);
    a.sync = sync_expression != nullptr;
    a.tempo_expression = tempo != nullptr;
    a.position_expression = position != nullptr;
    a.tight = get_tight(l);
    a.corv = get_corv(l);
    a.static_targets = phase || period || event_targets || static_target;
    if (window) a.window_tight = window->is_statically_less_than_epsilon();
    a.latency = latency != nullptr;
    a.events_tempo = events_tempo != nullptr;
    return a;
}

SyncAttributes ActionSync::read(const AttributeList* l) {
    ActionSync found(none);
    found.take_values(l);
    return found.selection_input(l);
}

std::shared_ptr<const ActionSync> ActionSync::make(const AttributeList* attributes) {
    return build(attributes);
}

// The count of a new record starts at 1, which is the share of the reference returned here, so
// nothing is incremented. A null result gives an empty reference.
StrategyRef ActionSync::make_held(const AttributeList* attributes) {
    return StrategyRef(build(attributes).release());
}

StrategyRef::StrategyRef(const StrategyRef& other) : held_(other.held_) {
    if (held_) held_->holders_.count.fetch_add(1, std::memory_order_relaxed);
}

StrategyRef& StrategyRef::operator=(const StrategyRef& other) {
    if (other.held_) other.held_->holders_.count.fetch_add(1, std::memory_order_relaxed);
    reset();
    held_ = other.held_;
    return *this;
}

StrategyRef& StrategyRef::operator=(StrategyRef&& other) noexcept {
    if (this == &other) return *this;
    reset();
    held_ = other.held_;
    other.held_ = nullptr;
    return *this;
}

// Needs a non-null held_, which reset checks. The holder that sees the count go from 1 to 0
// deletes the record; acquire-release ordering makes the other holders' earlier uses happen before
// that.
void StrategyRef::drop() {
    const ActionSync* held = held_;
    held_ = nullptr;
    if (held->holders_.count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
}

std::unique_ptr<ActionSync> ActionSync::build(const AttributeList* attributes) {
    // Without attributes every lookup answers its default, which selects no strategy: most
    // actions of a score have none, and each would pay a dozen walks for that answer.
    if (!attributes || attributes->empty()) return nullptr;
    kind_t k = none;
    // The first synchronisation word in list order wins: a list whose sync values run -1, 1, 0
    // gives loose.
    for (const Attribute* a : *attributes)
        if (a && a->sync() >= tight && a->sync() <= post) {
            k = static_cast<kind_t>(a->sync());
            break;
        }
    // Each value is looked up once, for the selection and for the record alike: a lookup
    // walks the list with a call per attribute.
    ActionSync found(k);
    found.take_values(attributes);
    found.choice = select_strategy(found.selection_input(attributes));
    if (k == none && found.choice.kind == StrategyKind::none) return nullptr;
    // The selection does not read these three, so they are looked up only once a record is sure to
    // be kept.
    found.tempo_min = get_tempo_min(attributes);
    found.tempo_max = get_tempo_max(attributes);
    found.catch_up = get_catch_up_type(attributes);
    // The copy gets a fresh holder count of 1, as copying Holders never carries the count over.
    return std::make_unique<ActionSync>(found);
}

template <class F>
void ActionSync::for_each_value(F&& f) const {
    for (Expression* e : {temporal_scope, sync_expression, tempo, position, tempo_min, tempo_max,
                          phase, period, static_target})
        if (e) f(*e);
    for (const ExpressionList* list : {event_targets, events_tempo})
        if (list)
            for (Expression* e : *list)
                if (e) f(*e);
    // A duration may carry no expression, and then has nothing to bind.
    for (const CorvDuration* d : {latency, window})
        if (d && d->expression) f(*d->expression);
}

void ActionSync::set_env(Environment* env, const std::list<std::string>& names, int level) const {
    for_each_value([&](Expression& e) { e.set_env(env, names, level); });
}

void ActionSync::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names) const {
    for_each_value([&](Expression& e) { e.adjust_parameter(f, params, names); });
}

std::ostream& ActionSync::show(std::ostream& os) const {
    static const char* const names[] = {"@tight", "@loose", "@corv", "@post"};
    // none is 4, one past the end of names, so it must return before the indexing.
    if (kind == none) return os << "strategy: " << strategy_kind_name(choice.kind);
    return os << names[kind];
}

bool moves_to_tight_wrapper(const Attribute* a) {
    return a && (a->get_locality() || (a->sync() >= 0 && a->sync() <= 3));
}
