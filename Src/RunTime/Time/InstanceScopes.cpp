#include "RunTime/Time/InstanceScopes.h"

#include "Base/Error.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "Listening/TempoClass.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/ComputedStrategy.h"
#include "RunTime/Time/RelativeStrategies.h"
#include "RunTime/Time/SyncScope.h"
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
#include <sstream>
#include <utility>
#include <vector>

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// The catch-up kind of a strategy that never catches up (a tight window).
constexpr auto QUAD_IN_CATCH_UP = interpolate_type(20);

SyncScope* as_sync(const SharedPtr<TemporalScope>& s) {
    return as_sync_scope(s.get());
}

sync_scope_ptr sync_ptr(const SharedPtr<TemporalScope>& s) {
    SyncScope* sync = as_sync(s);
    return sync ? sync_scope_ptr::retain(sync) : sync_scope_ptr();
}

// The context the action's expressions are evaluated in while its scope runs, the one they
// were first evaluated in: the instance that started it, or the top level. The instance is
// found again by its number, as it may have gone meanwhile.
class EvaluationSite {
public:
    static EvaluationSite here(GlobalEnvironment& genv) {
        EvaluationSite site;
        site.genv_ = &genv;
        site.core_ = genv.core();
        if (site.core_)
            if (SharedPtr<CorvTimer> exe = site.core_->current_exe()) site.exe_ = exe->uid();
        return site;
    }
    // Runs `f` there; false, running nothing, once the instance has gone (its variables
    // with it).
    template <class F>
    bool run(F&& f) const {
        SharedPtr<CorvTimer> exe;
        if (exe_ != 0) {
            exe = genv_->find_exeuid(exe_);
            if (!exe) return false;
        }
        ChangeContext context(core_, exe.get());
        if (core_ && !exe) core_->set_static_context();
        f();
        return true;
    }

private:
    GlobalEnvironment* genv_ = nullptr;
    corvala_core* core_ = nullptr;
    unsigned long exe_ = 0;
};

double number_of(const Expression* e, double absent) {
    if (!e) return absent;
    const Value v = e->eval();
    return v.is_numeric() ? v->get_double() : NOT_A_NUMBER;
}

std::optional<SyncSpan> span_of(const CorvDuration* d) {
    if (!d) return std::nullopt;
    const double v = d->eval();
    if (std::isnan(v)) return std::nullopt;
    return SyncSpan{v, d->unit};
}

// A target's position in beats: a number, or the label of an event or an action of the
// score; -1 after a report when it names none.
double decode_pos_value(const Value& v, const Score* score) {
    const TaggedValue& t = v.forget();
    if (v.is_numeric()) return v->get_double();
    if (t.is<StringValue>() || t.is<SymbValue>()) {
        const std::string label = t.get_ustring();
        if (score && (score->event_labels.count(label) || score->action_labels.count(label)))
            return score->get_label_rdate(label);
        CORVALA_ERROR("Bad static target evaluation: label '%s' is unknown", label.c_str());
        return -1.0;
    }
    CORVALA_ERROR("Bad static target evaluation (expect a label or a position, got a %s)",
                  v->kindname());
    return -1.0;
}

void post_location_of(const Expression& e) {
    if (!(e.scloc() == noloc)) post_location(e.scloc());
}

// Positions before the score's start are no targets; an invalid one is dropped where it is
// written.
void keep_target(const Value& v, const Score* score, const Expression& written,
                 std::vector<double>& out) {
    const double p = decode_pos_value(v, score);
    if (p >= 0)
        out.push_back(p);
    else if (p == -1.0)
        post_location_of(written);
}

// The strategy's parameters as the action writes them, read at every prediction.
class ActionParameters final : public SyncParameterSource {
public:
    ActionParameters(GlobalEnvironment& genv, const ActionSync& sync, EvaluationSite site,
                     std::shared_ptr<void> keep)
        : genv_(genv), sync_(sync), site_(site), keep_(std::move(keep)) {}

    bool evaluate(SyncParameters& out) const override {
        return site_.run([&] {
            out.latency = span_of(sync_.latency);
            out.tempo_min = number_of(sync_.tempo_min, 0.0);
            out.tempo_max = number_of(sync_.tempo_max, SynchroStrategy_relative::NEUTRAL_TEMPO_MAX);
            if (sync_.choice.window_is_tight)
                out.window = SyncSpan{0.0, RELATIVE};
            else
                out.window = span_of(sync_.window);
            out.phase = number_of(sync_.phase, 0.0);
            out.period = number_of(sync_.period, 0.0);
        });
    }

