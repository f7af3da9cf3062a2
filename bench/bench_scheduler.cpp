// The schedulers in simulated time: how many entries fire per second when 100,000 wait
// across 100 temporal scopes, and what one tempo change costs (every dependent scope
// re-planned) as the number of dependants and of waiting entries grows. In real time,
// how late a batch of messages leaves after its instant ends. Real firings: groups of
// messages run as running instances (firings per second, allocations per firing).
#include "Exp/Values/Values.h"
#include "Listening/TempoClass.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/MessageShells.h"
#include "RunTime/Time/GlobalQueue.h"
#include "RunTime/Time/RelativeStrategies.h"
#include "RunTime/Time/SchedulerHost.h"
#include "RunTime/Time/SyncScope.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "SimulatedCore.h"

namespace {

struct BenchHost : SchedulerHost {
    explicit BenchHost(GlobalQueue& q) : queue(q) { q.set_env(this); }
    ~BenchHost() override { queue.set_env(nullptr); }
    double now() const override { return now_; }
    double rnow() const override { return 0; }
    double convert_ideal_beat2sec(double b) const override { return b; }
    void start_logical_instant(double) override { now_ = queue.clock().GetExternalTime(); }
    void end_logical_instant() override {}
    void empty_logical_instant() override { now_ = queue.clock().GetExternalTime(); }
    bool killall_activated() const override { return false; }
    bool being_destroyed() const override { return false; }
    void lock(double) override { mutex.lock(); }
    void unlock() override { mutex.unlock(); }
    bool is_protected() const override { return false; }
    void send_messages(const MessageBatch& batch) override {
        sent_at.push_back(host_runtime::now_ms());
        sent += batch.size();
    }
    GlobalQueue& queue;
    std::recursive_mutex mutex;
    double now_ = 0;
    std::size_t sent = 0;
    std::vector<double> sent_at;
};

struct Counter final : TimedEntry {
    Counter(std::uint64_t n, std::size_t* fired) : TimedEntry(0, n), fired(fired) {}
    void callback() override { ++*fired; }
    std::size_t* fired;
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void BM_FiringsInSimulatedTime(benchmark::State& state) {
    const int scopes = 100;
    const int per_scope = int(state.range(0)) / scopes;
    std::size_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        host_runtime::start(host_runtime::TimeMode::simulated);
        {
            GlobalQueue queue;
            BenchHost host(queue);
            queue.init_now();
            t_tempo_var var;
            var.tempo = 120;
            std::vector<sync_scope_ptr> all;
            std::size_t fired = 0;
            std::uint64_t n = 0;
            for (int k = 0; k < scopes; ++k) {
                all.push_back(
                    SyncScope::make(queue, strategy_ptr(new SynchroStrategy_var(&var, 3))));
                for (int j = 0; j < per_scope; ++j)
                    all.back()->schedule_in(0.01 * j + 0.0001 * k, RELATIVE,
                                            entry_ptr(new Counter(++n, &fired)));
            }
            state.ResumeTiming();
            host_runtime::advance_to(1e9);
            state.PauseTiming();
            total += fired;
            if (fired != std::size_t(state.range(0))) state.SkipWithError("entries were lost");
            all.clear();
        }
        host_runtime::stop();
        state.ResumeTiming();
    }
    state.counters["firings/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FiringsInSimulatedTime)->Arg(100000)->Unit(benchmark::kMillisecond);

// Arguments: dependent scopes, waiting entries per dependant.
void BM_TempoChange(benchmark::State& state) {
    host_runtime::start(host_runtime::TimeMode::simulated);
    {
        GlobalQueue queue;
        BenchHost host(queue);
        t_tempo_var var;
        var.tempo = 120;
        const strategy_ptr source(new SynchroStrategy_var(&var, 3));
        const sync_scope_ptr ref = SyncScope::make(queue, source);
        const strategy_ptr follow(new SynchroStrategy_target_dyn(
            3, source, SyncSpan{2, ABSOLUTE}, std::nullopt, NaN, NaN, IT_QUAD_IN));
        std::vector<sync_scope_ptr> dependants;
        std::size_t fired = 0;
        std::uint64_t n = 0;
        for (int k = 0; k < state.range(0); ++k) {
            dependants.push_back(SyncScope::make(queue, follow, {}, -0.5, ref));
            for (int j = 0; j < state.range(1); ++j)
                dependants.back()->schedule_in(1e7 + j, RELATIVE,
                                               entry_ptr(new Counter(++n, &fired)));
        }
        double t = 0;
        for (auto _ : state) {
            t += 0.001;
            host.now_ = t;
            var.tempo = var.tempo == 120 ? 121 : 120;
            ref->update_ts(nullptr);
        }
        if (fired) state.SkipWithError("nothing was due");
    }
    host_runtime::stop();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TempoChange)
    ->Args({10, 100})
    ->Args({100, 100})
    ->Args({1000, 100})
    ->Args({100, 1})
    ->Args({100, 1000})
    ->Unit(benchmark::kMicrosecond);

// How late batches leave in real time: each is queued 2 ms apart; the lateness of the
// sending after the queuing is reported in milliseconds.
void BM_RealTimeMessageLateness(benchmark::State& state) {
    std::vector<double> late;
    for (auto _ : state) {
        host_runtime::start(host_runtime::TimeMode::real);
        {
            GlobalQueue queue;
            BenchHost host(queue);
            const int batches = int(state.range(0));
            std::vector<double> queued;
            for (int i = 0; i < batches; ++i) {
                queued.push_back(host_runtime::now_ms());
                queue.send_at_timer_level(
                    std::make_unique<MessageBatch>(MessageBatch{{"out", {1.0}}}));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard<std::recursive_mutex> hold(host.mutex);
            for (std::size_t i = 0; i < host.sent_at.size() && i < queued.size(); ++i)
                late.push_back(host.sent_at[i] - queued[i]);
        }
        host_runtime::stop();
    }
    std::sort(late.begin(), late.end());
    if (late.empty()) return;
    state.counters["median_ms"] = late[late.size() / 2];
    state.counters["p99_ms"] = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    state.counters["max_ms"] = late.back();
}
BENCHMARK(BM_RealTimeMessageLateness)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// Group g of `per_group` messages "out k": the first waits 1 ms per group before it, each
// other `step` beats after the one before.
Action* group_of_messages(corvala_core& core, int g, int per_group, double step) {
    yy::location loc;
    ActionList body;
    for (int k = 0; k < per_group; ++k) {
        auto* lines =
            new std::list<std::list<Expression*>*>{new std::list<Expression*>{new IntValue(k)}};
        Action* m = Action::make_message(&core, pstring_value("out"), lines, loc);
        m->delay = CorvDuration(k == 0 ? 0.001 * (g + 1) : step, RELATIVE);
        body.push_back(m);
    }
    const std::string name = "g" + std::to_string(g);
    return new Gfwd(&core, &name, nullptr, nullptr, &body, nullptr, nullptr, loc);
}

// Groups of 10 messages each, fired in one instant, each group's messages `step` beats
// apart.
void group_firings(benchmark::State& state, double step) {
    const int groups = int(state.range(0));
    const int per_group = 10;
    runs_on_fresh_objects<ScheduledCore>(
        state, "firings/s", "allocs/firing", [&](ScheduledCore& run, auto timed) {
            corvala_core& core = run.core;
            std::vector<Owned<Action>> tree;
            for (int g = 0; g < groups; ++g)
                tree.emplace_back(group_of_messages(core, g, per_group, step));
            timed([&] {
                {
                    ProtectEnv lock(core.global_environment());
                    for (auto& g : tree)
                        g->Fire(0.0, 0.0, RELATIVE);
                }
                host_runtime::advance_to(1e9);
            });
            if (run.sent != std::size_t(groups) * per_group)
                state.SkipWithError("firings were lost");
            run.queue.clear();
            return std::uint64_t(run.sent);
        });
}

// 10,000 (or 1,000) groups of 10 messages each, fired in one instant; each group's messages are one
// beat apart and the groups start 1 ms apart, so that a wake-up fires the messages of a few
// groups (a group's k-th with the (k-1)-th of the group started 1 s later), each in an
// instant of its own. With 1,000 groups what the wake-ups read stays in the last-level
// cache; with 10,000 it does not, and the difference is the cost of memory.
void BM_GroupFirings(benchmark::State& state) {
    group_firings(state, 1.0);
}
BENCHMARK(BM_GroupFirings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Instants released on a thread other than the scheduler's hand their batch to the timer
// level, which sends it from the message clock's wake-up: batches per second and
// allocations per batch (4 messages each) once the first batches have left.
void BM_TimerLevelBatches(benchmark::State& state) {
    const int batches = int(state.range(0));
    const int per_batch = 4;
    yy::location loc;
    runs_on_fresh_objects<CountingCore>(
        state, "batches/s", "allocs/batch", [&](CountingCore& run, auto timed) {
            corvala_core& core = run.core;
            const auto one_batch = [&] {
                {
                    ProtectEnv lock(core.global_environment());
                    for (int k = 0; k < per_batch; ++k) {
                        core.out_batch.add("out", 0.0, loc);
                        core.out_batch.back().args.push_back(k);
                        core.out_batch.back().values.push_back(IntValue(k));
                    }
                }
                host_runtime::advance(1.0);
            };
            for (int b = 0; b < 8; ++b)
                one_batch();
            const std::size_t warm = run.sent;
            timed([&] {
                for (int b = 0; b < batches; ++b)
                    one_batch();
            });
            if (run.sent - warm != std::size_t(batches) * per_batch)
                state.SkipWithError("messages were lost");
            return std::uint64_t(batches);
        });
}
BENCHMARK(BM_TimerLevelBatches)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same groups with their messages together: each group fires its ten in one step, so
// the instance, its scope and the queues stay warm and what is left is the messages' own
// cost (firings per second, allocations per firing).
void BM_GroupFiringsTogether(benchmark::State& state) {
    group_firings(state, 0.0);
}
BENCHMARK(BM_GroupFiringsTogether)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
