/*
 * Waits on the variables a condition reads and fires a body when it holds. make() builds the
 * instance, start() attaches it to the watched variables, and callback() tests, in order, the end
 * bounds, the condition and the once-per-instant filter before it fires. The trigger fields
 * remember the last wake-up that passed that filter.
 */
#include "RunTime/Execution/ExecReaction.h"

#include "Base/Error.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/Reactions.h"

exe_id_t exec_when::make(corvala_core* core, WhenAction& when, double date, double delay,
                         duration_type unit, bool immediate) {
    auto* fresh = new exec_when(core, when, date, delay, unit);
    fresh->start(immediate);
    return build(fresh);
}

exec_when::exec_when(corvala_core* core, WhenAction& when, double date, double delay,
                     duration_type unit)
    : CorvTimer(core, &when, date, when.until.get(), delay, unit, nullptr), when_(&when),
      override_attr_(when.override_) {}

exec_when::~exec_when() {
    // An instance refused or ended early may still be on a variable it reached.
    const std::set<var_management*> vars = waited_vars;
    for (var_management* vm : vars)
        vm->detach(this);
}

void exec_when::start(bool immediate) {
    if (zombie) return;
    // Local variables of the condition are found through the instance's own frames.
    ChangeContext context(core(), this);
    for (const Var* v : when_->watched) {
        if (!v) continue;
        var_management* vm = v->thisVM();
        if (!vm) continue;
        // A manager without a frame of its own is attached through the variable's current
        // environment.
        Environment* frame = vm->env ? vm->env : v->my_env();
        if (frame) frame->attach(vm, this);
    }
    if (immediate) callback(nullptr);
}

bool exec_when::fired_in_this_instant() const {
    if (!genv) return false;
    // All four tests must hold: after a firing in instant 7 at event 3, a wake-up in instant 7 is
    // still refused at event 3 but passes at event 4, since 3 >= 4 fails.
    return trigger_instant_ == genv->instant_count() &&
           trigger_event_ >= genv->current_event_index && genv->now <= trigger_date_ &&
           genv->rnow <= trigger_position_;
}

void exec_when::callback(var_management*) {
    if (zombie) return;
    // The end tests or the body may end this instance; the reference keeps its members valid until
    // the return, nesting_ included.
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    ChangeContext context(core(), this);
    date = genv ? genv->rnow : 0.0;
    // Every wake-up counts against a "during" bound, whatever the condition then gives.
    if (end_duration() || end_until()) return;
    if (!when_->condition || !when_->condition->eval()->get_bool()) return;
    if (!override_attr_ && fired_in_this_instant()) return;
    if (genv) {
        trigger_date_ = genv->now;
        trigger_position_ = genv->rnow;
        trigger_instant_ = genv->instant_count();
        trigger_event_ = genv->current_event_index;
    }
    // The previous body is killed before the new one starts; last_exe is 0 when there is none to
    // look for.
    if (exclusive && last_exe != 0 && genv)
        if (SharedPtr<CorvTimer> previous = genv->find_exeuid(last_exe))
            previous->Child_kill(KILL_TREE);
    // Tested before the increment, so 64 firings may be open at once and the next one is dropped.
    if (nesting_ >= max_nested_wakes) {
        CORVALA_ERROR("whenever %s: its body wakes it again more than %d times in one firing: "
                      "firing dropped",
                      label().c_str(), max_nested_wakes);
        if (when_) ::error_location(when_->location);
        return;
    }
    ++firings_;
    ++nesting_;
    last_exe = when_->body ? when_->body->Fire(date, 0.0, RELATIVE) : 0;
    --nesting_;
}
