// A "whenever" over an assignment-heavy loop: reactions woken per second and allocations
// per wake. Each assignment is one logical instant (as a loop iteration or an incoming
// value makes one); the reaction's body is one message, so a wake that fires costs the
// condition, the firing and the message.
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/Reactions.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "AllocationCounter.h"
#include "SimulatedCore.h"

namespace {

// state.range(0) reactions watch $x; state.range(1) is 1 when the body sends a message
// (the condition holds), 0 when the condition is false at every wake.
void BM_WheneverWakes(benchmark::State& state) {
    const int reactions = int(state.range(0));
    const bool firing = state.range(1) != 0;
    const long writes = 100000;
    yy::location loc;
    runs_on_fresh_objects<ScheduledCore>(
        state, "wakes/s", "allocs/wake", [&](ScheduledCore& run, auto timed) {
            corvala_core& core = run.core;
            GlobalEnvironment* genv = core.global_environment();
            Environment& frame = genv->frame();
            const size_t x = frame.define_var("$x", false, -1);
            frame.set_var(x, IntValue(0));
            auto bound = [&](const char* name) {
                auto* v = new Var(&core, name, loc);
                Expression::finalize(v, &frame);
                return v;
            };
            std::vector<Owned<Action>> tree;
            std::vector<unsigned long> ids;
            for (int r = 0; r < reactions; ++r) {
                auto* lines =
                    new std::list<std::list<Expression*>*>{new std::list<Expression*>{bound("$x")}};
                auto* body =
                    new ActionList{Action::make_message(&core, pstring_value("out"), lines, loc)};
                Expression* cond = new BinaryExpression(loc, firing ? BINOP_GT : BINOP_LT,
                                                        bound("$x"), new IntValue(-1));
                const std::string name = "w" + std::to_string(r);
                tree.emplace_back(new WhenAction(&core, &name, nullptr, cond, nullptr, body,
                                                 nullptr, nullptr, loc));
                ProtectEnv lock(genv);
                ids.push_back(tree.back()->Fire(0.0, 0.0, RELATIVE));
            }
            timed([&] {
                for (long i = 1; i <= writes; ++i) {
                    ProtectEnv lock(genv);
                    genv->start_logical_instant(nullptr, -1.0);
                    frame.set_var(x, IntValue(i));
                    genv->end_logical_instant();
                }
                core.global_scheduler().run_immediate();
            });
            if (firing && run.sent != std::size_t(writes) * std::size_t(reactions))
                state.SkipWithError("firings were lost");
            {
                ProtectEnv lock(genv);
                for (unsigned long id : ids)
                    if (SharedPtr<CorvTimer> t = genv->find_exeuid(id)) t->Child_kill(KILL_SELF);
            }
            run.queue.clear();
            return std::uint64_t(writes) * std::uint64_t(reactions);
        });
}
BENCHMARK(BM_WheneverWakes)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
