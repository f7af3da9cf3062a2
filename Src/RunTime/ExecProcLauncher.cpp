/*
 * Starts the body group of a process call as a group instance, and ends such an instance on
 * request.
 */
#include "RunTime/ExecProcLauncher.h"

#include "RunTime/ExecGroup.h"
#include "Tree/Actions/Group.h"

unsigned long RunTimeProcLauncher::launch(Gfwd* group, bool owned, double date, double delay,
                                          duration_type unit, Exe_RunMode mode,
                                          ProcDefinition* from) {
    if (!group) return 0;
    // The group's own core comes first, the definition's is the fallback.
    corvala_core* core = group->core ? group->core : (from ? from->core : nullptr);
    if (!core) {
        // Without a core no instance will take over the copy, so it is released here.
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
