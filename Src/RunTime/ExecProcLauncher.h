// How a process call becomes a running instance: its body group (or the copy a call made)
// runs as a group instance that belongs to the process definition.
#pragma once

#include "Tree/Proc.h"

class RunTimeProcLauncher final : public ProcLauncher {
public:
    unsigned long launch(Gfwd* group, bool owned, double date, double delay, duration_type unit,
                         Exe_RunMode mode, ProcDefinition* from) override;
    void kill(CorvTimer* instance) override;
};

// The launcher of the run time; it holds no state, so one serves every object.
ProcLauncher& run_time_proc_launcher();

// The instances of a definition that goes, before its actions go: they and their
// descendants end at once, firing nothing (the continuations go with the score), and
// forget those actions, so that an instance a value still holds never reaches them.
void end_instances_of(ProcDefinition& definition);
