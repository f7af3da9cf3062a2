// Assignments that come from outside the score (the host's "setvar", OSC receivers and
// client replies): each runs in a logical instant of its own and wakes the observers of
// what it assigns, as an assignment of the score would.
#include "Base/Error.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <set>

void GlobalEnvironment::ExternalUpdateVar(const std::string& name, const TaggedValue& value) {
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    const UniqueIdentifier id(name);
    if (!globals_.is_defined_var(id)) {
        CORVALA_ERROR("Unknown variable '%s' set by the environment.", name.c_str());
        globals_.define_var(id, 0, value, false, false);
    }
    globals_.set_var(id, value);
    end_logical_instant();
}

void GlobalEnvironment::ExternalUpdateVar(var_management* var, const TaggedValue& value) {
    if (!core_ || !var) return;
    // The callers hold the lock (the header says so); taking it again costs a count and
    // protects a caller that forgot.
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    var->h_insert(value, globals_.get_global_now(), globals_.get_global_rnow());
    var->propagate_observers();
    var->propagate_ts_observers();
    end_logical_instant();
}

void GlobalEnvironment::multiple_ExternalUpdateVar(const std::vector<var_management*>& vars,
                                                   _param_t& values) {
    if (!core_) return;
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    std::size_t n = vars.size();
    if (values.size() != n) {
        // Reading past the values would assign garbage: only the pairs present count.
        CORVALA_ERROR("%zu variables set by the environment with %zu values", vars.size(),
                      values.size());
        n = std::min(n, values.size());
    }
    const double date = globals_.get_global_now();
    const double beats = globals_.get_global_rnow();
    std::set<var_management*> assigned;
    std::set<CorvTimer*, cllbck_compare> observers;
    for (std::size_t i = 0; i < n; ++i) {
        var_management* vm = vars[i];
        if (!vm) continue;
        vm->h_insert(values[i], date, beats);
        assigned.insert(vm);
        observers.insert(vm->timers.begin(), vm->timers.end());
    }
    // An instance that observes several of the variables reacts once to the message.
    for (CorvTimer* exe : observers) {
        if (!is_live(exe)) continue;
        for (var_management* vm : assigned)
            if (vm->timers.count(exe)) {
                exe->callback(vm);
                break;
            }
    }
    // Scopes that follow a variable re-plan as after a single assignment.
    for (var_management* vm : assigned)
        vm->propagate_ts_observers();
    end_logical_instant();
}

bool GlobalEnvironment::they_are_messages_to_send() const {
    return core_ && !core_->out_batch.empty();
}
