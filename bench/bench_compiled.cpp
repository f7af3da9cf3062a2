// Score functions compiled to native code against the same functions interpreted: fib(27)
// and a loop of 10,000,000 additions (bench/lua/evaluator.lua has both for Lua 5.4;
// bench/lua/compiled.sh prints the three side by side), each called through its compiled
// form as a score calls it; and the cost per sample of integrating a damped oscillator
// compiled from a score, sampled at 1 kHz for 60 s of simulated time, as an ODE curve does.
// The compiler is the one the run-time compiler chooses (CORVALA_COMPIL, else clang++).
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/Function.h"
#include "Exp/Ode/OdeSystem.h"
#include "Exp/Values/Values.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Score.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr long fib_argument = 27;
constexpr long fib_result = 196418;
constexpr long loop_count = 10000000;

const char* const programs = R"(
@fun_def @fib($n) { if ($n < 2) { $n } else { @fib($n - 1) + @fib($n - 2) } }
@fun_def @sum_locals($n) {
    @local $s := 0, $k := 1
    loop { $s += $k  $k += 1 } until ($k > $n)
    $s
}
@fun_def @osc($t, $y, $ydot) {
    $ydot[0] := $y[1]
    $ydot[1] := -$y[0] - 0.2 * $y[1]
    0
}
@fun_def @signatures() {
    map { (@fib, [["int"], "int"]), (@sum_locals, [["int"], "int"]),
          (@osc, [["float", ["float"], ["float"]], "int"]) }
}
)";

// One instance whose score functions are compiled once for every benchmark.
struct Compiled {
    corvala_core core;
    ParseDriver driver;
    std::unique_ptr<Score> score;
    bool ok = false;

    Compiled() {
        host_console::set_echo(false);
        driver.core = &core;
        score = driver.parse_string(programs);
        GlobalEnvironment& g = *core.global_environment();
        const FunctionDefinition* sig = g.get_function("@signatures");
        if (!score || !sig) return;
        local_pack<> none(0);
        ok = g.compil(sig->apply(*none).forget());
    }
    const FunctionDefinition* function(const char* name) const {
        return core.global_environment()->get_function(name);
    }
};

Compiled& compiled() {
    static Compiled c;
    return c;
}

void call_one(benchmark::State& state, const char* name, long argument, long expected) {
    Compiled& c = compiled();
    const FunctionDefinition* f = c.function(name);
    if (!c.ok || !f) {
        state.SkipWithError("the functions could not be compiled");
        return;
    }
    local_pack<> args(1);
    for (auto _ : state) {
        (*args)[0] = IntValue(argument);
        const Value v = f->apply(*args);
        if (v->get_int() != expected) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(v);
    }
    state.SetLabel(name);
}

void BM_FibInterpreted(benchmark::State& state) {
    call_one(state, "@fib", fib_argument, fib_result);
}
void BM_FibCompiled(benchmark::State& state) {
    call_one(state, "@fib_compiled", fib_argument, fib_result);
}
void BM_SumLocalsInterpreted(benchmark::State& state) {
    call_one(state, "@sum_locals", loop_count, loop_count * (loop_count + 1) / 2);
}
void BM_SumLocalsCompiled(benchmark::State& state) {
    call_one(state, "@sum_locals_compiled", loop_count, loop_count * (loop_count + 1) / 2);
}

// The integration an ODE curve of grain 1 ms runs over 60 s; the counter is per sample.
void BM_OdeCurveSample(benchmark::State& state) {
    Compiled& c = compiled();
    const FunctionDefinition* f = c.function("@osc_compiled");
    const ExternalFunction* e = f ? f->as_C_external_function() : nullptr;
    if (!c.ok || !e) {
        state.SkipWithError("the right-hand side could not be compiled");
        return;
    }
    const auto rhs = reinterpret_cast<rhs_t>(e->c_entry());
    constexpr double grain = 1e-3, duration = 60.0;
    for (auto _ : state) {
        ode_system s({1.0, 0.0}, 0.0, grain, "@osc", rhs, "-", nullptr, 1e-6, 1e-6, -1, 0,
                     yy::location());
        s.set_one_step_exchange_buffer();
        double t = 0.0;
        bool root = false;
        while (t < duration) {
            const double next = t + grain;
            double reached = next;
            if (!s.one_step_eval(next, root, reached)) {
                state.SkipWithError("the integration failed");
                break;
            }
            t = reached;
        }
        benchmark::DoNotOptimize(s.exchange_state);
    }
    state.counters["per_sample_ns"] =
        benchmark::Counter(duration / grain, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

BENCHMARK(BM_FibInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FibCompiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumLocalsInterpreted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumLocalsCompiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdeCurveSample)->Unit(benchmark::kMillisecond);

} // namespace
