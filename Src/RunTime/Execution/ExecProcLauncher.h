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
