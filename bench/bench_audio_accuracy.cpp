// How closely the listening machine follows audio: the performances of the MIDI accuracy
// benchmark rendered as harmonic tones and followed from the sound through the analysis
// target, in simulated time. The counters are the audio figures of
// docs/listening-accuracy.md.
#include "../tools/performance/AudioFollow.h"

#include <benchmark/benchmark.h>

namespace {

struct Condition {
    const char* name;
    double drift, rubato, wrong, missed, extra;
};

const Condition conditions[] = {
    {"clean", 0.3, 0.05, 0, 0, 0},
    {"wrong 5%", 0.3, 0.05, 0.05, 0, 0},
    {"missed 5%", 0.3, 0.05, 0, 0.05, 0},
    {"extra 5%", 0.3, 0.05, 0, 0, 0.05},
};

void BM_FollowRenderedAudio(benchmark::State& state) {
    const Condition& c = conditions[state.range(0)];
    state.SetLabel(c.name);
    constexpr int pieces = 8;
    constexpr size_t notes_per_piece = 150;
    perf::Accuracy total, within_100;
    for (auto _ : state) {
        total = {};
        within_100 = {};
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
            const perf::Performance p = perf::render(score, o);
            const perf::Accuracy a = perf::follow_audio(score, p, o.bpm, 0.3);
            total.played += a.played;
            total.within += a.within;
            total.unreported += a.unreported;
            total.latencies.insert(total.latencies.end(), a.latencies.begin(), a.latencies.end());
            for (double l : a.latencies)
                within_100.within += std::fabs(l) <= 0.1;
        }
    }
    const double played = static_cast<double>(total.played);
    state.counters["within_300ms_%"] = 100 * total.share_within();
    state.counters["within_100ms_%"] = played ? 100 * within_100.within / played : 0;
    state.counters["unreported_%"] = 100 * total.share_unreported();
    state.counters["median_latency_ms"] = 1000 * total.median_latency();
    state.counters["p95_latency_ms"] = 1000 * total.p95_latency();
    state.counters["events"] = played;
}

BENCHMARK(BM_FollowRenderedAudio)
    ->DenseRange(0, std::size(conditions) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
