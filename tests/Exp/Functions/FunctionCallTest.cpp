/*
 * These tests build function definitions in the fixture's environment, wrap them in call
 * expressions and compare the values and captured error messages. A call goes from its argument
 * list, with or without labels, through building or optimisation to evaluation, and a mistake may
 * surface at any of these stages. The error flag and the nesting count live in a per-thread
 * ExecutionState, outside the fixture. A test that changes them without a call to restore them
 * must reset them before it ends.
 */
#include "Base/ExecutionState.h"
#include "Exp/Functions/FunctionTestSupport.h"

#include <thread>

using namespace ft;

namespace {

class CallTest : public FunctionTest {
protected:
    // Both definitions add up Ints. The first keeps the default arity of -1 and takes any number
    // of arguments, while "@pair" insists on two, which gives the tests something to violate.
    CallTest() {
        sum = new SumFunction(&genv);
        pair = new SumFunction(&genv, "@pair", 2);
    }
    const FunctionDefinition* sum;
    const FunctionDefinition* pair;
};

} // namespace

TEST_F(CallTest, BuiltInsRegisterAndLeaveTheirTable) {
    EXPECT_EQ(genv.get_function("@sum"), sum);
    EXPECT_EQ(sum->domain_index(), 0);
    // The replacement has to come before the delete below: only then can the test show that a
    // dying definition leaves an entry alone when it now belongs to another object.
    auto* newer = new SumFunction(&genv); // same name: replaces the entry
    EXPECT_EQ(genv.get_function("@sum"), newer);
    // The fixture's pointer dangles from here on, so nothing further down may use it.
    delete sum; // the older one no longer touches the table
    EXPECT_EQ(genv.get_function("@sum"), newer);
    delete newer;
    EXPECT_EQ(genv.get_function("@sum"), nullptr);
}

TEST_F(CallTest, TooManyArgumentsIsABadApplication) {
    CallExpression* c = call(fct(pair), {i(1), i(2), i(3)}, line(7));
    EXPECT_TRUE(eval(c)->is<UndefValue>());
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "@pair: bad argument numbers: 2 expected, 3 provided",
                            "bad application at line 7, characters 1-10  file score.txt"}));
    // The failed call has lowered the flag again after adding its own location, so the next call
    // starts afresh.
    EXPECT_FALSE(ExecutionState::current().application_in_error);
    EXPECT_EQ(eval(call(fct(sum), {i(1), i(2), i(3)}))->get_int(), 6); // variadic
}

TEST_F(CallTest, BadArgumentTypeMessages) {
    IntValue one(1);
    Value s = string_value("x");
    // The overload taking a tag counts positions from 0 and the template one from 1: 0 here and 1
    // two lines down both print "argument 1". A match returns false and adds no message.
    EXPECT_FALSE(sum->bad_arg_type(IntName::tag, one, 0));
    EXPECT_TRUE(sum->bad_arg_type(IntName::tag, s, 0, "(extra)"));
    EXPECT_TRUE(sum->bad_arg_type<IntValue>(s, 1));
    // Any type with a static test() can serve as the check; the name to print is then passed by
    // the caller.
    struct IsNumber {
        static bool test(const TaggedValue& v) { return v.is_numeric(); }
    };
    EXPECT_TRUE(sum->bad_arg_type<IsNumber>(s, 2, "number"));
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "@sum: bad argument 1: expect Int got String (extra)",
                            "@sum: bad argument 1: expect Int got String ",
                            "@sum: bad argument 2: String is not the expected type number"}));
    // These checks ran outside any call expression, so the test lowers the flag itself.
    ExecutionState::current().application_in_error = false;
}

TEST_F(CallTest, ArgumentsAreEvaluatedLastFirstUpToThree) {
    auto log = std::make_shared<std::string>();
    // All nodes share one log, so the string records the order of evaluation across arguments.
    // Each yields 0, an Int, which @sum accepts.
    auto n = [&](const char* name) { return new LoggingNode(log, name); };
    eval(call(fct(sum), {n("a"), n("b")}));
    EXPECT_EQ(*log, "ba");
    log->clear();
    eval(call(fct(sum), {n("a"), n("b"), n("c"), n("d")}));
    EXPECT_EQ(*log, "abcd");
}

