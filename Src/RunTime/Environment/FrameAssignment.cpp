// The frame's work that reads its object: an assignment is dated by the transport (0 while
// it is stopped), "$action_pos" and "$local_tempo" read the running instance, and the check
// at the end of a performance lists what the object still runs. The transport is read inline
// here: every assignment asks it.
#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "RunTime/Core/CorvalaCore.h"

#include <iostream>

namespace {

// $RNOW as system_number reads it, from its record and without a virtual call for the
// Float it nearly always holds.
double rnow_of(const ScoreEnvironment* genv) {
    const var_management* vm = genv->system_var(ScoreEnvironment::SV_RNOW);
    if (!vm) return genv->rnow;
    const TaggedValue& v = vm->current().forget();
    if (v.is_double()) return static_cast<const FloatValue&>(v).val;
    return v.is_numeric() ? v.get_double() : genv->rnow;
}

// The dates get_global_now and get_global_rnow answer and the event index, found with one
// look-up of the instance: an assignment in a loop pays for this on every pass.
struct AssignmentDates {
    double now = 0.0;
    double rnow = 0.0;
    long event = NO_EVENT_YET;
};

inline AssignmentDates assignment_dates(const ScoreEnvironment* genv, const corvala_core* core) {
    AssignmentDates d;
    if (genv) {
        if (!core || !(core->is_stopped() || core->event_status() == eNoScore)) d.now = genv->now;
        d.rnow = rnow_of(genv);
        d.event = genv->current_event_index;
    }
    return d;
}

} // namespace

void Environment::set_var(size_t index, const TaggedValue& v) {
    if (index >= vars.size()) {
        CORVALA_ERROR("Internal Error: undefined index variable (%zu).", index);
        return;
    }
    set_record(vars[index], v);
}

// ---- records resolved by the evaluator ----
void Environment::set_record(var_management& vm, const TaggedValue& v) {
    const AssignmentDates d = assignment_dates(global_environment(), core);
    vm.h_insert(v, d.now, d.rnow, d.event);
    if (vm.observed()) vm.propagate();
}

void Environment::set_record_int(var_management& vm, long x) {
    const AssignmentDates d = assignment_dates(global_environment(), core);
    vm.h_insert_int(x, d.now, d.rnow, d.event);
    if (vm.observed()) vm.propagate();
}
// ---- end of the records resolved by the evaluator ----

void Environment::set_var(UniqueIdentifier id, const TaggedValue& v) {
    auto it = name_index.find(id);
    if (it == name_index.end()) {
        CORVALA_ERROR("Undefined variable '%s' (b).", id.str().c_str());
        return;
    }
    set_var(it->second, v);
}

Value Environment::get_unitialized_var(const var_management& vm, long k, bool warn) const {
    if (k != 0) return Value();
    const std::string& name = vm.name();
    ScoreEnvironment* genv = global_environment();
    SharedPtr<CorvTimer> exe = core ? core->current_exe() : nullptr;
    if (name == "$action_pos") {
        if (exe && exe->scope) return FloatValue(exe->scope->real_beat_position());
        CORVALA_ERROR("no action linked to $action_pos variable, $RNOW is returned");
        return FloatValue(get_global_rnow());
    }
    if (name == "$local_tempo") {
        if (exe && exe->scope)
            return FloatValue(exe->scope->get_tempo(exe->scope->real_beat_position() + 1e-4));
        return FloatValue(genv ? genv->get_tempo_bpm() : 60.0);
    }
    if (genv) {
        double beat;
        if (genv->label_position(name.substr(name.empty() ? 0 : 1), beat)) return FloatValue(beat);
    }
    if (warn) {
        CORVALA_WARNING("Variable '%s' has never been set (i.e., its value is <undef>)",
                        name.c_str());
        yy::location& last = ExecutionState::current().last_localisation;
        if (last != noloc) {
            post_location(last);
            last = noloc;
        }
    }
    return Value();
}

double Environment::get_global_now() const {
    ScoreEnvironment* genv = global_environment();
    if (!genv) return 0.0;
    // A stopped transport has no time: whatever $NOW holds, assignments are dated 0.
    if (core && (core->is_stopped() || core->event_status() == eNoScore)) return 0.0;
    long index = genv->system_slot(ScoreEnvironment::SV_NOW);
    if (index >= 0) {
        const var_management& vm = genv->frame().get_vm(static_cast<size_t>(index));
        const Value& v = vm.current();
        if (!vm.never_set() && v.is_numeric() && v->get_double() != genv->now)
            std::cerr << "######### PB.: " << genv->now << " differs from " << v.forget()
                      << std::endl;
    }
    return genv->now;
}

// A consistency check for the end of a performance: an observer left on a variable would
// be woken by a later assignment with nothing left to run.
bool Environment::check_no_more_propagation(std::ostream& out) const {
    bool clean = true;
    for (const var_management& vm : vars) {
        if (vm.timers.empty()) continue;
        clean = false;
        if (core) {
            // The listing is only complete at the highest verbosity; the user's level is
            // given back afterwards.
            const short saved = core->verbose();
            core->corvala_verbosity(4);
            core->corvala_printfwd();
            core->corvala_verbosity(saved);
        }
        for (const CorvTimer* t : vm.timers)
            out << "--  " << *t << '\n';
        out << '\n';
    }
    return clean;
}
