/*
 * Builds function bodies by hand as expression trees and checks what their evaluation gives, above
 * all how a return leaves the function around it. The fixture wraps a body in a one-parameter user
 * function and applies it to a pack of values, without a call expression. Logging nodes placed
 * after a return show whether evaluation really stopped there. A return is signalled through the
 * static UserFunction::return_pending, so several tests check that it is down again after an
 * application; left raised, it would carry over into later evaluations.
 */
#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Functions/FunctionBody.h"

using namespace ft;

namespace {

class BodyTest : public FunctionTest {
protected:
    BodyTest() { sum = new SumFunction(&genv); }
    // Addition as a real function call, so its operands are call arguments. The tests rely on this
    // to place a return inside an argument.
    Expression* add(Expression* a, Expression* b) {
        return new CallExpression(&core, fct(sum), {a, b}, line(1));
    }
    // A user function $name($x) with that body, registered in the environment.
    UserFunction* function(const char* name, Expression* body) {
        // The list is gone when this method returns, so the function must have taken what it needs
        // from it by the end of its constructor.
        std::list<Var*> ps{var("$x")};
        return new UserFunction(&genv, name, &ps, nullptr, body, line(1), true, nullptr, &core);
    }
    // Copies the values into a pack that lives for this one application.
    Value apply(const FunctionDefinition* f, std::vector<Value> args) {
        local_pack<> p(args.size());
        for (size_t k = 0; k < args.size(); ++k)
            (*p)[k] = args[k];
        return f->apply(*p);
    }
    const FunctionDefinition* sum;
};

} // namespace

TEST_F(BodyTest, ReturnLeavesTheFunctionFromALoop) {
    // $f($x) = { loop { return $x } during [3 #] ; 8 }
    auto* loop =
        new LoopExpression(new ReturnExpression(var("$x"), line(2)), nullptr, i(3), line(2));
    std::list<Expression*> seq{loop, i(8)};
    // The return runs in the first of three iterations. A result of 8 would mean that it ended the
    // loop but not the sequence around it.
    UserFunction* f = function("$f", new SeqExpression(&seq, line(2)));
    EXPECT_EQ(apply(f, {IntValue(7)})->get_int(), 7);
    // A return with no application around yields its value.
    ReturnExpression* top = own(new ReturnExpression(i(4), line(3)));
    EXPECT_EQ(eval(top)->get_int(), 4);
}

TEST_F(BodyTest, WithBindingsSeeTheEarlierOnes) {
    // with $a := 1 and $b := $a + 1 in $b
    std::vector<std::pair<Var*, Expression*>> b{{var("$a"), i(1)},
                                                {var("$b"), add(var("$a"), i(1))}};
    // The bindings are evaluated in order: $a becomes 1, then $b becomes 1 + 1, which the body
    // returns.
    WithExpression* w = own(new WithExpression(&core, &b, var("$b"), line(1)));
    EXPECT_EQ(eval(w)->get_int(), 2);
}

TEST_F(BodyTest, LambdaCapturesByValue) {
    // $outer($x) = \$y.($x + $y)
    std::list<Var*> ps{var("$y")};
    auto* lambda = new LambdaExpression(&core, &ps, add(var("$x"), var("$y")), line(1));
    UserFunction* outer = function("$outer", lambda);
    // The application of $outer is over when the lambda is applied, so $x must have been copied
    // into it: 1 + 2 gives 3.
    Value p = apply(outer, {IntValue(1)});
    ASSERT_TRUE(p->is<PafValue>());
    EXPECT_EQ(apply(p->get_fct(), {IntValue(2)})->get_int(), 3);
    std::list<Var*> none;
    auto* closed = own(new LambdaExpression(&core, &none, i(5), line(1)));
    // Without parameters and captured variables the lambda evaluates to a plain function value,
    // not to a partial application.
    EXPECT_TRUE(eval(closed)->is<FctValue>());
}

TEST_F(BodyTest, LoopsIfAndSwitch) {
    auto log = std::make_shared<std::string>();
    std::vector<SwitchExpression::case_t> two_cases{{i(1), i(10)}, {i(2), i(20)}};
    // A float duration is truncated, so 2.9 gives two runs. The end condition is tested before the
    // body, hence an empty log when it is true from the start. The switch finds the integer label
    // 2 for the float 2.0.
    struct Case {
        Expression* e;
        std::string log, value;
    } cases[] = {
        {new LoopExpression(new LoggingNode(log, "b"), nullptr, new FloatValue(2.9), line(1)), "bb",
         "<undef>"},
        {new LoopExpression(new LoggingNode(log, "b"), new BoolValue(true), nullptr, line(1)), "",
         "<undef>"},
        {new IfExpression(new BoolValue(false), i(1), nullptr, false, line(1)), "", "<undef>"},
        {new IfExpression(new BoolValue(false), i(1), i(2), true, line(1)), "", "2"},
        {new SwitchExpression(&core, new FloatValue(2.0), &two_cases, line(1)), "", "20"},
    };
    for (Case& c : cases) {
        log->clear();
        own(c.e);
        Value v = eval(c.e);
        EXPECT_EQ(*log, c.log);
        EXPECT_EQ(v->ARoot::show(), c.value);
    }
    // A duration that is not a number is reported at evaluation, and the test reads the latest
    // error.
    own(new LoopExpression(nullptr, nullptr, string_value("x")->clone(), line(1)))->eval();
    EXPECT_EQ(errors().back(), "Loop in function: during is not a number, got String");
}