    bool targets(std::vector<double>& out) const override {
        const bool listed =
            sync_.static_target || (sync_.event_targets && !sync_.event_targets->empty());
        if (!listed) return false;
        site_.run([&] {
            const Score* score = genv_.core() ? genv_.core()->get_score() : nullptr;
            if (const Expression* e = sync_.static_target) {
                const Value v = e->eval();
                const TabValue* tab = v.forget().as<TabValue>();
                if (!tab) {
                    CORVALA_ERROR("Static target specification is not a tab");
                    post_location_of(*e);
                    return;
                }
                if (tab->val)
                    for (const Value& x : *tab->val)
                        keep_target(x, score, *e, out);
            } else {
                for (const Expression* e : *sync_.event_targets)
                    if (e) keep_target(e->eval(), score, *e, out);
            }
        });
        // Written in any order, they are searched in the order of the score.
        std::sort(out.begin(), out.end());
        return true;
    }

    const yy::location* where() const override {
        for (const Expression* bound : {sync_.tempo_min, sync_.tempo_max})
            if (bound && !(bound->scloc() == noloc)) return &bound->scloc();
        return nullptr;
    }

private:
    GlobalEnvironment& genv_;
    // A copy: the values it points at live in the action's attributes (or in `keep_`).
    ActionSync sync_;
    EvaluationSite site_;
    std::shared_ptr<void> keep_;
};

// What "@sync" names, evaluated now: the scope of a running instance or of a tempo
// variable; anything else falls back on the conservative musician with an error.
sync_scope_ptr computed_reference(GlobalEnvironment& genv, const Expression& e, int progression) {
    if (const Var* var = dynamic_cast<const Var*>(&e)) {
        const var_management* vm = var->thisVM();
        if (vm && vm->tempo_var) {
            if (SyncScope* sync = vm->tempo_var->scope(progression))
                return sync_scope_ptr::retain(sync);
        }
    }
    const Value v = e.eval();
    if (const ExeValue* x = v.forget().as<ExeValue>()) {
        if (SharedPtr<CorvTimer> exe = genv.find_exeuid(x->val)) {
            if (SyncScope* sync = as_sync_scope(exe->scope)) return sync_scope_ptr::retain(sync);
        } else {
            CORVALA_ERROR("Could not get a temporalScope from a dead exe.");
        }
    } else {
        CORVALA_ERROR("Computed ref is not an exe nor a tempovar");
    }
    return sync_ptr(genv.musician_scope_of(1));
}

// A scope lives on its reference's queue, and waits for delays in seconds where its
// reference does.
SharedPtr<TemporalScope> new_scope(GlobalEnvironment& genv, strategy_ptr strategy, double start,
                                   const sync_scope_ptr& reference) {
    SyncScope* ref = reference.get();
    GlobalQueue* queue = ref ? ref->scheduler : genv.scope_queue();
    if (!queue) return {};
    sync_scope_ptr s = SyncScope::make(*queue, std::move(strategy), {}, start, reference);
    if (ref)
        s->physical_scope =
            ref->is_physical() ? static_cast<TS_scheduler*>(ref) : ref->physical_scope;
    return s->as_temporal_scope();
}

// Each variable of the expression re-plans the scope when it changes; a dynamic one
// first changes what the scope follows. $TEMPO_COEF does through the musician scopes.
void watch(SyncScope& scope, const Expression* e, bool dynamic = false) {
    if (!e) return;
    std::set<const Var*, VarPtrLess> vars;
    e->get_variables(vars);
    for (const Var* v : vars) {
        var_management* vm = v->thisVM();
        if (dynamic)
            scope.attach_dynamic_parameters(vm);
        else if (vm)
            scope.attach_vm_parameters(vm);
    }
}

void watch(SyncScope& scope, const CorvDuration* d) {
    if (d) watch(scope, d->expression);
}

void watch(SyncScope& scope, const ExpressionList* list) {
    if (list)
        for (const Expression* e : *list)
            watch(scope, e);
}

// Every expression a relative strategy reads at its predictions.
void watch_parameters(SyncScope& scope, const ActionSync& sync) {
    watch(scope, sync.latency);
    watch(scope, sync.tempo_min);
    watch(scope, sync.tempo_max);
    watch(scope, sync.events_tempo);
    if (!sync.choice.window_is_tight) watch(scope, sync.window);
    watch(scope, sync.static_target);
    watch(scope, sync.event_targets);
    watch(scope, sync.phase);
    watch(scope, sync.period);
}

