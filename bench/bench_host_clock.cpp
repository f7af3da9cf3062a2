// How late the host layer's real-time clock fires: a clock re-arms itself with a fixed
// delay many times, and each firing notes how far after its due date it ran. The
// median, 90th and 99th percentiles and the worst case are reported, in milliseconds.
// Also the cost of arming and of simulated firings.
#include "Platform/Max/host_runtime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

struct Lateness {
    t_clock* clock = nullptr;
    double delay_ms = 1;
    double due = 0;
    std::size_t wanted = 0;
    std::vector<double> late; // reserved before the run: the callback never allocates
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

void lateness_task(Lateness* l) {
    l->late.push_back(host_runtime::now_ms() - l->due);
    if (l->late.size() < l->wanted) {
        l->due = host_runtime::now_ms() + l->delay_ms;
        clock_fdelay(l->clock, l->delay_ms);
        return;
    }
    std::lock_guard<std::mutex> lock(l->mutex);
    l->done = true;
    l->cv.notify_all();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Arguments: the delay in microseconds, the number of firings.
void BM_RealTimeClockLateness(benchmark::State& state) {
    host_console::set_echo(false);
    std::vector<double> all;
    for (auto _ : state) {
        host_runtime::start(host_runtime::TimeMode::real);
        Lateness l;
        l.delay_ms = double(state.range(0)) / 1000.0;
        l.wanted = std::size_t(state.range(1));
        l.late.reserve(l.wanted);
        l.clock = clock_new(&l, lateness_task);
        l.due = host_runtime::now_ms() + l.delay_ms;
        clock_fdelay(l.clock, l.delay_ms);
        {
            std::unique_lock<std::mutex> lock(l.mutex);
            l.cv.wait(lock, [&] { return l.done; });
        }
        object_free(l.clock);
        host_runtime::stop();
        all.insert(all.end(), l.late.begin(), l.late.end());
    }
    state.counters["firings"] = double(all.size());
    state.counters["median_ms"] = percentile(all, 0.5);
    state.counters["p90_ms"] = percentile(all, 0.9);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["max_ms"] = percentile(all, 1.0);
    host_runtime::start(host_runtime::TimeMode::simulated);
}
BENCHMARK(BM_RealTimeClockLateness)
    ->Args({1000, 2000})
    ->Args({5000, 400})
    ->Args({11610, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void noop_task(void*) {}

// Arming and disarming from the calling thread, as the scheduler re-arms its clock.
void BM_ArmAndUnset(benchmark::State& state) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::simulated);
    t_clock* c = clock_new(static_cast<void*>(nullptr), noop_task);
    for (auto _ : state) {
        clock_fdelay(c, 10.0);
        clock_unset(c);
    }
    host_runtime::advance(20);
    object_free(c);
}
BENCHMARK(BM_ArmAndUnset);

struct Counter {
    t_clock* clock = nullptr;
    long left = 0;
};

void counter_task(Counter* c) {
    if (--c->left > 0) clock_fdelay(c->clock, 1.0);
}

// Simulated firings per second: a clock that re-arms itself 10000 times.
void BM_SimulatedFirings(benchmark::State& state) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::simulated);
    Counter c;
    c.clock = clock_new(&c, counter_task);
    for (auto _ : state) {
        c.left = 10000;
        clock_fdelay(c.clock, 1.0);
        host_runtime::advance(20000);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    object_free(c.clock);
}
BENCHMARK(BM_SimulatedFirings)->Unit(benchmark::kMillisecond);

} // namespace
