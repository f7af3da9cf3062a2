/*
 * Gives a definition its default behaviour: it prints its name, runs nothing, knows no parameter
 * label, and keeps its methods and running instances in two tables. Derived definitions override
 * the virtual methods. The launcher below is shared by the whole program and stays the run time's
 * own until set_proc_launcher is first called.
 */
#include "Tree/Proc.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"

#include <atomic>

std::ostream& ProcDefinition::show(std::ostream& os) const {
    return os << name;
}

unsigned long ProcDefinition::execute(_param_t&, double, double, duration_type, Exe_RunMode,
                                      Action*, Action*) {
    return 0;
}

int ProcDefinition::argpos(UniqueIdentifier) const {
    return -1;
}

FunctionDefinition* ProcDefinition::method(UniqueIdentifier id) const {
    auto it = methods_.find(id);
    return it == methods_.end() ? nullptr : it->second;
}

FunctionDefinition* ProcDefinition::method(const std::string& name_) const {
    return method(unique_id(name_));
}

void ProcDefinition::register_instance(CorvTimer* exe) {
    if (exe) instances_.insert(exe);
}

void ProcDefinition::unregister_instance(CorvTimer* exe) {
    instances_.erase(exe);
}

// ---------------------------------------------------------------------------------------
// Launching
// ---------------------------------------------------------------------------------------

namespace {

// The run time's launcher until someone installs another one (or none).
std::atomic<ProcLauncher*> installed_launcher{nullptr};
// Kept apart from the pointer because null is itself a valid choice: it means launch nothing, not
// fall back to the run time's launcher.
std::atomic<bool> launcher_replaced{false};

} // namespace

ProcLauncher* set_proc_launcher(ProcLauncher* launcher) {
    ProcLauncher* previous = proc_launcher();
    installed_launcher.store(launcher, std::memory_order_release);
    // Stored after the pointer: a reader that sees true here also sees the launcher stored before
    // it.
    launcher_replaced.store(true, std::memory_order_release);
    return previous;
}

ProcLauncher* proc_launcher() {
    if (!launcher_replaced.load(std::memory_order_acquire)) return &run_time_proc_launcher();
    return installed_launcher.load(std::memory_order_acquire);
}