TEST_F(BodyTest, ReturnLeavesItsFunctionFromEveryPosition) {
    auto log = std::make_shared<std::string>();
    // A mark adds its name to the log and evaluates to 0, so a body that runs to its last mark
    // returns 0.
    auto mark = [&](const char* n) { return new LoggingNode(log, n); };
    auto seq = [](std::list<Expression*> l) { return new SeqExpression(&l, line(2)); };
    auto ret = [](Expression* e) { return new ReturnExpression(e, line(2)); };
    auto when = [&](bool c, Expression* then_branch) {
        return new IfExpression(new BoolValue(c), then_branch, nullptr, false, line(2));
    };
    // The argument 7 selects this case. "s" comes before the return and must be logged, "x" comes
    // after it and must not.
    std::vector<SwitchExpression::case_t> cases{{i(7), seq({mark("s"), ret(i(70)), mark("x")})}};
    std::list<Var*> locals{new Var(&core, "$l", line(2), i(3))};
    std::list<Var*> lambda_params{var("$y")};
    // In each row the marks after the return must stay out of the log. The return inside an
    // argument gives 5 and the addition is dropped, not turned into 6. The lambda row is the
    // exception: its return leaves the lambda only, so the outer sequence goes on to "c".
    struct Case {
        const char* what;
        Expression* body; // of $f($x), applied to 7
        std::string log;
        long value;
    } table[] = {
        {"sequence", seq({mark("a"), when(true, ret(i(1))), mark("b")}), "a", 1},
        {"loop",
         seq({new LoopExpression(seq({mark("l"), when(true, ret(var("$x"))), mark("b")}),
                                 new BoolValue(false), nullptr, line(2)),
              mark("c")}),
         "l", 7},
        {"switch", seq({new SwitchExpression(&core, var("$x"), &cases, line(2)), mark("c")}), "s",
         70},
        {"scoped block",
         seq({new ScopedExpression(&core, &locals, seq({ret(var("$l")), mark("b")}), line(2)),
              mark("c")}),
         "", 3},
        {"call argument", seq({add(i(1), ret(i(5))), mark("c")}), "", 5},
        {"lambda",
         seq({new CallExpression(&core,
                                 new LambdaExpression(&core, &lambda_params,
                                                      seq({ret(var("$y")), mark("b")}), line(2)),
                                 {i(4)}, line(2)),
              mark("c")}),
         "c", 0},
    };
    for (Case& c : table) {
        SCOPED_TRACE(c.what);
        log->clear();
        UserFunction* f = function(c.what, c.body);
        Value v = apply(f, {IntValue(7)});
        EXPECT_EQ(*log, c.log);
        // A log ending in "c" means the outer sequence reached its end, so the result is the value
        // of that mark and the value column is not used.
        if (c.log.ends_with("c"))
            EXPECT_EQ(v->get_int(), 0); // the last mark's value
        else
            EXPECT_EQ(v->get_int(), c.value);
        EXPECT_FALSE(UserFunction::return_pending);
    }
}

TEST_F(BodyTest, EarlyReturnsOfNestedApplicationsStayApart) {
    // $fibr($x) = { if ($x < 2) { return $x } ; return $fibr($x - 1) + $fibr($x - 2) }
    ForwardFunction self(&genv, "$fibr", UniqueIdentifier(), line(1));
    // The recursive calls go through the forward declaration, since the function itself is created
    // further down under the same name.
    auto rec = [&](long d) {
        return new CallExpression(&core, fct(&self),
                                  {new BinaryExpression(line(3), BINOP_MINUS, var("$x"), i(d))},
                                  line(3));
    };
    // Both paths end in a return, and the second one evaluates two inner applications that return
    // while its own sum is still pending. If an inner return were taken for the outer one, the sum
    // would be abandoned; for 10 the result must be 55.
    std::list<Expression*> body{
        new IfExpression(new BinaryExpression(line(2), BINOP_LT, var("$x"), i(2)),
                         new ReturnExpression(var("$x"), line(2)), nullptr, false, line(2)),
        new ReturnExpression(add(rec(1), rec(2)), line(3))};
    UserFunction* f = function("$fibr", new SeqExpression(&body, line(2)));
    for (auto [n, expected] : {std::pair{0L, 0L}, {1L, 1L}, {10L, 55L}, {15L, 610L}})
        EXPECT_EQ(apply(f, {IntValue(n)})->get_int(), expected) << n;
    EXPECT_FALSE(UserFunction::return_pending);
}

TEST_F(BodyTest, CopiesOfABlockLeaveTheFunctionThatRunsThem) {
    // The copy of a block shares its body; once in an argument, its return must still
    // leave the function around the call, not hand a value to the call.
    auto log = std::make_shared<std::string>();
    std::list<Var*> locals{new Var(&core, "$l", line(2), i(3))};
    std::list<Expression*> inner{new ReturnExpression(var("$l"), line(2)),
                                 new LoggingNode(log, "b")};
    auto* block = new ScopedExpression(&core, &locals, new SeqExpression(&inner, line(2)), line(2));
    std::list<Expression*> in_a{block, new LoggingNode(log, "a")};
    UserFunction* a = function("$a", new SeqExpression(&in_a, line(2)));
    // Here the copied block is the second operand of 1 + block. Its return must leave $b with 3;
    // if the value went to the addition the result would be 4 and "c" would be logged.
    std::list<Expression*> in_b{add(i(1), block->clone()), new LoggingNode(log, "c")};
    UserFunction* b = function("$b", new SeqExpression(&in_b, line(2)));
    // Running $a again after $b checks that evaluating the copy leaves no trace in the shared body
    // that would change how the first block returns.
    for (const FunctionDefinition* f : {a, b, a}) {
        log->clear();
        EXPECT_EQ(apply(f, {IntValue(0)})->get_int(), 3) << f->name();
        EXPECT_EQ(*log, "") << f->name();
        EXPECT_FALSE(UserFunction::return_pending);
    }
}
