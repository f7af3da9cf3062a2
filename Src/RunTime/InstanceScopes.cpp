/*
 * Builds the temporal scope an instance runs in, from the synchronization attributes of its action
 * or from the environment's default strategy. A reference is chosen first (a musician, a tempo
 * variable or a running instance), a computed tempo may be laid over it as a scope of its own, and
 * a target strategy then follows the result. A map of settings is turned into attributes and sent
 * once more through the same path. Failures along the way give an empty `InstanceScope`, which the
 * caller has to expect. Expressions are evaluated while the scope is built, except the computed
 * tempo, which its strategy evaluates through a callback.
 */
#include "RunTime/InstanceScopes.h"

#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "Listening/TempoClass.h"
#include "RunTime/ComputedStrategy.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/RelativeStrategies.h"
#include "RunTime/SyncScope.h"
#include "Tree/ActionSync.h"
#include "Tree/Attributes.h"
#include "Tree/Score.h"
#include "Tree/duration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

// NaN stands for "not given", so that 0 and negative numbers remain ordinary values.
constexpr double NO_BOUND = std::numeric_limits<double>::quiet_NaN();

SyncScope* as_sync(const SharedPtr<TemporalScope>& s) {
    return as_sync_scope(s.get());
}

double number_of(const Expression* e) {
    if (!e) return NO_BOUND;
    const Value v = e->eval();
    return v.is_numeric() ? v->get_double() : NO_BOUND;
}

// An absent duration and one that evaluates to NaN both give no span; otherwise the unit is kept
// as written, without conversion.
std::optional<SyncSpan> span_of(const CorvDuration* d) {
    if (!d) return std::nullopt;
    const double v = d->eval();
    if (std::isnan(v)) return std::nullopt;
    return SyncSpan{v, d->unit};
}

// A target is a position in beats or the label of an event of the score.
void add_target(const Value& v, const Score* score, std::vector<double>& out) {
    if (v.is_numeric()) {
        out.push_back(v->get_double());
    } else if (const TabValue* t = v.forget().as<TabValue>()) {
        // Nested tabs are flattened in reading order: [2, [4, 6]] adds 2, 4 and 6. A tab without
        // storage adds nothing.
        if (t->val)
            for (const Value& x : *t->val)
                add_target(x, score, out);
    } else if (score && (v.forget().is<StringValue>() || v.forget().is<SymbValue>())) {
        const double p = score->get_label_rdate(v->get_string());
        // A label whose date is not finite is dropped silently, whereas a label met without a
        // score falls through to the error below.
        if (std::isfinite(p)) out.push_back(p);
    } else {
        CORVALA_ERROR("Bad target (%s): expect a position or an event label", v->kindname());
    }
}

struct Reference {
    strategy_ptr strategy;
    SharedPtr<TemporalScope> scope;
};

// What "@sync" names, evaluated now: the scope of a running instance or of a tempo
// variable; anything else falls back on the conservative musician with an error.
Reference computed_reference(GlobalEnvironment& genv, const Expression& e, int progression) {
    // The variable itself is examined before its value, because the tempo scope hangs on its
    // `var_management` and evaluation would lose it. When there is no scope for this progression,
    // the value is tried as an instance instead.
    if (const Var* var = dynamic_cast<const Var*>(&e)) {
        const var_management* vm = var->thisVM();
        if (vm && vm->tempo_var) {
            if (SyncScope* sync = vm->tempo_var->scope(progression))
                return {sync->strategy(), sync->as_temporal_scope()};
        }
    }
    const Value v = e.eval();
    if (const ExeValue* x = v.forget().as<ExeValue>()) {
        if (SharedPtr<CorvTimer> exe = genv.find_exeuid(x->val)) {
            // A live instance whose scope is not a synchronized one reaches the fallback without a
            // message; only a dead one is reported here.
            if (SyncScope* sync = as_sync_scope(exe->scope))
                return {sync->strategy(), sync->as_temporal_scope()};
        } else {
            CORVALA_ERROR("Could not get a temporalScope from a dead exe.");
        }
    } else {
        CORVALA_ERROR("Computed ref is not an exe nor a tempovar");
    }
    return {genv.musician_strategy(1), genv.musician_scope_of(1)};
}