// A number is a tempo in BPM; a curve is a tempo in BPM over time, its first dimension
// read (a copy: the value may change after the scope planned with it).
ComputedTempoValue evaluate_tempo(const Expression* e) {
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

std::string written(const Expression* e) {
    if (!e) return {};
    std::ostringstream os;
    e->show(os);
    return os.str();
}

// The scope a target strategy follows, made now: the musician's, or what "@sync" names,
// followed through a computed tempo's own scope when a tempo or a position is written.
struct Followed {
    strategy_ptr strategy;
    sync_scope_ptr scope;
    // `strategy` names its scope by "@sync": the scope made on it re-reads the name.
    bool named = false;
};

Followed followed(GlobalEnvironment& genv, const ActionSync& sync, double start,
                  const EvaluationSite& site, const std::shared_ptr<void>& keep) {
    const StrategyChoice& c = sync.choice;
    Followed f{genv.musician_strategy(c.progression),
               sync_ptr(genv.musician_scope_of(c.progression))};
    if (c.computed_reference && sync.sync_expression) {
        const Expression* e = sync.sync_expression;
        GlobalEnvironment* g = &genv;
        const int progression = c.progression;
        strategy_ptr named(
            new SynchroStrategy_computed_ref(progression, [g, e, progression, site, keep] {
                sync_scope_ptr scope;
                site.run([&] { scope = computed_reference(*g, *e, progression); });
                return scope;
            }));
        f = {named, named->resolve_reference(), true};
    }
    if (!f.strategy || !f.scope) return {};

    if (c.computed_tempo) {
        SynchroStrategy_computed_tempo::evaluator tempo;
        if (const Expression* e = sync.tempo) {
            // Once the instance has gone, the last tempo read stands.
            auto last = std::make_shared<ComputedTempoValue>();
            tempo = [e, keep, site, last] {
                site.run([&] { *last = evaluate_tempo(e); });
                return *last;
            };
        }
        auto* ct = new SynchroStrategy_computed_tempo(f.strategy, std::move(tempo));
        ct->tempo_text = written(sync.tempo);
        ct->position_text = written(sync.position);
        SharedPtr<TemporalScope> made = new_scope(genv, strategy_ptr(ct), start, f.scope);
        SyncScope* scope = as_sync(made);
        if (!scope) return {};
        watch(*scope, sync.tempo);
        watch(*scope, sync.position);
        if (f.named) watch(*scope, sync.sync_expression, true);
        f = {scope->strategy(), sync_scope_ptr::retain(scope), false};
    }
    return f;
}

// The target strategy the choice selects on the followed strategy, its parameters read from
// the action now and at every prediction.
strategy_ptr target_strategy(StrategyKind kind, const StrategyChoice& c, strategy_ptr ref,
                             std::shared_ptr<const SyncParameterSource> parameters, int catch_up) {
    const auto catch_up_kind = interpolate_type(catch_up);
    SynchroStrategy_relative* s = nullptr;
    if (kind == StrategyKind::target_dyn)
        s = new SynchroStrategy_target_dyn(c.progression, std::move(ref), std::nullopt,
                                           std::nullopt, NOT_A_NUMBER, NOT_A_NUMBER, catch_up_kind);
    else if (kind == StrategyKind::target_mixte)
        s = new SynchroStrategy_target_mixte(c.progression, std::move(ref), {}, 0.0, 0.0,
                                             std::nullopt, NOT_A_NUMBER, NOT_A_NUMBER, std::nullopt,
                                             catch_up_kind);
    else
        s = new SynchroStrategy_target_stat(c.progression, std::move(ref), {}, 0.0, 0.0,
                                            std::nullopt, NOT_A_NUMBER, NOT_A_NUMBER,
                                            catch_up_kind);
    strategy_ptr out(s);
    s->set_source(std::move(parameters));
    return out;
}

// What a "@temporalscope" map selects now, for a scope of the instance's own at `start`: a
// target strategy and the scope it follows.
struct Selected {
    strategy_ptr strategy;
    sync_scope_ptr reference;
};

Selected select_from_map(GlobalEnvironment& genv, const Expression& e, double start,
                         const EvaluationSite& site) {
    Value v;
    if (!site.run([&] { v = e.eval(); })) return {};
    const MapValue* m = v.forget().as<MapValue>();
    if (!m) {
        CORVALA_ERROR("Could not get a temporalScope from a %s", v->kindname());
        // The scope is the instance's own, so that a later map still reaches it: a tight
        // window follows the conservative musician exactly.
        return {strategy_ptr(new SynchroStrategy_target_dyn(
                    1, genv.musician_strategy(1), SyncSpan{0.0, RELATIVE}, std::nullopt,
                    NOT_A_NUMBER, NOT_A_NUMBER, QUAD_IN_CATCH_UP)),
                sync_ptr(genv.musician_scope_of(1))};
    }
    // The attributes hold the values of the map as they are now; the strategy reads them
    // at its predictions, so it keeps them.
    auto attributes = std::shared_ptr<AttributeList>(new AttributeList, [](AttributeList* l) {
        for (Attribute* a : *l)
            delete a;
        delete l;
    });
    if (m->val) fill_attribute_list_from_map(*attributes, *m->val);
    std::shared_ptr<const ActionSync> chosen = ActionSync::make(attributes.get());
    if (!chosen || chosen->choice.kind == StrategyKind::none ||
        chosen->choice.kind == StrategyKind::computed_strategy)
        return {genv.default_strategy(), sync_ptr(genv.musician_scope)};
    auto keep = std::make_shared<
        std::pair<std::shared_ptr<AttributeList>, std::shared_ptr<const ActionSync>>>(attributes,
                                                                                      chosen);
    const Followed f = followed(genv, *chosen, start, site, keep);
    if (!f.scope) return {};
    // A tight window alone selects the followed scope itself: as a target strategy of the
    // instance's own, with that window, it follows it exactly.
    const StrategyKind kind = chosen->choice.kind == StrategyKind::reference
                                  ? StrategyKind::target_dyn
                                  : chosen->choice.kind;
    auto parameters = std::make_shared<ActionParameters>(genv, *chosen, site, keep);
    return {target_strategy(kind, chosen->choice, f.strategy, parameters, chosen->catch_up),
            f.scope};
}

// "@temporalscope": the map's settings select the strategy as an action's attributes do,
// again whenever a variable of the map's expression changes.
InstanceScope from_settings(GlobalEnvironment& genv, const Expression& e, double start,
                            const EvaluationSite& site) {
    const Selected selected = select_from_map(genv, e, start, site);
    if (!selected.strategy || !selected.reference) return {};
    SharedPtr<TemporalScope> made = new_scope(genv, selected.strategy, start, selected.reference);
    SyncScope* scope = as_sync(made);
    if (!scope) return {};
    GlobalEnvironment* g = &genv;
    const Expression* map = &e;
    scope->computed_strategy =
        strategy_ptr(new SynchroStrategy_computed_strategy([g, map, site](SyncScope& s) {
            const Selected next = select_from_map(*g, *map, s.real_beat_position(), site);
            if (!next.strategy || !next.reference) return;
            s.set_strategy(next.strategy);
            s.set_reference(next.reference);
        }));
    watch(*scope, &e, true);
    return {made, true};
}

InstanceScope from_sync(GlobalEnvironment& genv, const ActionSync& sync, double start,
                        const EvaluationSite& site) {
    const StrategyChoice& c = sync.choice;
    if (c.kind == StrategyKind::none) return {};
    if (c.kind == StrategyKind::computed_strategy)
        return sync.temporal_scope ? from_settings(genv, *sync.temporal_scope, start, site)
                                   : InstanceScope{};

    const Followed f = followed(genv, sync, start, site, nullptr);
    if (!f.scope) return {};
    if (c.kind == StrategyKind::reference) return {f.scope->as_temporal_scope(), false};

    auto parameters = std::make_shared<ActionParameters>(genv, sync, site, nullptr);
    SharedPtr<TemporalScope> made = new_scope(
        genv, target_strategy(c.kind, c, f.strategy, parameters, sync.catch_up), start, f.scope);
    if (SyncScope* scope = as_sync(made)) {
        watch_parameters(*scope, sync);
        if (f.named) watch(*scope, sync.sync_expression, true);
    }
    return {made, true};
}

} // namespace

