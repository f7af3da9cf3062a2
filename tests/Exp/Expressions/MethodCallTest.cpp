// Method calls: dispatch to the method of the receiver's definition under the
// receiver's context, fallback to the "@" function, and the errors of each case.
#include "Exp/Functions/ProcTestSupport.h"

#include "Exp/Expressions/MethodCall.h"
#include "RunTime/Execution/exec.h"

using namespace ft;
using pt::TestProc;

namespace {

// Answers [the current instance's number, its arguments...].
struct Probe : PredefinedFunction {
    // Leaves `core` a plain pointer that `apply` reads at call time, so the probe reports the
    // context in force during the call and not the one at construction.
    Probe(GlobalEnvironment* env, const std::string& name, int arity, corvala_core* c)
        : PredefinedFunction(env, name, arity, false), core(c) {}
    corvala_core* core;
    Value apply(_param_t& args) const override {
        auto t = std::make_shared<data_tab_t>();
        // Taken first, so element 0 of the answer tells whose context the body ran under. It is 0
        // when no instance is current, as the fallback tests expect.
        t->push_back(IntValue(static_cast<long>(core->current_exe_uid())));
        for (size_t i = 0; i < args.size(); ++i)
            t->push_back(args[i]);
        return TabValue(t);
    }
};

class MethodCallTest : public FunctionTest {
protected:
    // Runs after all members are built, so registering the address of `method` here is valid
    // although `proc` is declared before it. The definition is then applied once, and the number
    // of the resulting instance is kept as the receiver for the tests.
    MethodCallTest() : proc(&genv, "obj::o", 0, {}, true) {
        proc.register_method("m", &method);
        // An argument pack of size zero, because `obj::o` is declared with no parameters.
        local_pack<1> none(0);
        exe = ProcValue(proc_t{&genv, unique_id("obj::o")}).apply(*none);
        uid = exe->as<ExeValue>()->val;
    }
    // Builds the node and evaluates it at once. The receiver is inserted as argument 0, so
    // `call("m", r, {i(1)})` gives the method two arguments, which is the arity the probes
    // declare. Clearing the capture first makes `errors()` describe this call alone.
    Value call(const std::string& name, Expression* receiver, std::vector<Expression*> args = {},
               const MethodCall::labeled_list_t& labeled = {}) {
        args.insert(args.begin(), receiver);
        capture.clear();
        return own(new MethodCall(&core, name, std::move(args), labeled, line(3)))->eval();
    }
    Value tab(std::vector<Value> v) { return TabValue(std::make_shared<data_tab_t>(v)); }

    TestProc proc;
    // Built with a null environment, unlike the "@g" probe below, so "m" is reached through the
    // registration in `proc`. The arity of 2 counts the receiver.
    Probe method{nullptr, "m", 2, &core};
    Value exe;
    unsigned long uid = 0;
};

// Element 0 of the answer is `uid`, which shows the switch took place during the call. The number
// read after it is 0 again, which shows the switch was undone.
TEST_F(MethodCallTest, MethodRunsInTheReceiverContext) {
    Value r = call("m", new ExeValue(uid), {i(1)});
    EXPECT_EQ(r, tab({IntValue(static_cast<long>(uid)), ExeValue(uid), IntValue(1)}));
    EXPECT_EQ(core.current_exe_uid(), 0u);
    EXPECT_TRUE(errors().empty());
}

// Element 0 stays 0 in all four calls, even when the receiver is a live instance: a function gets
// the receiver as an ordinary first argument. The name works with or without its "@".
TEST_F(MethodCallTest, FunctionFallbackWithoutContextSwitch) {
    Probe g(&genv, "@g", 2, &core);
    EXPECT_EQ(call("g", new ExeValue(uid), {i(1)}), tab({IntValue(0), ExeValue(uid), IntValue(1)}));
    EXPECT_EQ(call("g", new IntValue(3), {i(1)}), tab({IntValue(0), IntValue(3), IntValue(1)}));
    // No live instance has this number, yet nothing is reported: the receiver's state matters only
    // once no function of that name is found.
    EXPECT_EQ(call("g", new ExeValue(987654321ul), {i(1)}),
              tab({IntValue(0), ExeValue(987654321ul), IntValue(1)}));
    EXPECT_EQ(call("@g", new ExeValue(uid), {i(1)}),
              tab({IntValue(0), ExeValue(uid), IntValue(1)}));
    EXPECT_TRUE(errors().empty());
}

// Each row calls with the receiver alone and expects an undefined value and exactly two reports.
// The first is compared whole, the second only searched for a fragment.
TEST_F(MethodCallTest, ErrorsReportAndYieldUndef) {
    // A live object with a number of its own that is neither a proc nor an obj, which separates
    // this case from the vanished one. It has to outlive the loop for its number to stay valid.
    SharedPtr<CorvTimer> bare(new CorvTimer(&core));
    // The report quotes the number given to the name, so it is computed here and not written into
    // the expected text.
    const std::string zz = std::to_string(unique_id("zz").number());
    const struct {
        std::string name;
        Value receiver;
        std::vector<std::string> errors;
    } rows[] = {
        {"@nope", ExeValue(uid), {"Unknown function @nope", "bad infix function call"}},
        {"zz",
         ExeValue(uid),
         {"Bad method call: unknown method zz (" + zz +
              ") in proc 'obj::o' and no function named 'zz'",
          "bad method call"}},
        {"zz",
         ExeValue(bare->uid()),
         {"Bad function/method call: first argument does not refer a proc nor an obj and no "
          "function named 'zz'",
          "bad method call"}},
        {"zz",
         ExeValue(987654321ul),
         {"Incorrect function/method call: vanished exe and no function named 'zz'",
          "bad argument in method call"}},
        {"zz",
         IntValue(3),
         {"Incorrect function/method call: first argument is a Int and not an exe (running proc "
          "or obj) and no function named 'zz'",
          "bad method call"}},
    };
    for (const auto& r : rows) {
        // The call takes a node of its own, so the value in the table is cloned and not handed
        // over.
        Value v = call(r.name, r.receiver->clone());
        EXPECT_TRUE(v->is<UndefValue>()) << r.errors[0];
        std::vector<std::string> got = errors();
        // Stops the test on a wrong count, since both entries are indexed next.
        ASSERT_EQ(got.size(), 2u) << r.errors[0];
        EXPECT_EQ(got[0], r.errors[0]);
        EXPECT_NE(got[1].find(r.errors[1]), std::string::npos) << got[1];
    }
}

TEST_F(MethodCallTest, EndedInstanceIsVanished) {
    Value ended = ExeValue(uid);
    // Ends the instance while its number survives in `ended`. Method "m" is still registered, but
    // it can no longer be reached through that number, and no function "@m" takes over.
    proc.running.clear();
    call("m", ended->clone());
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors()[0],
              "Incorrect function/method call: vanished exe and no function named 'm'");
}

