// Curve sampling and ODE integration: the cost of one sample of each easing type in
// single precision against the maps' double-precision segment, and a damped oscillator
// integrated over 10 s in each ODE mode with its largest error against the closed form.
#include "../tests/Exp/Ode/DampedOscillator.h"
#include "Exp/Curves/CurveEasing.h"
#include "Exp/Maps/SimpleScalarNim.h"
#include "Exp/Ode/OdeSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

void BM_CurveEasing(benchmark::State& state) {
    const auto type = static_cast<interpolate_type>(state.range(0));
    float x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve_easing(x, type, 1.0f, 10.0f, 2.0f));
        x = x > 2 ? 0 : x + 0.001f;
    }
    state.SetLabel(interpol_to_str(type));
}
BENCHMARK(BM_CurveEasing)->DenseRange(IT_LINEAR, IT_SINE_IN_OUT);

void BM_MapSegment(benchmark::State& state) {
    const auto type = static_cast<interpolate_type>(state.range(0));
    const SimpleScalarNim s = SimpleScalarNim::with_fields(type, 2, 1, 10, 0, 0, 0, 1);
    double x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.eval(x));
        x = x > 2 ? 0 : x + 0.001;
    }
    state.SetLabel(interpol_to_str(type));
}
BENCHMARK(BM_MapSegment)->DenseRange(IT_LINEAR, IT_SINE_IN_OUT);

using namespace damped_oscillator;

// range(0): 1 explicit, 2 implicit, 3 mixed; range(1): -log10 of the relative tolerance.
void BM_DampedOscillator(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const double tol = std::pow(10.0, -static_cast<double>(state.range(1)));
    rhs_t fE = mode == 1 ? oscillator : mode == 3 ? spring : nullptr;
    rhs_t fI = mode == 2 ? oscillator : mode == 3 ? damping : nullptr;
    double worst = 0;
    for (auto _ : state) {
        ode_system s({1.0, 0.0}, 0.0, 0.01, "fE", fE, "fI", fI, tol, tol * 1e-2, -1, 0,
                     yy::location());
        s.eval(10.0, 0.01, RECORD_ALL);
        worst = 0;
        for (size_t i = 0; i < s.recorded_times.size(); ++i)
            worst = std::max(worst,
                             std::fabs(s.recorded_states[i][0] - closed_form(s.recorded_times[i])));
    }
    state.counters["max_error"] = worst;
    state.SetLabel(to_string_odetype(mode));
}
BENCHMARK(BM_DampedOscillator)
    ->ArgsProduct({{1, 2, 3}, {6, 10, 12}})
    ->Unit(benchmark::kMillisecond);

} // namespace
