#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Functions/CpuDomain.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

using namespace ft;

namespace {

// "@repeat": applies its function argument over and over (a long computation of the
// default domain), counting the applications; gives up after `limit`.
struct RepeatFunction : PredefinedFunction {
    RepeatFunction(GlobalEnvironment* env, std::atomic<long>* count, long limit)
        : PredefinedFunction(env, "@repeat", 1), count(count), limit(limit) {}
    Value apply(_param_t& args) const override {
        for (long k = 0; k < limit; ++k) {
            local_pack<1> none(0);
            args[0]->apply(*none);
            ++*count;
        }
        return IntValue(limit);
    }
    std::atomic<long>* count;
    long limit;
};

// "@probe": records the lowest stack address it is called at.
struct ProbeFunction : PredefinedFunction {
    explicit ProbeFunction(GlobalEnvironment* env) : PredefinedFunction(env, "@probe", 1) {}
    Value apply(_param_t& args) const override {
        char here;
        auto a = reinterpret_cast<std::uintptr_t>(&here);
        if (lowest == 0 || a < lowest) lowest = a;
        return args[0];
    }
    static thread_local std::uintptr_t lowest;
};
thread_local std::uintptr_t ProbeFunction::lowest = 0;

class DomainTest : public FunctionTest {
protected:
    // A function $g() = 0 defined inside the block of `domain`.
    UserFunction* domain_function(GlobalEnvironment& env, const char* domain) {
        FunctionDefinition::current_cpu_domain = unique_id(domain);
        auto* g = new UserFunction(&env, "$g", nullptr, nullptr, i(0), line(1), false);
        FunctionDefinition::current_cpu_domain = UniqueIdentifier();
        return g;
    }
};

} // namespace

TEST_F(DomainTest, DomainsAreNumberedPerEnvironmentUpTo64) {
    for (int k = 1; k <= 64; ++k)
        EXPECT_EQ(genv.register_cpu("dom" + std::to_string(k)), k);
    EXPECT_EQ(genv.register_cpu("dom3"), 3);
    EXPECT_EQ(genv.register_cpu("dom65"), -1);
    EXPECT_EQ(errors().front(), "Too much CPU domains when defining dom65. CPU domains are "
                                "limited to 64");
    corvala_core other;
    EXPECT_EQ(other.global_environment()->register_cpu("dom65"), 1);
    EXPECT_STREQ(FunctionDefinition::EvalInterruption().what(), "interrupted evaluation");
}

TEST_F(DomainTest, StoppingADomainInterruptsItsComputationOnItsThreadOnly) {
    UserFunction* g = domain_function(genv, "voice");
    const short index = g->domain_index();
    ASSERT_EQ(index, 1);
    std::atomic<long> count{0};
    auto* repeat = new RepeatFunction(&genv, &count, 50'000'000);
    CallExpression* c = call(fct(repeat), {fct(g)});

    // Another object running a computation of its own domain 1 at the same time.
    corvala_core other_core;
    GlobalEnvironment& other = *other_core.global_environment();
    UserFunction* other_g = domain_function(other, "voice");
    std::atomic<long> other_count{0};
    auto* other_repeat = new RepeatFunction(&other, &other_count, 20'000);
    auto* other_call =
        own(new CallExpression(&other_core, fct(other_repeat), {fct(other_g)}, line(1)));

    Value result, other_result;
    CpuDomainThread running(&genv, index, [&] { result = c->eval(); });
    CpuDomainThread other_running(&other, index, [&] { other_result = other_call->eval(); });
    while (count < 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    FunctionDefinition::set_cpu_interrupt_flag(&genv, index);
    // On a thread that runs no computation of the domain the raised flag throws nothing.
    EXPECT_EQ(eval(call(fct(g), {}))->get_int(), 0);
    running.join();
    other_running.join();
    EXPECT_FALSE(running.completed());
    EXPECT_TRUE(result->is<UndefValue>()); // nothing assigned
    EXPECT_LT(count.load(), 50'000'000);
    EXPECT_TRUE(other_running.completed());
    EXPECT_EQ(other_result->get_int(), 20'000);

    // A general stop clears the flags of the named domains, never flag 0.
    genv.set_cpu_flag(0, true);
    genv.kill_all_cpu();
    genv.force_cpu_reset();
    EXPECT_FALSE(genv.cpu_interrupted(index));
    EXPECT_TRUE(genv.cpu_interrupted(0));
    genv.set_cpu_flag(0, false);
}

TEST_F(DomainTest, DeepRecursionFitsTheStackOfAnEvaluatingThread) {
    // $f($x) = $f(@probe($x)): 1023 nested calls, each with a one-value pack, down to the
    // refused one; every level calls @probe on its way down, the deepest last (the calls
    // pending when one is refused are unwound, not run on).
    auto* probe = new ProbeFunction(&genv);
    std::list<Var*> ps{var("$x")};
    auto* f = new UserFunction(&genv, "$f", &ps, nullptr, nullptr, line(1), false);
    Var* x = var("$x");
    x->adjust_parameter(f, {"$x"}, {});
    f->body.reset(new CallExpression(
        &core, fct(f), {new CallExpression(&core, fct(probe), {x}, line(2))}, line(2)));
    CallExpression* top = call(fct(f), {i(7)});

    std::uintptr_t start = 0, lowest = 0;
    Value result;
    run_with_stack(cpu_domain_stack_size, [&] {
        char here;
        start = reinterpret_cast<std::uintptr_t>(&here);
        result = top->eval();
        lowest = ProbeFunction::lowest;
    });
    EXPECT_TRUE(result->is<UndefValue>());
    EXPECT_EQ(errors().front(), "Too much nested function calls: stack overflow (1024)");
    ASSERT_NE(lowest, 0u);
    const std::uintptr_t used = start - lowest;
    std::cout << "stack used by 1023 nested calls: " << used << " bytes" << std::endl;
    EXPECT_LT(used, cpu_domain_stack_size / 2);
}
