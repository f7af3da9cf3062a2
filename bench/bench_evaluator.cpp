// The evaluator on the work composers put in reactions and curves: a recursive function
// with a conditional, the same with an early return, a long loop over local and over
// global variables, a tab of 1,000,000 Ints built then summed, and one addition of two
// constants. bench/lua/evaluator.lua has the same programs for a scripting-language
// peer; bench/lua/evaluator.sh runs both side by side. With CORVALA_TREE_EVALUATION set,
// everything evaluates on the expression trees, for the figures before lowering.
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Lowering/LoweredCode.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long fib_argument = 27;
constexpr long fib_result = 196418;
// CORVALA_EVALUATOR_LOOPS shortens the two long loops, so that an instruction count
// under valgrind takes seconds rather than minutes; Lua's figures are for the full count.
const long loop_count = [] {
    const char* n = std::getenv("CORVALA_EVALUATOR_LOOPS");
    const long wanted = n ? std::atol(n) : 0;
    return wanted > 0 ? wanted : 10000000L;
}();
constexpr long tab_count = 1000000;

// One instance and the trees of the programs, built the way the parser builds them.
struct Programs {
    corvala_core core;
    Expression* fib_call = nullptr;
    Expression* fib_return_call = nullptr;
    Expression* sum_locals = nullptr;
    Expression* sum_globals = nullptr;
    Expression* tab_locals = nullptr;
    Expression* add = nullptr;

    Programs() {
        host_console::set_echo(false);
        if (std::getenv("CORVALA_TREE_EVALUATION")) lowering::set_enabled(false);
        fib_call = call("@fib", {i(fib_argument)});
        fib_return_call = call("@fibr", {i(fib_argument)});
        define_fib("@fib", false);
        define_fib("@fibr", true);
        CallExpression::optimize_function_call(&core);

        sum_locals = finalize(scoped({"$s", "$k"}, summing_program()));
        GlobalEnvironment& genv = *core.global_environment();
        for (const char* name : {"$s", "$k"})
            genv.frame().define_var(unique_id(name), false, -1);
        std::list<Expression*> globals{assign("$s", i(0)), assign("$k", i(1)), summing_loop(),
                                       v("$s")};
        sum_globals = finalize(new SeqExpression(&globals, noloc));
        tab_locals = finalize(scoped({"$t", "$s", "$k"}, tab_program()));
        add = new BinaryExpression(noloc, BINOP_PLUS, i(20), i(22));
    }

    Expression* i(long x) { return new IntValue(x); }
    Var* v(const std::string& name) { return new Var(&core, name, noloc); }
    Expression* bin(e_binop op, Expression* a, Expression* b) {
        return new BinaryExpression(noloc, op, a, b);
    }
    Expression* assign(const std::string& name, Expression* e) {
        return new SimpleAssignment(noloc, e, &core, v(name));
    }
    Expression* call(const std::string& f, std::vector<Expression*> args) {
        return new CallExpression(&core, get_functional_value_from_name(&core, f, noloc),
                                  std::move(args), noloc);
    }
    Expression* seq(std::list<Expression*> l) { return new SeqExpression(&l, noloc); }
    Expression* finalize(Expression* e) {
        Expression::finalize(e, &core);
        return e;
    }
    // { $a = 0 ... ; body }: locals holding 0.
    Expression* scoped(std::vector<std::string> names, Expression* body) {
        std::list<Var*> locals;
        for (const std::string& n : names)
            locals.push_back(new Var(&core, n, noloc, i(0)));
        return new ScopedExpression(&core, &locals, body, noloc);
    }

    // if ($n < 2) then $n else @f($n - 1) + @f($n - 2); with `early`:
    // if ($n < 2) { return $n } ; return @f($n - 1) + @f($n - 2)
    void define_fib(const std::string& name, bool early) {
        Expression* recursion = bin(BINOP_PLUS, call(name, {bin(BINOP_MINUS, v("$n"), i(1))}),
                                    call(name, {bin(BINOP_MINUS, v("$n"), i(2))}));
        Expression* body;
        if (early) {
            body =
                seq({new IfExpression(bin(BINOP_LT, v("$n"), i(2)),
                                      new ReturnExpression(v("$n"), noloc), nullptr, false, noloc),
                     new ReturnExpression(recursion, noloc)});
        } else {
            body = new IfExpression(bin(BINOP_LT, v("$n"), i(2)), v("$n"), recursion, true, noloc);
        }
        std::list<Var*> params{v("$n")};
        new UserFunction(core.global_environment(), name, &params, nullptr, body, noloc, true,
                         nullptr, &core);
    }