TEST_F(CallTest, UnlabeledAfterLabeledIsASyntaxError) {
    std::string y = "y";
    Expression* e = own(CallExpression::make(
        &core, fct(sum), {{nullptr, i(1)}, {&y, i(2)}, {nullptr, i(3)}}, line(2)));
    // The faulty call is replaced by an undefined value when it is built, so there is no call left
    // to evaluate.
    EXPECT_TRUE(e->is_value() && e->is_value()->is<UndefValue>());
    EXPECT_EQ(core.syntax_errors(), 1);
    EXPECT_EQ(errors().front(), "Bad function call: all unlabeled parameters must appear at the "
                                "begining of the parameter list (error at position 3)");
}

TEST_F(CallTest, EndlessRecursionIsRefusedAtTheLimit) {
    // $f() = $f(): a user function calling itself through a plain call.
    auto* f = new UserFunction(&genv, "$f", nullptr, nullptr, nullptr, line(1), false);
    // The body refers to the function itself, so it can only be attached once the function exists.
    f->body.reset(new CallExpression(&core, fct(f), {}, line(3)));
    Value v = f->apply(*local_pack<>(0));
    EXPECT_TRUE(v->is<UndefValue>());
    // Every level that was entered has also been left, even though the recursion was cut short.
    EXPECT_EQ(ExecutionState::current().nb_calls, 0);
    std::vector<std::string> e = errors();
    // Asserted, since the lines below index the vector. Messages after the fourth are not checked.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[0], "Too much nested function calls: stack overflow (1024)");
    EXPECT_EQ(e[1], "Terminate function $f");
    EXPECT_EQ(e[2], "called at line 3, characters 1-10  file score.txt");
    EXPECT_EQ(e[3], "Computation aborted");
}

TEST_F(CallTest, LabeledCalls) {
    // Each label maps to a position counted from 0 and an optional default. Only z has one, so the
    // first case, 1 and y = 2, is completed with 9.
    ListFunction* g = new ListFunction(
        &genv, "@g", 3,
        {{"x", {0, nullptr}}, {"y", {1, nullptr}}, {"z", {2, own(new IntValue(9))}}});
    std::string x = "x", y = "y", z = "z", w = "w";
    struct Case {
        CallExpression::arg_list_t args;
        std::string result; // printed value, or the first error
    } cases[] = {
        {{{nullptr, i(1)}, {&y, i(2)}}, "TAB[1, 2, 9]"},
        {{{&z, i(3)}, {&y, i(2)}, {&x, i(1)}}, "TAB[1, 2, 3]"},
        {{{&w, i(1)}}, "Bad function call: unknow parameter name w in @g(w = 1)"},
        {{{nullptr, i(1)}, {&x, i(2)}},
         "Bad function call: named argument x (position 0) redefines an unamed parameter in "
         "@g(1, x = 2)"},
        {{{&y, i(1)}, {&y, i(2)}},
         "Bad function call: named argument y (position 1) already defined in @g(y = 1, y = 2)"},
    };
    for (Case& c : cases) {
        // Messages pile up across cases, and the first one decides what is compared below.
        capture.clear();
        Expression* e = own(CallExpression::make(&core, fct(g), c.args, line(4)));
        Value v = e->eval();
        std::string got = errors().empty() ? v->ARoot::show() : errors().front();
        EXPECT_EQ(got, c.result);
    }
    // A parameter left without argument nor default: the partial application.
    Expression* e = own(CallExpression::make(&core, fct(g), {{&z, i(3)}}, line(4)));
    // x and y have neither argument nor default, so the result is a function still waiting for
    // them, which prints only what was given.
    Value p = e->eval();
    ASSERT_TRUE(p->is<PafValue>());
    EXPECT_EQ(p->ARoot::show(), "@g(z = 3)");
}

TEST_F(CallTest, ScoreTimeEvaluation) {
    auto [v1, x1] = call(fct(sum), {i(1), i(2)})->eval_in_score();
    EXPECT_EQ(v1, VARIABILITY_CONSTANT);
    EXPECT_EQ(x1->get_int(), 3);
    // A variable among the arguments makes the whole call dynamic, so its value is not checked.
    auto [v2, x2] = call(fct(sum), {i(1), own(var("$x"))->clone()})->eval_in_score();
    EXPECT_EQ(v2, VARIABILITY_DYNAMIC);
}

