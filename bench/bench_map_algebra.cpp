// Beat-to-second conversion on the schedulers' hot path: a tempo map in beats per minute is
// inverted into seconds per beat, integrated into the beat-to-second map and reversed into
// the second-to-beat map at every change of tempo; the results are then evaluated at every
// wake-up. Each build step must stay linear in the number of segments.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A performance's tempo: linear changes with a jump now and then, optionally with curved
// segments (which go through chords), and a constant tail.
ScalarInterpolatedMap tempo_map(long segments, bool curved) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> width(0.25, 3.0);
    std::uniform_real_distribution<double> bpm(40, 180);
    ScalarInterpolatedMap m(IT_LINEAR, 0, 60, 1, bpm(rng));
    for (long i = 1; i < segments; ++i) {
        if (i % 17 == 0) {
            m.add_last(IT_LINEAR, 0, bpm(rng));
            continue;
        }
        const interpolate_type kind = curved && i % 3 == 0 ? IT_QUAD_OUT : IT_LINEAR;
        m.add_last(kind, width(rng), bpm(rng));
    }
    m.add_last(0.0);
    return m;
}

sim_t seconds_per_beat(const ScalarInterpolatedMap& bpm) {
    sim_t spb = bpm.inverse_symb();
    spb->scale_in_place(60);
    return spb;
}

sim_t beat_to_second(const ScalarInterpolatedMap& bpm) {
    return seconds_per_beat(bpm)->integrate_symb(0, 0);
}

std::vector<double> probes(double from, double to, size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(from, to);
    std::vector<double> out(count);
    for (double& p : out)
        p = x(rng);
    return out;
}

void BM_TempoToBeatToSecond(benchmark::State& state) {
    const ScalarInterpolatedMap bpm = tempo_map(state.range(0), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(beat_to_second(bpm));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TempoToBeatToSecond)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0});

void BM_IntegrateSecondsPerBeat(benchmark::State& state) {
    const sim_t spb = seconds_per_beat(tempo_map(state.range(0), false));
    for (auto _ : state)
        benchmark::DoNotOptimize(spb->integrate_symb(0, 0));
}
BENCHMARK(BM_IntegrateSecondsPerBeat)->Arg(1000);

void BM_ReverseBeatToSecond(benchmark::State& state) {
    const sim_t seconds = beat_to_second(tempo_map(state.range(0), state.range(1) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(seconds->reciproc());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReverseBeatToSecond)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0});

void BM_EvaluateBeatToSecond(benchmark::State& state) {
    const ScalarInterpolatedMap bpm = tempo_map(1000, state.range(0) != 0);
    const sim_t seconds = beat_to_second(bpm);
    const std::vector<double> beats = probes(0, bpm.domain_end(), 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(seconds->apply(beats[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_EvaluateBeatToSecond)->Arg(0)->Arg(1);

void BM_EvaluateSecondToBeat(benchmark::State& state) {
    const ScalarInterpolatedMap bpm = tempo_map(1000, state.range(0) != 0);
    const sim_t seconds = beat_to_second(bpm);
    const sim_t beats = seconds->reciproc();
    const std::vector<double> dates = probes(0, seconds->apply(bpm.domain_end()), 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(beats->apply(dates[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_EvaluateSecondToBeat)->Arg(0)->Arg(1);

} // namespace
