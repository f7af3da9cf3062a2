// A tempo variable's own scopes: a conservative and a progressive one, which follow the
// variable's position and re-plan when one of its attributes changes. Made, bound and dropped
// beside the scopes, so that the tempo oscillator of the listening machine need not see them.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Listening/TempoClass.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"

#include <algorithm>

namespace {
ScoreEnvironment* environment_of(const corvala_core* core) {
    if (!core || core_being_destroyed(core)) return nullptr;
    return env_from(core);
}
} // namespace

t_tempo_var::t_tempo_var() = default;

t_tempo_var::t_tempo_var(corvala_core* core_, var_management* record_, float tempo_, float period_)
    : tempo(tempo_), period(period_), initial_tempo(tempo_), initial_period(period_), core(core_),
      record(record_) {
    ensure_scopes();
}

t_tempo_var::t_tempo_var(const t_tempo_var& o)
    : t_tempo(), tempo(o.tempo), tempo_ratio(o.tempo_ratio), coherence(o.coherence),
      period(o.period), position(o.position), last_date(o.last_date),
      initial_tempo(o.initial_tempo), initial_period(o.initial_period), core(o.core) {
    // The scopes watch the record only once `bind` names the copy's own.
    ensure_scopes();
    record = o.record;
}

t_tempo_var::~t_tempo_var() {
    drop_scopes();
}

void t_tempo_var::bind(var_management* owner) {
    record = owner;
    for (auto& s : strategies_)
        if (auto* v = dynamic_cast<SynchroStrategy_var*>(s.get())) {
            v->record = owner;
            if (owner) v->name = owner->name();
        }
    watch_record();
}

// A change of an attribute ("tempo", "freq", "position") re-plans the scopes through the
// record's observers.
void t_tempo_var::watch_record() {
    for (auto& s : owned_)
        if (s) {
            s->forget_observed_variables();
            s->attach_vm_parameters(record);
        }
}

bool t_tempo_var::ensure_scopes() {
    if (owned_[0]) return true;
    ScoreEnvironment* genv = environment_of(core);
    GlobalQueue* queue = genv ? genv->scope_queue() : nullptr;
    if (!queue) return false;
    SharedPtr<TemporalScope> physical = genv->physical_scope();
    const double start = std::max(position, 0.0);
    const int progressions[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        auto* s = new SynchroStrategy_var(this, progressions[i]);
        s->record = record;
        if (record) s->name = record->name();
        // The ideal tempo is the declared one, whatever the variable reached meanwhile.
        s->set_ideal_sims(sim_t(new ScalarInterpolatedMap(initial_tempo, 0.0, 0.0)), 0.0, 0.0);
        strategies_[i] = SharedPtr<SynchroStrategy>(s);
    }
    for (int i = 0; i < 2; ++i) {
        owned_[i] = SyncScope::make(*queue, strategies_[i], {}, start);
        owned_[i]->physical_scope = dynamic_cast<SyncScope*>(physical.get());
        scopes[i] = owned_[i].get();
    }
    for (auto& s : strategies_)
        static_cast<SynchroStrategy_var*>(s.get())->progressive_scope = owned_[1].get();
    watch_record();
    genv->enter_tempo_var(this);
    return true;
}

void t_tempo_var::drop_scopes() {
    if (!owned_[0] && !strategies_[0]) return;
    if (ScoreEnvironment* genv = environment_of(core)) genv->leave_tempo_var(this);
    // A scope still held elsewhere (an instance synchronised on it) keeps its strategy: it
    // must never reach this variable again.
    for (auto& s : strategies_)
        if (auto* v = dynamic_cast<SynchroStrategy_var*>(s.get())) {
            v->var = nullptr;
            v->record = nullptr;
            v->progressive_scope = nullptr;
        }
    for (auto& s : owned_)
        if (s) {
            s->forget_observed_variables();
            s->clear();
        }
    scopes[0] = scopes[1] = nullptr;
    owned_[0].reset();
    owned_[1].reset();
    strategies_[0].reset();
    strategies_[1].reset();
}

SyncScope* t_tempo_var::scope(int progression) {
    if (!ensure_scopes()) return nullptr;
    return owned_[progression == 3 ? 1 : 0].get();
}

void t_tempo_var::move_scopes_to(double beat) {
    // The progressive scope first: the conservative one may follow it.
    if (owned_[1]) owned_[1]->set_beat_pos_and_propagate(beat);
    if (owned_[0]) owned_[0]->set_beat_pos_and_propagate(beat);
}