InstanceScope make_instance_scope(GlobalEnvironment& genv, const ActionSync& sync, double start) {
    if (!genv.has_scopes()) return {};
    return from_sync(genv, sync, start, EvaluationSite::here(genv));
}

InstanceScope make_default_scope(GlobalEnvironment& genv, double start) {
    strategy_ptr s = genv.default_strategy();
    // Before a score gives the musician a tempo there is nothing to follow.
    if (!s || !genv.musician_scope || !genv.musician_scope->has_predicted_map()) return {};
    SharedPtr<TemporalScope> scope = new_scope(genv, s, start, sync_ptr(genv.musician_scope));
    const long coef = genv.system_slot(GlobalEnvironment::SV_TEMPO_COEF);
    if (scope && coef >= 0) scope->attach_vm_parameters(&genv.frame().get_vm(size_t(coef)));
    return {scope, true};
}

double own_scope_latency(const CorvTimer& exe) {
    const auto* sync = as_sync_scope(exe.scope);
    if (!sync || !sync->reference() || !sync->strategy()) return 0.0;
    if (const auto& p = exe.parent_instance(); p && p->scope == exe.scope) return 0.0;
    const double l = sync->strategy()->latency_in_reference_beats(*sync->reference());
    return std::isfinite(l) && std::fabs(l) >= 2.220446049250313e-11 ? l : 0.0;
}
