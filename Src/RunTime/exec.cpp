// STAND-IN: see exec.h.
#include "RunTime/exec.h"

#include "Exp/Environment/GlobalEnvironment.h"
#include "RunTime/CorvalaCore.h"
#include "Tree/Proc.h"
#include "Tree/duration.h"

#include <atomic>

namespace {

// Numbers are unique in the process: an Exe value names its instance in whichever
// instance of the object holds it.
std::atomic<unsigned long> next_uid{1};
// Separate from the uids; cllbck_compare settles equal priorities with it, lower numbers first.
std::atomic<unsigned long> next_creation{1};

} // namespace

CorvTimer::CorvTimer(corvala_core* core, int priority)
    : core_(core), uid_(next_uid.fetch_add(1)), priority_(priority),
      creation_number_(next_creation.fetch_add(1)) {
    // Done in the body, once the uid is set, because the environment finds instances by number.
    if (GlobalEnvironment* genv = env_from(core_)) genv->exe_register(this);
}

CorvTimer::~CorvTimer() {
    // Leaves the definition's set of instances first, so that it keeps no pointer to a destroyed
    // one.
    set_proc(nullptr);
    if (GlobalEnvironment* genv = env_from(core_)) genv->exe_unregister(this);
}

void CorvTimer::callback(var_management*) {}

void CorvTimer::set_proc(ProcDefinition* p) {
    // The old definition must be told before `proc` is overwritten.
    if (proc) proc->unregister_instance(this);
    proc = p;
    if (proc) proc->register_instance(this);
}

void CorvTimer::set_context() {
    if (core_) core_->set_context({&envs, this});
}

bool cllbck_compare::operator()(const CorvTimer* a, const CorvTimer* b) const {
    // Null sorts last, and two nulls compare as equal, as a strict order requires.
    if (!b) return a != nullptr;
    if (!a) return false;
    if (a->priority() != b->priority()) return a->priority() < b->priority();
    return a->creation_number() < b->creation_number();
}