// A scope lives on its reference's queue, and waits for delays in seconds where its
// reference does.
SharedPtr<TemporalScope> new_scope(GlobalEnvironment& genv, strategy_ptr strategy, double start,
                                   const SharedPtr<TemporalScope>& reference) {
    SyncScope* ref = as_sync(reference);
    GlobalQueue* queue = ref ? ref->scheduler : genv.scope_queue();
    if (!queue) return {};
    sync_scope_ptr s = SyncScope::make(*queue, std::move(strategy), {}, start,
                                       ref ? sync_scope_ptr::retain(ref) : sync_scope_ptr());
    // The link leads to the nearest physical scope: a physical reference is that scope itself, any
    // other passes on the one it already has. A chain physical, A, B thus gives both A and B the
    // same physical scope.
    if (ref)
        s->physical_scope =
            ref->is_physical() ? static_cast<TS_scheduler*>(ref) : ref->physical_scope;
    return s->as_temporal_scope();
}

// The tempo expression's variables re-plan the scope; $TEMPO_COEF does through the
// musician scopes it follows.
void watch_variables(SyncScope& scope, const Expression* e) {
    if (!e) return;
    std::set<const Var*, VarPtrLess> vars;
    e->get_variables(vars);
    // The set keeps one entry per variable under `VarPtrLess`, so a variable read twice in the
    // expression is attached once. One without a `var_management` is skipped.
    for (const Var* v : vars)
        if (var_management* vm = v->thisVM()) scope.attach_vm_parameters(vm);
}

// A number is a tempo in BPM; a curve is a tempo in BPM over time, its first dimension
// read (a copy: the value may change after the scope planned with it).
ComputedTempoValue evaluate_tempo(const Expression* e) {
    // One field is filled per evaluation: the number, the curve, or the kind of a value that is
    // neither. A curve with no data or no dimension counts as the last case.
    ComputedTempoValue out;
    const Value v = e->eval();
    if (v.is_numeric()) {
        out.bpm = v->get_double();
    } else if (const NimValue* nim = v.forget().as<NimValue>();
               nim && nim->val && nim->val->dimension() > 0) {
        out.curve = nim->val->dimensions().front().clone();
    } else {
        out.bad_kind = v->kindname();
    }
    return out;
}

// Declared ahead because `from_settings` and `from_sync` call each other.
InstanceScope from_sync(GlobalEnvironment& genv, const ActionSync& sync, double start, int depth,
                        std::shared_ptr<void> keep);

// "@temporalscope": the map's settings select the strategy as an action's attributes do.
InstanceScope from_settings(GlobalEnvironment& genv, const Expression& e, double start, int depth) {
    const Value v = e.eval();
    const MapValue* m = v.forget().as<MapValue>();
    if (!m) {
        CORVALA_ERROR("@temporalscope expects a map, got a '%s'", v->kindname());
        return {};
    }
    // The attributes keep the values evaluated now; the scope's tempo evaluator reads the
    // list, so the scope shares it.
    auto attributes = std::shared_ptr<AttributeList>(new AttributeList, [](AttributeList* l) {
        // The list holds plain pointers, so its attributes are freed before it, once the last
        // holder lets go.
        for (Attribute* a : *l)
            delete a;
        delete l;
    });
    if (m->val) fill_attribute_list_from_map(*attributes, *m->val);
    std::shared_ptr<const ActionSync> chosen = ActionSync::make(attributes.get());
    // Settings that again ask for a computed strategy are refused, which stops a map from leading
    // to another map.
    if (!chosen || chosen->choice.kind == StrategyKind::computed_strategy) return {};
    return from_sync(genv, *chosen, start, depth + 1, attributes);
}

