// Process values applied: starting an instance, defaults, and the process errors.
#include "Base/ExecutionState.h"
#include "Exp/Functions/ProcTestSupport.h"

#include "Exp/Expressions/ParForExpression.h"
#include "RunTime/Execution/exec.h"

using namespace ft;
using pt::TestProc;

namespace {

// Applies process values and reads back what the TestProc definitions recorded. proc() builds a
// value from the environment and an identifier, and apply() copies the arguments into a pack,
// clears the error flag and applies the value. A successful application returns an exe value and
// leaves an entry in starts and in running; a refused one returns undef, sets the flag and leaves
// a report that errors() returns. A TestProc has to stay in scope while its name is applied,
// because its end removes the name from the table.
class ProcApply : public FunctionTest {
protected:
    // The value names the process by identifier and does not need a definition to exist, which is
    // what lets the error tests build one for "::none".
    Value proc(const std::string& name) { return ProcValue(proc_t{&genv, unique_id(name)}); }
    Value apply(const Value& p, std::vector<Value> args) {
        local_pack<> pack(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            (*pack)[i] = args[i];
        // Cleared first, so that a flag found set afterwards was raised by this application and
        // not by an earlier row.
        ExecutionState::current().application_in_error = false;
        return p->apply(*pack);
    }
};

TEST_F(ProcApply, StartsWithDefaultsAndCountsArguments) {
    TestProc p(&genv, "::p2", 2, {new IntValue(7)});
    EXPECT_EQ(proc("::p2")->nb_args(), 2);

    Value exe = apply(proc("::p2"), {IntValue(1)});
    ASSERT_TRUE(exe->is<ExeValue>());
    ASSERT_EQ(p.starts.size(), 1u);
    // The exe value carries the uid of the instance, not a pointer to it.
    EXPECT_EQ(exe->as<ExeValue>()->val, p.running[0]->uid());
    // With two parameters and one default, the default belongs to the last position: the given 1
    // takes position 0 and 7 fills position 1.
    EXPECT_EQ(p.starts[0].args, (std::vector<Value>{IntValue(1), IntValue(7)}));
    EXPECT_EQ(p.starts[0].delay, 0.0);
    EXPECT_EQ(p.starts[0].unit, ABSOLUTE);

    // With both positions given, the default 7 is left out and the start records 1 and 2.
    apply(proc("::p2"), {IntValue(1), IntValue(2)});
    EXPECT_EQ(p.starts.at(1).args, (std::vector<Value>{IntValue(1), IntValue(2)}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(ProcApply, ProcessErrorsReportAndYieldUndef) {
    TestProc p(&genv, "::q", 2, {new IntValue(7)});
    // Three ways to be refused: 3 arguments for 2 parameters, 0 arguments where the single default
    // still leaves one position open, and a name with no definition.
    const struct {
        const char* name;
        std::vector<Value> args;
        std::string error;
    } rows[] = {
        {"::q",
         {IntValue(1), IntValue(2), IntValue(3)},
         "Bad proc application (a): ::q: too much argument (3 provided 2 expected)"},
        {"::q",
         {},
         "Bad proc application (b): ::q: not enough arguments: excpect 2 arguments but 0 are "
         "provided (and 1 default args)"},
        {"::none", {IntValue(1)}, "Bad proc application (c): ::none does not refer to a proc [n2]"},
    };
    for (const auto& r : rows) {
        // Emptied for each row, since the comparison below expects exactly one report.
        capture.clear();
        Value v = apply(proc(r.name), r.args);
        EXPECT_TRUE(v->is<UndefValue>()) << r.error;
        EXPECT_TRUE(ExecutionState::current().application_in_error);
        EXPECT_EQ(errors(), std::vector<std::string>{r.error});
    }
    EXPECT_TRUE(p.starts.empty());
    // An undefined name answers -2 for both the argument count and the argument position, so
    // callers can tell it from a process without parameters.
    EXPECT_EQ(proc("::none")->nb_args(), -2);
    EXPECT_EQ(proc("::none")->argpos(unique_id("x")), -2);
}

TEST_F(ProcApply, LabeledStartFillsTheMissingPositions) {
    TestProc p(&genv, "::l", 2, {new IntValue(9)});
    local_pack<> pack(2);
    (*pack)[0] = IntValue(4);
    ExecutionState::current().application_in_error = false;
    // Bit k of the mask says that position k is given. Mask 1 gives position 0 only, so 4 is kept
    // and the default 9 fills position 1.
    Value exe = proc("::l")->apply(*pack, arg_mask_t(1));
    ASSERT_TRUE(exe->is<ExeValue>());
    EXPECT_EQ(p.starts.at(0).args, (std::vector<Value>{IntValue(4), IntValue(9)}));

    capture.clear();
    // Mask 2 gives position 1 only. Position 0 has no default, so the start is refused although
    // one argument and one default add up to two.
    Value none = proc("::l")->apply(*pack, arg_mask_t(2));
    EXPECT_TRUE(none->is<UndefValue>());
    EXPECT_EQ(errors(), std::vector<std::string>{"Bad proc application (d): ::l: not enough "
                                                 "arguments: excpect 2 arguments but 1 are "
                                                 "provided (and 1 default args)"});
    capture.clear();
    proc("::gone")->apply(*pack, arg_mask_t(3));
    EXPECT_EQ(errors(), std::vector<std::string>{"Bad proc application (e): ::gone does not "
                                                 "refer to a proc [n2]"});
}

TEST_F(ProcApply, InsideAnInstanceStartsAtItsDate) {
    TestProc p(&genv, "::in", 0);
    SharedPtr<CorvTimer> outer(new CorvTimer(&core));
    outer->launch_date = 12.5;
    // Declared after outer, so it is destroyed before the timer it refers to is released.
    ChangeContext guard(&core, outer.get());
    apply(proc("::in"), {});
    ASSERT_EQ(p.starts.size(), 1u);
    // The start takes its date from the launch date of the surrounding instance.
    EXPECT_EQ(p.starts[0].date, 12.5);
}

TEST_F(ProcApply, AnEndedDefinitionLeavesItsInstancesAndTheTable) {
    SharedPtr<CorvTimer> kept;
    {
        TestProc p(&genv, "::short", 0);
        apply(proc("::short"), {});
        // This reference keeps the instance alive once running is cleared and the definition is
        // gone, so its proc field can still be read.
        kept = p.running.at(0);
        EXPECT_EQ(kept->proc, &p);
        p.running.clear();
    }
    // The end of the definition resets the pointer in the surviving instance, which would
    // otherwise dangle.
    EXPECT_EQ(kept->proc, nullptr);
    EXPECT_EQ(genv.get_proc("::short"), nullptr);
}

TEST_F(ProcApply, IsObjAsksTheInstanceDefinition) {
    TestProc obj(&genv, "obj::o", 0, {}, true);
    TestProc plain(&genv, "::plain", 0);
    const FunctionDefinition* is_obj = genv.get_function("@is_obj");
    ASSERT_NE(is_obj, nullptr);
    auto ask = [&](const Value& v) {
        local_pack<1> pack(1);
        (*pack)[0] = v;
        return is_obj->apply(*pack);
    };
    Value o = apply(proc("obj::o"), {});
    Value q = apply(proc("::plain"), {});
    EXPECT_EQ(ask(o), BoolValue(true));
    EXPECT_EQ(ask(q), BoolValue(false));
    // The value o still holds the same id, but with the instance dropped from running the answer
    // changes from true to false.
    obj.running.clear();
    EXPECT_EQ(ask(o), BoolValue(false));
}

} // namespace

namespace {

// Records each argument it is applied to.
struct Recorder : PredefinedFunction {
    explicit Recorder(GlobalEnvironment* env) : PredefinedFunction(env, "@record", 1, false) {}
    Value apply(_param_t& args) const override {
        seen.push_back(args[0]);
        return Value();
    }
    // Mutable because apply() is const and still has to append.
    mutable std::vector<Value> seen;
};

TEST_F(ProcApply, ForallVisitsTheInstancesInCreationOrder) {
    TestProc p(&genv, "::many", 0);
    Value first = apply(proc("::many"), {});
    Value second = apply(proc("::many"), {});
    Recorder rec(&genv);
    // The loop binds $e to one instance per turn and the body hands it to the recorder, so seen
    // lists the visits in order.
    auto* body = new CallExpression(&core, new FctValue(&rec), {var("$e")}, line(2));
    auto* loop = own(new ParForExpression(
        &core, "$e", new ProcValue(proc_t{&genv, unique_id("::many")}), body, line(2)));
    loop->eval();
    EXPECT_EQ(rec.seen, (std::vector<Value>{first, second}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(ProcApply, EachInstanceOfTheObjectHasItsOwnProcessTable) {
    corvala_core other;
    TestProc mine(&genv, "::same", 0);
    // Registered under the same name in a second core. The start through genv must reach mine
    // alone, and the lookup in the other environment must still find theirs.
    TestProc theirs(other.global_environment(), "::same", 0);
    apply(proc("::same"), {});
    EXPECT_EQ(mine.starts.size(), 1u);
    EXPECT_TRUE(theirs.starts.empty());
    EXPECT_EQ(other.global_environment()->get_proc("::same"), &theirs);
}

} // namespace
