// Several objects evaluating on several threads each: every thread works for one object
// through its execution state, and reports count and show for that object alone.
#include "Exp/Functions/FunctionTestSupport.h"

#include "Base/ThreadStart.h"
#include "Exp/Functions/CpuDomain.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "Support/Reports.h"

#include <thread>

using namespace ft;

namespace {

// A core shown on a console of its own (the host binding gives each object one).
struct ShownCore : corvala_core {
    explicit ShownCore(int n)
        : shown(reinterpret_cast<t_object*>(static_cast<uintptr_t>(n * 16))) {}
    t_object* report_host_object() const override { return shown; }
    t_object* shown;
};

// "@fail": reports an error naming its argument, answers it.
struct FailFunction : PredefinedFunction {
    explicit FailFunction(GlobalEnvironment* env) : PredefinedFunction(env, "@fail", 1) {}
    Value apply(_param_t& args) const override {
        CORVALA_ERROR("failed on %ld", args[0]->get_int());
        return args[0];
    }
};

// $g($x) = @fail($x) in the core's environment, and a call $g(k) to it.
struct Program {
    explicit Program(ShownCore& core) : core(core) {
        GlobalEnvironment* env = core.global_environment();
        auto* fail = new FailFunction(env);
        std::list<Var*> ps{new Var(&core, "$x", noloc)};
        g = new UserFunction(env, "$g", &ps, nullptr, nullptr, noloc, false);
        Var* x = new Var(&core, "$x", noloc);
        x->adjust_parameter(g, {"$x"}, {});
        g->body.reset(new CallExpression(&core, new FctValue(fail), {x}, noloc));
    }
    Value call(long k) const {
        std::unique_ptr<CallExpression> c(
            new CallExpression(&core, new FctValue(g), {new IntValue(k)}, noloc));
        return c->eval();
    }
    ShownCore& core;
    UserFunction* g;
};

long lines_of(const host_console::Capture& capture, t_object* o) {
    long n = 0;
    for (const auto& l : capture.lines())
        if (l.object == o && l.kind == host_console::LineKind::error) ++n;
    return n;
}

class ExecutionScopeTest : public ::testing::Test {
protected:
    ExecutionScopeTest() { host_console::set_echo(false); }
    ~ExecutionScopeTest() override { host_console::set_echo(true); }
    host_console::Capture capture;
};

} // namespace

TEST_F(ExecutionScopeTest, TwoObjectsEvaluatingOnFourThreadsEachKeepTheirOwnCounts) {
    ShownCore a(1), b(2);
    Program pa(a), pb(b);
    constexpr int per_thread = 50;
    std::atomic<long> wrong{0};
    std::vector<pthread_t> threads;
    for (const Program* p : {&pa, &pb})
        for (int t = 0; t < 4; ++t) {
            pthread_t th;
            ASSERT_TRUE(start_joinable_thread(th, "evaluation", 0, [p, t, &wrong] {
                ExecutionScope scope(&p->core);
                for (long k = 0; k < per_thread; ++k)
                    if (p->call(t * 1000 + k)->get_int() != t * 1000 + k) ++wrong;
            }));
            threads.push_back(th);
        }
    for (pthread_t th : threads)
        pthread_join(th, nullptr);
    EXPECT_EQ(wrong.load(), 0);
    for (ShownCore* c : {&a, &b}) {
        EXPECT_EQ(c->error_counter.load(), 4 * per_thread);
        EXPECT_EQ(lines_of(capture, c->shown), 4 * per_thread);
    }
    EXPECT_EQ(get_global_error_counter(), 0);
}

TEST_F(ExecutionScopeTest, ACpuDomainComputationReportsForTheObjectThatStartedIt) {
    ShownCore a(3), b(4);
    Program pa(a), pb(b);
    Value result;
    {
        // Started from a thread at the top level of `a`, or from no object at all: either
        // way the computation works for the object of its environment.
        ExecutionScope scope(&a);
        CpuDomainThread computing(a.global_environment(), 0, [&] { result = pa.call(7); });
        computing.join();
        EXPECT_TRUE(computing.completed());
    }
    CpuDomainThread other(b.global_environment(), 0, [&] { pb.call(8); });
    other.join();
    EXPECT_EQ(result->get_int(), 7);
    EXPECT_EQ(a.error_counter.load(), 1);
    EXPECT_EQ(b.error_counter.load(), 1);
    EXPECT_EQ(lines_of(capture, a.shown), 1);
    EXPECT_EQ(lines_of(capture, b.shown), 1);
    EXPECT_EQ(reports::errors(capture), (std::vector<std::string>{"failed on 7", "failed on 8"}));
}

TEST_F(ExecutionScopeTest, ScopesNestAndPutBackWhatWasThere) {
    ShownCore a(5), b(6);
    auto exe = SharedObject<CorvTimer>::make(&a);
    {
        ExecutionScope outer(&a, exe.get());
        EXPECT_EQ(a.current_exe_uid(), exe->uid());
        EXPECT_EQ(&a.current_envs(), &exe->envs);
        {
            ExecutionScope inner(&b);
            EXPECT_EQ(a.current_exe_uid(), 0u);
            EXPECT_EQ(b.current_exe_uid(), 0u);
            EXPECT_EQ(current_report_context(), &b);
        }
        EXPECT_EQ(a.current_exe(), exe);
        EXPECT_EQ(current_report_context(), &a);
        std::thread other([&] { EXPECT_EQ(a.current_exe_uid(), 0u); });
        other.join();
    }
    EXPECT_EQ(current_report_context(), nullptr);
}
