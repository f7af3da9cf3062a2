// How closely the listening machine follows rendered MIDI performances: each condition
// renders seeded performances of random scores (tempo drift of +-30% over the piece,
// rubato, wrong, missed and extra notes), writes them as Standard MIDI Files in a private
// folder, reads them back and follows them in simulated time. The counters are the
// figures of docs/listening-accuracy.md.
#include "../tools/performance/Follow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Condition {
    const char* name;
    double drift, rubato, wrong, missed, extra;
};

const Condition conditions[] = {
    {"steady", 0.0, 0.0, 0, 0, 0},
    {"clean", 0.3, 0.05, 0, 0, 0},
    {"wrong 5%", 0.3, 0.05, 0.05, 0, 0},
    {"missed 5%", 0.3, 0.05, 0, 0.05, 0},
    {"wrong+missed 5%", 0.3, 0.05, 0.025, 0.025, 0},
    {"extra 5%", 0.3, 0.05, 0, 0, 0.05},
    {"all errors 5% each", 0.3, 0.08, 0.05, 0.05, 0.05},
};

std::string private_dir() {
    char dir[] = "/tmp/corvala-bench.XXXXXX";
    return mkdtemp(dir) ? dir : "";
}

void BM_FollowPerformances(benchmark::State& state) {
    const Condition& c = conditions[state.range(0)];
    state.SetLabel(c.name);
    const std::string dir = private_dir();
    constexpr int pieces = 8;
    constexpr size_t notes_per_piece = 150;
    perf::Accuracy total;
    for (auto _ : state) {
        total = {};
        for (int k = 0; k < pieces; ++k) {
            const auto score = perf::random_score(notes_per_piece, 100 + k);
            perf::PerformanceOptions o;
            o.bpm = 60 + 10 * k;
            o.drift = c.drift;
            o.rubato = c.rubato;
            o.wrong = c.wrong;
            o.missed = c.missed;
            o.extra = c.extra;
            o.seed = 7 + k;
            perf::Performance p = perf::render(score, o);
            const std::string path = dir + "/piece" + std::to_string(k) + ".mid";
            std::string error;
            if (!perf::write_smf(path, p.midi) || !perf::read_smf(path, p.midi, error)) {
                state.SkipWithError(("MIDI file round trip failed: " + error).c_str());
                return;
            }
            std::remove(path.c_str());
            const perf::Accuracy a = perf::follow(score, p, o.bpm);
            total.played += a.played;
            total.within += a.within;
            total.unreported += a.unreported;
            total.latencies.insert(total.latencies.end(), a.latencies.begin(), a.latencies.end());
        }
    }
    if (!dir.empty()) rmdir(dir.c_str());
    state.counters["within_100ms_%"] = 100 * total.share_within();
    state.counters["unreported_%"] = 100 * total.share_unreported();
    state.counters["median_latency_ms"] = 1000 * total.median_latency();
    state.counters["p95_latency_ms"] = 1000 * total.p95_latency();
    state.counters["events"] = static_cast<double>(total.played);
}

BENCHMARK(BM_FollowPerformances)
    ->DenseRange(0, std::size(conditions) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
