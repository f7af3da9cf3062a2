// Nearest-neighbour built-ins as a score calls them: building the tree of a tab of
// points, then k-nearest and radius queries, each through the registry of an instance.
#include "Exp/Functions/Function.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

Value random_points(long n, long dim, std::mt19937& rng) {
    std::uniform_real_distribution<double> c(0.0, 100.0);
    auto t = std::make_shared<data_tab_t>();
    for (long i = 0; i < n; ++i) {
        auto p = std::make_shared<data_tab_t>();
        for (long d = 0; d < dim; ++d)
            p->push_back(FloatValue(c(rng)));
        t->push_back(TabValue(std::move(p)));
    }
    return TabValue(std::move(t));
}

Value call(corvala_core& core, const char* name, std::initializer_list<Value> args) {
    const FunctionDefinition* f = core.global_environment()->get_function(name);
    local_pack<> pack(args.size());
    size_t i = 0;
    for (const Value& a : args)
        (*pack)[i++] = a;
    return f->apply(*pack);
}

void BM_KnnCreate(benchmark::State& state) {
    host_console::set_echo(false);
    corvala_core core;
    std::mt19937 rng(1);
    const Value tab = random_points(state.range(0), 3, rng);
    for (auto _ : state)
        benchmark::DoNotOptimize(call(core, "@knn_create", {tab}));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KnnCreate)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// range(0) points of dimension 3, range(1) neighbours (0: a radius search holding about
// ten points).
void BM_KnnQuery(benchmark::State& state) {
    host_console::set_echo(false);
    corvala_core core;
    std::mt19937 rng(2);
    const long n = state.range(0);
    const Value tab = random_points(n, 3, rng);
    call(core, "@knn_create", {tab});
    const Value queries = random_points(1024, 3, rng);
    const data_tab_t& qs = *queries->as<TabValue>()->val;
    // The radius whose ball holds ten points on average, squared.
    const double volume = 10.0 / static_cast<double>(n) * 1e6;
    const double r = std::cbrt(volume * 3 / (4 * 3.141592653589793));
    const Value k = state.range(1) ? Value(IntValue(state.range(1))) : Value(FloatValue(r * r));
    const char* name = state.range(1) ? "@knn_search" : "@knn_rsearch";
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(call(core, name, {tab, qs[i++ % qs.size()], k}));
}
BENCHMARK(BM_KnnQuery)
    ->Args({1000, 1})
    ->Args({100000, 1})
    ->Args({100000, 10})
    ->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace
