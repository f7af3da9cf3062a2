// Lookup cost of scalar maps: every sampled curve point and every beat-to-second conversion
// of the schedulers is one apply. It must grow with the logarithm of the segment count.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A beat-to-second-like map: alternating linear and eased segments of varied widths.
ScalarInterpolatedMap make_map(long segments) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> width(0.25, 2.0);
    ScalarInterpolatedMap m(0.0, 0.0, 0.0);
    double y = 0;
    for (long i = 0; i < segments; ++i) {
        const double next = y + width(rng);
        m.add_last(SimpleScalarNim(i % 2 ? IT_QUAD_IN_OUT : IT_LINEAR, width(rng), y, next));
        y = next;
    }
    return m;
}

std::vector<double> probes(const ScalarInterpolatedMap& m, size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(m.breakpoints.front(), m.breakpoints.back());
    std::vector<double> out(count);
    for (double& p : out)
        p = x(rng);
    return out;
}

void BM_ScalarMapApply(benchmark::State& state) {
    const ScalarInterpolatedMap m = make_map(state.range(0));
    const std::vector<double> xs = probes(m, 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.apply(xs[i]));
        i = (i + 1) & 4095;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScalarMapApply)->Arg(10)->Arg(1000)->Arg(100000)->Complexity(benchmark::oLogN);

void BM_ScalarMapApplyLeft(benchmark::State& state) {
    const ScalarInterpolatedMap m = make_map(state.range(0));
    const std::vector<double> xs = probes(m, 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.apply_left(xs[i]));
        i = (i + 1) & 4095;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScalarMapApplyLeft)->Arg(10)->Arg(1000)->Arg(100000)->Complexity(benchmark::oLogN);

// Walking forward in small steps, as a scheduler converts successive dates.
void BM_ScalarMapApplySequential(benchmark::State& state) {
    const ScalarInterpolatedMap m = make_map(state.range(0));
    const double start = m.breakpoints.front();
    const double span = m.breakpoints.back() - start;
    double x = start;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.apply(x));
        x += 0.01;
        if (x - start > span) x = start;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScalarMapApplySequential)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Complexity(benchmark::oLogN);

} // namespace
