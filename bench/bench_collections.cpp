// The collections library on large tabs, called by name as a score calls it: "@sort" of
// 1,000,000 Ints in the order of values, and "@map" of a score function ($x * 2) over
// 1,000,000 elements. bench/lua/ has the same workloads for a scripting-language peer.
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/UserFunction.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <random>

namespace {

constexpr long elements = 1000000;

// The generator has a fixed seed, so each run sorts the same sequence. Values span 0 to 2^40
// inclusive, a range so much wider than the million draws that equal values are rare; the shift
// needs a 64-bit long.
Value random_ints() {
    std::mt19937 rng(42);
    std::uniform_int_distribution<long> draw(0, 1L << 40);
    auto t = std::make_shared<data_tab_t>();
    t->reserve(elements);
    for (long i = 0; i < elements; ++i)
        t->push_back(IntValue(draw(rng)));
    return TabValue(std::move(t));
}

// `count` alone decides how many arguments the function receives: a `b` given without a count of 2
// is dropped silently.
Value call(const FunctionDefinition* f, const Value& a, const Value& b = Value(),
           size_t count = 1) {
    local_pack<> pack(count);
    (*pack)[0] = a;
    // The pack is made for `count` arguments, so slot 1 is written only when there is one.
    if (count > 1) (*pack)[1] = b;
    return f->apply(*pack);
}

void BM_SortInts(benchmark::State& state) {
    host_console::set_echo(false);
    corvala_core core;
    const FunctionDefinition* sort = core.global_environment()->get_function("@sort");
    const Value source = random_ints();
    for (auto _ : state) {
        state.PauseTiming();
        // A new copy of the unsorted tab for every iteration, made with the clock stopped, so that
        // no call can meet an order left by the one before.
        Value t = TabValue(std::make_shared<data_tab_t>(*source->as<TabValue>()->val));
        state.ResumeTiming();
        benchmark::DoNotOptimize(call(sort, t));
    }
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_SortInts)->Unit(benchmark::kMillisecond);

void BM_MapScoreFunction(benchmark::State& state) {
    host_console::set_echo(false);
    corvala_core core;
    GlobalEnvironment& genv = *core.global_environment();
    std::list<Var*> params{new Var(&core, "$x", noloc)};
    // The body has a `$x` node of its own, apart from the parameter's: element 3 gives 6.
    auto* body =
        new BinaryExpression(noloc, BINOP_MULT, new Var(&core, "$x", noloc), new IntValue(2));
    auto* twice =
        new UserFunction(&genv, "$twice", &params, nullptr, body, noloc, true, nullptr, &core);
    const FunctionDefinition* map = genv.get_function("@map");
    const Value f = FctValue(twice);
    auto t = std::make_shared<data_tab_t>();
    t->reserve(elements);
    for (long i = 0; i < elements; ++i)
        t->push_back(IntValue(i));
    const Value tab = TabValue(std::move(t));
    // The count of 2 is what lets the tab through as second argument, after the function.
    for (auto _ : state)
        benchmark::DoNotOptimize(call(map, f, tab, 2));
    state.SetItemsProcessed(state.iterations() * elements);
}
BENCHMARK(BM_MapScoreFunction)->Unit(benchmark::kMillisecond);

} // namespace