TEST_F(CallTest, OptimisationBindsKnownFunctionsInPlace) {
    std::list<Var*> p1{var("$a"), var("$b")}, p2{var("$a"), var("$b")};
    std::list<Expression*> d2{i(5)};
    auto* f = new UserFunction(&genv, "$two", &p1, nullptr, var("$a"), line(1), false);
    auto* d = new UserFunction(&genv, "$dflt", &p2, &d2, var("$b"), line(1), false);
    CallExpression* two = call(fct(f), {i(1), i(2)});
    CallExpression* one = call(fct(f), {i(1)});
    CallExpression* with_default = call(fct(d), {i(1), i(2)});
    CallExpression* by_var = call(own(var("$h"))->clone(), {i(1), i(2)});
    CallExpression* builtin = call(fct(pair), {i(1), i(2)});
    // The pass works on calls that already exist in this core, so all five are built first. Only a
    // complete call to a user function without defaults is bound: one lacks an argument,
    // with_default is complete but its function declares a default, and by_var names its function
    // through a variable.
    CallExpression::optimize_function_call(&core);
    EXPECT_EQ(two->optimized_user_function(), f);
    EXPECT_EQ(one->optimized_user_function(), nullptr);
    EXPECT_EQ(with_default->optimized_user_function(), nullptr);
    EXPECT_EQ(by_var->optimized_function(), nullptr);
    EXPECT_EQ(builtin->optimized_function(), pair);
    EXPECT_EQ(eval(two)->get_int(), 1);
    EXPECT_EQ(eval(builtin)->get_int(), 3);
    EXPECT_EQ(text(*two), "$two(1, 2)");
}

TEST_F(CallTest, MaskedApplicationWithAndWithoutDefaults) {
    // Without defaults: always a partial application.
    local_pack<> pack(2);
    (*pack)[0] = IntValue(1);
    // Bit 0 stands for position 0, so the value 1 says that only the first argument is present.
    arg_mask_t given(1);
    Value p = pair->apply(*pack, given);
    EXPECT_TRUE(p->is<PafValue>());
    // With defaults for the missing positions: the result, defaults in position order.
    auto log = std::make_shared<std::string>();
    ListFunction* g = new ListFunction(&genv, "@h", 3,
                                       {{"a", {0, nullptr}},
                                        {"b", {1, own(new LoggingNode(log, "b", 2))}},
                                        {"c", {2, own(new LoggingNode(log, "c", 3))}}});
    local_pack<> p3(3);
    (*p3)[0] = IntValue(1);
    // The cast is needed because ListFunction declares its own one-argument apply, which hides the
    // inherited overload taking a mask.
    Value r = static_cast<const FunctionDefinition*>(g)->apply(*p3, arg_mask_t(1));
    EXPECT_EQ(r->ARoot::show(), "TAB[1, 2, 3]");
    EXPECT_EQ(*log, "bc");
}

TEST_F(CallTest, PredefinedLabelChecks) {
    // Positions start at 0, so with arity 2 the index 2 is one too far. The label is dropped and
    // looking it up gives -1.
    auto* bad = new ListFunction(&genv, "@bad", 2, {{"k", {2, nullptr}}});
    EXPECT_EQ(bad->argpos(unique_id("k")), -1);
    auto* gap = new ListFunction(
        &genv, "@gap", 3,
        {{"a", {0, own(new IntValue(0))}}, {"b", {1, nullptr}}, {"c", {2, own(new IntValue(2))}}});
    // Defaults sit at positions 0 and 2, yet the count is 3, so it does not prove that each
    // position has one: the middle one is null.
    EXPECT_EQ(gap->nb_defaults(), 3);
    EXPECT_EQ(gap->default_val(1), nullptr);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Predefined function @bad: index 2 of labeled argument k is out of bound [1, 2]",
                  "Predefined function @gap: default values are not contiguously defined from "
                  "position 0: position 1 has no default value"}));
}

TEST_F(CallTest, PerThreadCallStateIsIndependent) {
    // A raised flag or a deep count on one thread is not seen on another.
    ExecutionState::current().application_in_error = true;
    // One below the limit of 1024 that the recursion test meets.
    ExecutionState::current().nb_calls = 1023;
    // Both start with values the test would reject, so it cannot pass unless the thread really
    // writes them.
    long other_count = -1;
    bool other_flag = true;
    std::thread t([&] {
        other_count = ExecutionState::current().nb_calls;
        other_flag = ExecutionState::current().application_in_error;
    });
    t.join();
    ExecutionState::current().nb_calls = 0;
    ExecutionState::current().application_in_error = false;
    EXPECT_EQ(other_count, 0);
    EXPECT_FALSE(other_flag);
}
