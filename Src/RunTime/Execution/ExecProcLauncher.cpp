/*
 * Starts a process body as a group instance and ends instances on demand. launch() settles which
 * core to use and hands the body to exec_group::make; end_instances_of() collects references to a
 * definition's instances, then has forget_actions() strip and terminate each tree, children before
 * parent.
 */
#include "RunTime/Execution/ExecProcLauncher.h"

#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecGroup.h"
#include "Tree/Actions/Group.h"

unsigned long RunTimeProcLauncher::launch(Gfwd* group, bool owned, double date, double delay,
                                          duration_type unit, Exe_RunMode mode,
                                          ProcDefinition* from) {
    if (!group) return 0;
    // The group's own core wins over the definition's; with neither, an owned copy is released
    // here, since no instance will take it over.
    corvala_core* core = group->core ? group->core : (from ? from->core : nullptr);
    if (!core) {
        if (owned) ARoot::release(nullptr, group);
        return 0;
    }
    // A copy made for this call is marked, and the instance frees it when it goes.
    return exec_group::make(core, *group, date, delay, unit, mode, {}, from);
}

void RunTimeProcLauncher::kill(CorvTimer* instance) {
    if (instance) instance->Child_kill(KILL_TREE);
}

ProcLauncher& run_time_proc_launcher() {
    static RunTimeProcLauncher launcher;
    return launcher;
}

namespace {

void forget_actions(CorvTimer& exe) {
    // The children are retained in a list of their own, so the recursion does not walk the live
    // list while they terminate.
    std::vector<SharedPtr<CorvTimer>> kids;
    for (const CorvTimer* c : exe.children())
        if (auto held = SharedPtr<CorvTimer>::try_retain(const_cast<CorvTimer*>(c)))
            kids.push_back(std::move(held));
    for (auto& k : kids)
        forget_actions(*k);
    // The set of active instances is reached through the action, so the instance leaves it before
    // the pointer is cleared.
    if (exe.action) exe.action->active_instances.erase(&exe);
    exe.action = nullptr;
    exe.until = nullptr;
    // Without its action, ending fires nothing; it still leaves every wait and observer.
    exe.terminate();
    exe.envs.clear();
}

} // namespace

void end_instances_of(ProcDefinition& definition) {
    if (definition.instances().empty()) return;
    ProtectEnv hold(definition.live_env());
    std::vector<SharedPtr<CorvTimer>> running;
    for (CorvTimer* exe : definition.instances())
        if (auto held = SharedPtr<CorvTimer>::try_retain(exe)) running.push_back(std::move(held));
    for (auto& exe : running)
        forget_actions(*exe);
}
