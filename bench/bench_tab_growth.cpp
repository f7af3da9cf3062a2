// Building a tab one index at a time, as `$t[$k] := $k` in a loop does.
#include "Exp/Values/TabLimits.h"
#include "Exp/Values/Values.h"

#include <benchmark/benchmark.h>

#include <memory>

static void BM_TabGrowthByIndex(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto tab = std::make_shared<data_tab_t>();
        for (std::size_t k = 0; k < n; ++k) {
            reserve_for_growth(*tab, k + 1);
            tab->push_back(IntValue(static_cast<long>(k)));
        }
        benchmark::DoNotOptimize(tab->data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TabGrowthByIndex)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