TEST_F(MethodCallTest, UserMethodBindsLabelsAfterTheReceiver) {
    std::list<Var*> params{var("$x")};
    // The method is defined as "@pick" but filed under "pick". Its arity is 2 for one declared
    // parameter, because the receiver takes the first place.
    UserFunction* m =
        UserFunction::make_method(&genv, "@pick", &params, nullptr, var("$x"), "obj::o", line(5));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nb_args(), 2);
    EXPECT_EQ(m->method_of, &proc);
    EXPECT_EQ(proc.method("pick"), m);
    EXPECT_EQ(call("pick", new ExeValue(uid), {}, {{"x", i(2)}}), IntValue(2));
    // Labelling THISOBJ next to the receiver neither shifts `$x` nor raises a report: the answer
    // is 7, the value labelled "x".
    EXPECT_EQ(call("pick", new ExeValue(uid), {}, {{"THISOBJ", i(5)}, {"x", i(7)}}), IntValue(7));
    EXPECT_EQ(call("pick", new ExeValue(uid), {i(4)}), IntValue(4));
    EXPECT_TRUE(errors().empty());
}

TEST_F(MethodCallTest, MethodDefinitionErrors) {
    capture.clear();
    std::list<Var*> params{var("$x")};
    EXPECT_EQ(
        UserFunction::make_method(&genv, "m", &params, nullptr, var("$x"), "obj::zz", line(5)),
        nullptr);
    ASSERT_FALSE(errors().empty());
    EXPECT_NE(errors()[0].find("Cannot defines method for unknow procss 'obj::zz'"),
              std::string::npos);

    capture.clear();
    // A duplicate definition still returns a function, but the table keeps the first one, so
    // `proc.method("m")` remains the probe.
    UserFunction* again =
        UserFunction::make_method(&genv, "m", nullptr, nullptr, new IntValue(1), "obj::o", line(6));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(proc.method("m"), &method);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[0], "Method 'm' for process obj::o already defined");
}

TEST_F(MethodCallTest, PrintsReceiverDotNameArguments) {
    // The node is only printed, so `$p` needs no value. The second check passes 50 as the
    // surrounding precedence, which puts the receiver in parentheses.
    auto* c = own(new MethodCall(&core, "m", {var("$p"), i(1)}, {{"y", i(2)}}, line(3)));
    EXPECT_EQ(text(*c), "$p.m(1, y = 2)");
    EXPECT_EQ(text(*c, 50), "($p).m(1, y = 2)");
}

} // namespace

namespace {

// Fails with something that is not a standard exception.
struct Thrower : PredefinedFunction {
    explicit Thrower(GlobalEnvironment* env) : PredefinedFunction(env, "@throws", 1, false) {}
    // An `int` does not derive from `std::exception`, so a handler for that type alone would let
    // it through.
    Value apply(_param_t&) const override { throw 42; }
};

TEST_F(MethodCallTest, NoForeignFailureLeavesTheEvaluation) {
    Thrower t(&genv);
    // As a method, the failure passes through the context switch, which is undone.
    proc.register_method("boom", &t);
    // Declared outside the macro so that the result can still be checked after it.
    Value v;
    EXPECT_NO_THROW(v = call("boom", new ExeValue(uid)));
    EXPECT_TRUE(v->is<UndefValue>());
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors()[0], "Computation aborted: unknown failure");
    EXPECT_EQ(core.current_exe_uid(), 0u);
}

} // namespace
