// Building a tab one index at a time, as `$t[$k] := $k` in a loop of a score does. The
// time per element must stay flat as the tab grows.
#include "Base/location.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_TabBuiltByIndexedAssignment(benchmark::State& state) {
    const long n = state.range(0);
    corvala_core core;
    Environment& globals = core.global_environment()->frame();
    const size_t t = globals.define_var("$t", false, -1);
    const size_t k = globals.define_var("$k", false, -1);
    Expression* step = make_let_assignment(
        &core, new TabAccess(new Var(&core, "$t", noloc), {new Var(&core, "$k", noloc)}, noloc),
        new Var(&core, "$k", noloc), OPASSIGN_SET, noloc);
    Expression::finalize(step, &globals);
    for (auto _ : state) {
        globals.set_var(t, TabValue(std::make_shared<data_tab_t>()));
        for (long i = 0; i < n; ++i) {
            globals.set_var(k, IntValue(i));
            benchmark::DoNotOptimize(step->eval());
        }
    }
    delete step;
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}
BENCHMARK(BM_TabBuiltByIndexedAssignment)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
