#include "Exp/Functions/FunctionTestSupport.h"

#include "Exp/Functions/FunctionBody.h"

using namespace ft;

namespace {

class BodyTest : public FunctionTest {
protected:
    BodyTest() { sum = new SumFunction(&genv); }
    Expression* add(Expression* a, Expression* b) {
        return new CallExpression(&core, fct(sum), {a, b}, line(1));
    }
    // A user function $name($x) with that body, registered in the environment.
    UserFunction* function(const char* name, Expression* body) {
        std::list<Var*> ps{var("$x")};
        return new UserFunction(&genv, name, &ps, nullptr, body, line(1), true, nullptr, &core);
    }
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
    WithExpression* w = own(new WithExpression(&core, &b, var("$b"), line(1)));
    EXPECT_EQ(eval(w)->get_int(), 2);
}

TEST_F(BodyTest, LambdaCapturesByValue) {
    // $outer($x) = \$y.($x + $y)
    std::list<Var*> ps{var("$y")};
    auto* lambda = new LambdaExpression(&core, &ps, add(var("$x"), var("$y")), line(1));
    UserFunction* outer = function("$outer", lambda);
    Value p = apply(outer, {IntValue(1)});
    ASSERT_TRUE(p->is<PafValue>());
    EXPECT_EQ(apply(p->get_fct(), {IntValue(2)})->get_int(), 3);
    std::list<Var*> none;
    auto* closed = own(new LambdaExpression(&core, &none, i(5), line(1)));
    EXPECT_TRUE(eval(closed)->is<FctValue>());
}

TEST_F(BodyTest, LoopsIfAndSwitch) {
    auto log = std::make_shared<std::string>();
    std::vector<SwitchExpression::case_t> two_cases{{i(1), i(10)}, {i(2), i(20)}};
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
    own(new LoopExpression(nullptr, nullptr, string_value("x")->clone(), line(1)))->eval();
    EXPECT_EQ(errors().back(), "Loop in function: during is not a number, got String");
}