// `keep` holds what the tempo expression lives in when the scope outlives the caller's.
InstanceScope from_sync(GlobalEnvironment& genv, const ActionSync& sync, double start, int depth,
                        std::shared_ptr<void> keep) {
    const StrategyChoice& c = sync.choice;
    // Depth is 0 for an action's own attributes and 1 for those read from a map; nothing deeper is
    // followed.
    if (c.kind == StrategyKind::none || depth > 1) return {};
    if (c.kind == StrategyKind::computed_strategy)
        return sync.temporal_scope ? from_settings(genv, *sync.temporal_scope, start, depth)
                                   : InstanceScope{};

    Reference ref{genv.musician_strategy(c.progression), genv.musician_scope_of(c.progression)};
    if (c.computed_reference && sync.sync_expression)
        ref = computed_reference(genv, *sync.sync_expression, c.progression);
    if (!ref.strategy || !ref.scope) return {};

    if (c.computed_tempo) {
        SynchroStrategy_computed_tempo::evaluator tempo;
        // The callback holds a plain pointer to the expression and shares `keep`, so attributes
        // made from a map live as long as the callback. Without a tempo expression it stays empty.
        if (const Expression* e = sync.tempo) tempo = [e, keep] { return evaluate_tempo(e); };
        strategy_ptr ct(new SynchroStrategy_computed_tempo(ref.strategy, std::move(tempo)));
        SharedPtr<TemporalScope> scope = new_scope(genv, ct, start, ref.scope);
        if (SyncScope* s = as_sync(scope)) watch_variables(*s, sync.tempo);
        // From here on the computed tempo is the reference, so a target strategy below follows it
        // and not the original musician or instance.
        ref = {ct, scope};
    }

    // No target strategy is needed: the reference's scope, or the computed-tempo scope that
    // replaced it, is handed over as it is.
    if (c.kind == StrategyKind::reference) return {ref.scope, false};

    const std::optional<SyncSpan> latency = span_of(sync.latency);
    const double tmin = number_of(sync.tempo_min);
    const double tmax = number_of(sync.tempo_max);
    const auto catch_up = interpolate_type(sync.catch_up);
    std::optional<SyncSpan> window;
    // A tight window is a span of zero length, which differs from no window at all.
    if (c.window_is_tight)
        window = SyncSpan{0.0, RELATIVE};
    else
        window = span_of(sync.window);

    strategy_ptr strategy;
    if (c.kind == StrategyKind::target_dyn) {
        strategy = strategy_ptr(new SynchroStrategy_target_dyn(c.progression, ref.strategy, window,
                                                               latency, tmin, tmax, catch_up));
    } else {
        const Score* score = genv.core() ? genv.core()->get_score() : nullptr;
        std::vector<double> targets;
        if (sync.event_targets)
            for (const Expression* e : *sync.event_targets)
                if (e) add_target(e->eval(), score, targets);
        if (sync.static_target) add_target(sync.static_target->eval(), score, targets);
        // Targets from both attributes are merged in ascending order, with duplicates kept: events
        // 8 and 4 with static targets 6 and 2 give 2, 4, 6, 8.
        std::sort(targets.begin(), targets.end());
        const double phase = sync.phase ? number_of(sync.phase) : 0.0;
        const double period = sync.period ? number_of(sync.period) : 0.0;
        // Of these two kinds only the mixed one takes the window; the static one works from
        // targets, phase and period alone.
        if (c.kind == StrategyKind::target_mixte)
            strategy = strategy_ptr(new SynchroStrategy_target_mixte(
                c.progression, ref.strategy, std::move(targets), phase, period, latency, tmin, tmax,
                window, catch_up));
        else
            strategy = strategy_ptr(
                new SynchroStrategy_target_stat(c.progression, ref.strategy, std::move(targets),
                                                phase, period, latency, tmin, tmax, catch_up));
    }
    return {new_scope(genv, strategy, start, ref.scope), true};
}

} // namespace

InstanceScope make_instance_scope(GlobalEnvironment& genv, const ActionSync& sync, double start) {
    if (!genv.has_scopes()) return {};
    // With no `keep`, a computed tempo points straight into `sync`, so that expression must
    // outlive the scope's strategy.
    return from_sync(genv, sync, start, 0, nullptr);
}

InstanceScope make_default_scope(GlobalEnvironment& genv, double start) {
    strategy_ptr s = genv.default_strategy();
    // Before a score gives the musician a tempo there is nothing to follow.
    if (!s || !genv.musician_scope || !genv.musician_scope->has_predicted_map()) return {};
    SharedPtr<TemporalScope> scope = new_scope(genv, s, start, genv.musician_scope);
    const long coef = genv.system_slot(GlobalEnvironment::SV_TEMPO_COEF);
    // A negative slot means there is no such variable; it is tested before the conversion to
    // `size_t`, which would turn -1 into a huge index.
    if (scope && coef >= 0) scope->attach_vm_parameters(&genv.frame().get_vm(size_t(coef)));
    return {scope, true};
}

double own_scope_latency(const CorvTimer& exe) {
    const auto* sync = as_sync_scope(exe.scope);
    if (!sync || !sync->reference() || !sync->strategy()) return 0.0;
    // An instance that shares its parent's scope has no latency of its own to report.
    if (const auto& p = exe.parent_instance(); p && p->scope == exe.scope) return 0.0;
    const double l = sync->strategy()->latency_in_reference_beats(*sync->reference());
    // The sign is kept, while values that are not finite or are tiny become 0: -0.25 is returned
    // unchanged, 1e-12 gives 0.
    return std::isfinite(l) && std::fabs(l) >= 2.220446049250313e-11 ? l : 0.0;
}
