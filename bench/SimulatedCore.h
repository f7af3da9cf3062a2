// Whole objects for the firing benchmarks: simulated time for the object's life, and the
// messages it sends counted instead of written anywhere.
#pragma once

#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/EnvironmentSchedulerHost.h"
#include "RunTime/Time/GlobalQueue.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Counted by AllocationCounter.h, which the program includes once.
extern std::atomic<std::uint64_t> g_allocations;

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

// Each iteration gives `run` a fresh object, made and freed outside the timing; `run`
// passes the part it measures to `timed` and answers how many units it did. Reports
// units per second under `rate` and the allocations of the timed parts per unit.
template <class Core, class Run>
void runs_on_fresh_objects(benchmark::State& state, const char* rate, const char* per_unit,
                           Run run) {
    std::uint64_t units = 0, allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Core object;
            const auto timed = [&](auto&& part) {
                const std::uint64_t before = g_allocations.load();
                state.ResumeTiming();
                part();
                state.PauseTiming();
                allocations += g_allocations.load() - before;
            };
            units += run(object, timed);
        }
        state.ResumeTiming();
    }
    state.counters[rate] = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
    state.counters[per_unit] = double(allocations) / double(units ? units : 1);
}