    // $k := 1 ; loop { $s := $s + $k ; $k := $k + 1 } until ($k > N) ; $s
    Expression* summing_loop() {
        Expression* body = seq({assign("$s", bin(BINOP_PLUS, v("$s"), v("$k"))),
                                assign("$k", bin(BINOP_PLUS, v("$k"), i(1)))});
        return new LoopExpression(body, bin(BINOP_GT, v("$k"), i(loop_count)), nullptr, noloc);
    }
    Expression* with_sum(Expression* loop) { return seq({assign("$k", i(1)), loop, v("$s")}); }

    // $t := [] ; loop { $t[$k] := $k ; $k := $k + 1 } until ($k >= N) ;
    // $k := 0 ; loop { $s := $s + $t[$k] ; $k := $k + 1 } until ($k >= N) ; $s
    Expression* tab_program() {
        Expression* fill = new TabAssignmentExpression(&core, v("$t"), {v("$k")}, v("$k"), noloc);
        Expression* build =
            new LoopExpression(seq({fill, assign("$k", bin(BINOP_PLUS, v("$k"), i(1)))}),
                               bin(BINOP_GE, v("$k"), i(tab_count)), nullptr, noloc);
        Expression* read = new TabAccess(v("$t"), std::vector<Expression*>{v("$k")}, noloc);
        Expression* sum = new LoopExpression(seq({assign("$s", bin(BINOP_PLUS, v("$s"), read)),
                                                  assign("$k", bin(BINOP_PLUS, v("$k"), i(1)))}),
                                             bin(BINOP_GE, v("$k"), i(tab_count)), nullptr, noloc);
        return seq({assign("$t", new TabValue(std::make_shared<data_tab_t>())), build,
                    assign("$k", i(0)), sum, v("$s")});
    }

    Expression* summing_program() { return with_sum(summing_loop()); }
};

Programs& programs() {
    static Programs* p = new Programs;
    return *p;
}

// A top-level program as the evaluator runs it: lowered once, unless lowering is off.
class TopLevel {
public:
    explicit TopLevel(const Expression* e) : tree_(e), code_(e, nullptr) {}
    Value eval() const {
        return lowering::enabled() ? code_.run(lowering::Frame{}) : tree_->eval();
    }

private:
    const Expression* tree_;
    lowering::LoweredCode code_;
};

void check(benchmark::State& state, const Value& v, long expected) {
    if (!v->is_int() || v->get_int() != expected) state.SkipWithError("wrong result");
}

void BM_Fib(benchmark::State& state) {
    const TopLevel program(programs().fib_call);
    for (auto _ : state)
        check(state, program.eval(), fib_result);
}
BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond);

void BM_FibEarlyReturn(benchmark::State& state) {
    const TopLevel program(programs().fib_return_call);
    for (auto _ : state)
        check(state, program.eval(), fib_result);
}
BENCHMARK(BM_FibEarlyReturn)->Unit(benchmark::kMillisecond);

void BM_SumLocals(benchmark::State& state) {
    const TopLevel program(programs().sum_locals);
    for (auto _ : state)
        check(state, program.eval(), loop_count * (loop_count + 1) / 2);
}
BENCHMARK(BM_SumLocals)->Unit(benchmark::kMillisecond);

void BM_SumGlobals(benchmark::State& state) {
    const TopLevel program(programs().sum_globals);
    for (auto _ : state)
        check(state, program.eval(), loop_count * (loop_count + 1) / 2);
}
BENCHMARK(BM_SumGlobals)->Unit(benchmark::kMillisecond);

void BM_TabBuildSum(benchmark::State& state) {
    const TopLevel program(programs().tab_locals);
    for (auto _ : state)
        check(state, program.eval(), tab_count * (tab_count - 1) / 2);
}
BENCHMARK(BM_TabBuildSum)->Unit(benchmark::kMillisecond);

void BM_AddConstants(benchmark::State& state) {
    const TopLevel add(programs().add);
    for (auto _ : state)
        benchmark::DoNotOptimize(add.eval());
}
BENCHMARK(BM_AddConstants);

} // namespace
