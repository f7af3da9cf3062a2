// The stack guard: deep evaluation stops with the nested-call report, whatever the shape
// of the expressions around the recursive call and whatever the thread's stack.
#include "Exp/Functions/FunctionTestSupport.h"
#include "Exp/SmallStack.h"

#include "Base/ExecutionState.h"
#include "Base/ThreadStart.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Functions/CpuDomain.h"
#include "Support/Reports.h"

#include <pthread.h>

using namespace ft;

namespace {

class StackGuardTest : public FunctionTest {
protected:
    // $f($x) = 1 + (1 + ( ... + $f($x))), `depth` additions around the recursive call.
    CallExpression* nested_recursion(int depth) {
        std::list<Var*> ps{var("$x")};
        auto* f = new UserFunction(&genv, "$f", &ps, nullptr, nullptr, line(1), false);
        Var* x = var("$x");
        x->adjust_parameter(f, {"$x"}, {});
        Expression* body = new CallExpression(&core, fct(f), {x}, line(2));
        for (int k = 0; k < depth; ++k)
            body = new BinaryExpression(line(2), BINOP_PLUS, i(1), body);
        f->body.reset(body);
        return call(fct(f), {i(7)});
    }
};

const char* const overflow_report = "Too much nested function calls: stack overflow";

} // namespace

// Each frame the guard refuses leaves a report per enclosing operator on its way up, so the
// stacks are small: a thread's own (real bounds and reserve), or the calling thread's
// measured stack with only a part of it left to the evaluation.
TEST_F(StackGuardTest, ExpressionsAroundARecursiveCallEndInTheNestedCallReport) {
    struct Case {
        int depth;
        bool own_thread;
    } cases[] = {{60, true}, {400, true}, {400, false}};
    for (const Case& c : cases) {
        capture.clear();
        CallExpression* top = nested_recursion(c.depth);
        Value result;
        if (c.own_thread) {
            small_stack::run(small_stack::test_stack_size, [&] { result = top->eval(); });
        } else {
            small_stack::Budget budget(small_stack::test_stack_size);
            result = top->eval();
        }
        EXPECT_TRUE(result->is<UndefValue>()) << c.depth;
        ASSERT_FALSE(errors().empty()) << c.depth;
        EXPECT_EQ(errors().front().rfind(overflow_report, 0), 0u) << errors().front();
    }
}

TEST(StackBounds, EveryStartedThreadHasTheStackItAskedForAndAGuard) {
    struct Case {
        std::size_t asked;
        std::size_t at_least;
    } cases[] = {{0, evaluation_stack_size},
                 {minimum_evaluation_stack_size, minimum_evaluation_stack_size}};
    for (const Case& c : cases) {
        std::size_t size = 0, headroom = 0;
        pthread_t t;
        ASSERT_TRUE(start_joinable_thread(t, "test", c.asked, [&] {
            size = current_thread_stack_size();
            headroom = stack_headroom();
        }));
        pthread_join(t, nullptr);
        EXPECT_GE(size, c.at_least);
        EXPECT_GT(headroom, c.at_least / 2);
        EXPECT_LT(headroom, size);
    }
}

TEST(StackBounds, AStackTheSystemRefusesIsReportedAndNoThreadStarts) {
    host_console::Capture capture;
    pthread_t t;
    bool ran = false;
    EXPECT_FALSE(start_joinable_thread(t, "oversized", std::size_t(1) << 62, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    auto lines = reports::errors(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Cannot start the oversized thread", 0), 0u) << lines[0];
}
