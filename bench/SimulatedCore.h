// Whole objects for the firing benchmarks: simulated time for the object's life, and the
// messages it sends counted instead of written anywhere.
#pragma once

#include "Exp/Environment/GlobalEnvironment.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/EnvironmentSchedulerHost.h"
#include "RunTime/GlobalQueue.h"
#include "RunTime/SyncScope.h"
#include "RunTime/SynchroStrategy.h"

#include <cstddef>

// Started before the object is made and stopped after it is gone.
struct SimulatedRun {
    SimulatedRun() { host_runtime::start(host_runtime::TimeMode::simulated); }
    ~SimulatedRun() { host_runtime::stop(); }
    SimulatedRun(const SimulatedRun&) = delete;
    SimulatedRun& operator=(const SimulatedRun&) = delete;
};

struct CountingCore : SimulatedRun {
    CountingCore() {
        core.send_one_message = [this](const message_t&) { ++sent; };
    }
    corvala_core core;
    std::size_t sent = 0;
};

// The object's scheduler is a queue of the benchmark's own, and its top-level instances
// follow a musician in physical time, so that their scopes plan without a score.
struct ScheduledCore : CountingCore {
    ScheduledCore() : host(core, queue) {
        queue.init_now();
        physical = SyncScope::make(queue, strategy_ptr(new SynchroStrategy_physic), {}, 0.0, {},
                                   0.0, true);
        core.global_environment()->musician_scope = physical->as_temporal_scope();
    }
    GlobalQueue queue;
    EnvironmentSchedulerHost host;
    sync_scope_ptr physical;
};
