// The environment's temporal scopes: the three musician scopes, the physical-time scope and
// the five strategies they and the running instances build on. They live on the instance's
// global queue, so they are made once that queue is bound and dropped before it goes.
#include "Base/Error.h"
#include "Listening/TempoClass.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/RelativeStrategies.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Tree/Score.h"

#include <cmath>
#include <limits>
#include <set>

struct GlobalEnvironment::ScopeState {
    // The listening side as the musician strategies read it, answered by this instance.
    // Nested, not file-local: the state's type has linkage, and a member of a file-local
    // type would not share it once units are compiled together.
    class EnvironmentMusicianSource final : public MusicianSource {
    public:
        explicit EnvironmentMusicianSource(const GlobalEnvironment& env) : env_(env) {}

        double global_coef() const override {
            const long index = env_.system_slot(GlobalEnvironment::SV_TEMPO_COEF);
            if (index < 0) return env_.get_global_coef();
            const Value& v = env_.frame().get_vm(static_cast<size_t>(index)).current();
            return v.is_numeric() ? v->get_double() : env_.get_global_coef();
        }
        double ratio() const override { return env_.get_ratio(); }
        double next_event_position(double x, long n) const override {
            const Score* score = env_.core() ? env_.core()->get_score() : nullptr;
            return score ? score->nextEventPos(x, n) : std::numeric_limits<double>::infinity();
        }
        double next_tempo_reset(double x) const override { return env_.find_next_pos_bpm_reset(x); }
        bool fully_progressive() const override {
            return env_.core() && env_.core()->bypass_tempo_reset();
        }

    private:
        const GlobalEnvironment& env_;
    };

    explicit ScopeState(const GlobalEnvironment& env) : source(env) {}
    EnvironmentMusicianSource source;
    GlobalQueue* queue = nullptr;
    strategy_ptr musicians[3];
    strategy_ptr fallback;
    strategy_ptr physic;
    sync_scope_ptr physical;
    std::set<t_tempo_var*> tempo_vars;
};

void GlobalEnvironment::make_scopes(GlobalQueue& queue) {
    ProtectEnv hold(this);
    if (scopes_) return;
    auto state = std::make_shared<ScopeState>(*this);
    state->queue = &queue;
    state->physic = strategy_ptr(new SynchroStrategy_physic);
    state->physical = SyncScope::make(queue, state->physic, {}, 0.0, {}, 0.0, true);
    SharedPtr<TemporalScope>* slots[3] = {&conservative_scope, &conservative_ns_scope,
                                          &musician_scope};
    sync_scope_ptr made[3];
    for (int p = 0; p < 3; ++p) {
        auto* m = new SynchroStrategy_musician(&state->source, p + 1);
        state->musicians[p] = strategy_ptr(m);
        made[p] = SyncScope::make(queue, state->musicians[p], {}, 0.0, {}, 0.0);
        made[p]->physical_scope = state->physical.get();
        *slots[p] = made[p]->as_temporal_scope();
    }
    for (auto& s : state->musicians)
        static_cast<SynchroStrategy_musician*>(s.get())->progressive_scope = made[2].get();
    // Catch-up kind 0: an infinite window never catches up, it keeps the offset.
    auto* fallback = new SynchroStrategy_target_dyn(
        3, state->musicians[2], SyncSpan{std::numeric_limits<double>::infinity(), RELATIVE},
        std::nullopt, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), interpolate_type(0));
    fallback->fallback_reference = made[2].get();
    state->fallback = strategy_ptr(fallback);
    scopes_ = std::move(state);
    share_ideal_maps_with_strategies();
    const long coef = system_slot(SV_TEMPO_COEF);
    if (coef >= 0)
        for (TemporalScope* s : musician_scopes())
            s->attach_vm_parameters(&globals_.get_vm(static_cast<size_t>(coef)));
}

void GlobalEnvironment::drop_scopes() {
    if (!scopes_) return;
    ProtectEnv hold(this);
    std::shared_ptr<ScopeState> state = std::move(scopes_);
    // Clearing frees the entries waiting in the scopes and in their dependants, and with
    // them the instances and the instance scopes they hold.
    for (TemporalScope* s : musician_scopes()) {
        s->forget_observed_variables();
        s->clear();
    }
    if (state->physical) state->physical->clear();
    const std::set<t_tempo_var*> tempo_vars = std::move(state->tempo_vars);
    for (t_tempo_var* v : tempo_vars)
        v->drop_scopes();
    // A scope still held elsewhere may keep a strategy: it must not reach the source.
    for (auto& s : state->musicians)
        if (auto* m = static_cast<SynchroStrategy_musician*>(s.get())) {
            m->progressive_scope = nullptr;
            m->source = nullptr;
        }
    if (auto* f = dynamic_cast<SynchroStrategy_target_dyn*>(state->fallback.get()))
        f->fallback_reference = nullptr;
    musician_scope = nullptr;
    conservative_ns_scope = nullptr;
    conservative_scope = nullptr;
    state->physical.reset();
}

SharedPtr<SynchroStrategy> GlobalEnvironment::musician_strategy(int progression) const {
    if (!scopes_) return {};
    const int i = progression == 1 ? 0 : progression == 2 ? 1 : 2;
    return scopes_->musicians[i];
}

SharedPtr<SynchroStrategy> GlobalEnvironment::default_strategy() const {
    return scopes_ ? scopes_->fallback : strategy_ptr();
}

SharedPtr<SynchroStrategy> GlobalEnvironment::physical_strategy() const {
    return scopes_ ? scopes_->physic : strategy_ptr();
}

SharedPtr<TemporalScope> GlobalEnvironment::musician_scope_of(int progression) const {
    if (progression == 1) return conservative_scope;
    if (progression == 2) return conservative_ns_scope;
    return musician_scope;
}

SharedPtr<TemporalScope> GlobalEnvironment::physical_scope() const {
    if (!scopes_ || !scopes_->physical) return {};
    return scopes_->physical->as_temporal_scope();
}

GlobalQueue* GlobalEnvironment::scope_queue() const {
    return scopes_ ? scopes_->queue : nullptr;
}

void GlobalEnvironment::share_ideal_maps_with_strategies() {
    if (!scopes_) return;
    for (strategy_ptr* s : {&scopes_->musicians[0], &scopes_->musicians[1], &scopes_->musicians[2],
                            &scopes_->fallback}) {
        (*s)->ideal_tempo = ideal_tempo;
        (*s)->ideal_beat2sec = ideal_beat2sec;
        (*s)->ideal_sec2beat = ideal_sec2beat;
    }
}

void GlobalEnvironment::enter_tempo_var(t_tempo_var* var) {
    if (scopes_) scopes_->tempo_vars.insert(var);
}

void GlobalEnvironment::leave_tempo_var(t_tempo_var* var) {
    if (scopes_) scopes_->tempo_vars.erase(var);
}
