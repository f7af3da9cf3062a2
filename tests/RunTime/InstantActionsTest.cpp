// Actions that decide, within the instant they fire in, what else runs: process calls,
// conditionals, switches, atomic sequences and assertions.
#include "ExecTestSupport.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Support/Reports.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Conditionals.h"
#include "Tree/Proc.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ex;

namespace {

// Shortens the building of action trees for one Driven. Most helpers return raw pointers that the
// caller hands on to a list, an action or an ActionPtr; processes are the exception and stay with
// the Builder, which the tests therefore keep in scope until the clock has been advanced past the
// calls.
struct Builder {
    explicit Builder(Driven& d) : d(d) {}

    // Finalises the variable at once against the global frame; the tests call `define` for the
    // name before they build an expression on it.
    Var* var(const std::string& name) {
        auto* v = new Var(d.core.get(), name, here());
        Expression::finalize(v, &d.genv()->frame());
        return v;
    }
    // Found by name in the frames of the running instance (a process's parameters).
    Var* local(const std::string& name) {
        auto* v = new Var(d.core.get(), name, here());
        // Left without the finalize step of `var`: while the tree is being built, no instance
        // exists whose frame could hold the parameter.
        v->dynamic = true;
        return v;
    }
    void define(const std::string& name, const Value& value) {
        Environment& g = d.genv()->frame();
        g.set_var(g.define_var(name, false, -1), value);
    }
    // Builds a message with a single line of arguments. `delay` is in beats and counts from the
    // preceding action of the same body, so two sends with a delay of 1 go out at 1 and 2.
    Action* send(const std::string& receiver, std::vector<Expression*> args, double delay = 0.0) {
        auto* lines = new std::list<std::list<Expression*>*>{
            new std::list<Expression*>(args.begin(), args.end())};
        auto* m = static_cast<Message*>(
            Action::make_message(d.core.get(), pstring_value(receiver), lines, here()));
        m->delay = CorvDuration(delay, RELATIVE);
        return m;
    }
    // "::P($a, $b = 5, ...)": defaults belong to the trailing parameters.
    UserProc* process(const std::string& name, std::vector<std::string> params,
                      std::vector<Expression*> defaults, std::vector<Action*> body) {
        std::list<Var*> p;
        for (const std::string& n : params)
            p.push_back(new Var(d.core.get(), n, here()));
        std::list<Expression*> dl(defaults.begin(), defaults.end());
        ActionList bl(body.begin(), body.end());
        // The process is kept in `procs` and the caller gets a pointer it does not own. The lists
        // passed by address are locals that end with this function.
        procs.emplace_back(
            new UserProc(d.core.get(), nullptr, name, &p, &dl, &bl, nullptr, here()));
        return procs.back().get();
    }
    // Refers to the process by environment and name, not by pointer, so a value can be built for a
    // process that does not exist; the error then shows up when the call is fired.
    Expression* proc_value(const std::string& name) {
        return new ProcValue(proc_t{EnvironmentHandle(d.genv()), unique_id(name)});
    }
    // Arguments: a null label is positional.
    ProcCall* call(Expression* callee, std::vector<std::pair<const char*, long>> args) {
        auto* list = new CallArguments;
        // Labels are written without the dollar sign of the parameter, so "c" reaches `$c`.
        for (auto& [label, v] : args)
            list->emplace_back(label ? new std::string(label) : nullptr, new IntValue(v));
        return new ProcCall(d.core.get(), nullptr, callee, list, nullptr, here());
    }

    Driven& d;
    std::vector<std::unique_ptr<UserProc>> procs;
};

// One call of `::P` and its outcome. A call that starts returns a non-zero id and reports no
// error; one that is refused returns 0 and sends nothing, so `expected` is empty whenever `error`
// is set.
struct CallCase {
    const char* what;
    std::vector<std::pair<const char*, long>> args;
    std::vector<std::string> expected;
    const char* error; // the first error line, or null
    // Starts the call through Fire_late instead of Fire; the expected dates are those of a call on
    // time.
    bool late = false;
};

class ProcessCalls : public ::testing::TestWithParam<CallCase> {};

} // namespace

TEST_P(ProcessCalls, StartTheBodyWithItsArguments) {
    const CallCase& c = GetParam();
    Driven d;
    {
        // The inner block makes the call and the Builder with its processes go away while the
        // Driven still exists.
        Builder b(d);
        // ::P($a, $b, $c = 30) { out $a $b $c  1 done $a }
        b.process("::P", {"$a", "$b", "$c"}, {new IntValue(30)},
                  {b.send("out", {b.local("$a"), b.local("$b"), b.local("$c")}),
                   b.send("done", {b.local("$a")}, 1)});
        ActionPtr call(b.call(b.proc_value("::P"), c.args));
        // Shows when the call ends: the continuation waits for the body, whose last message goes
        // out at 1, and it is dropped together with the body when the call is refused.
        call->add_followed_by(b.send("after", {new IntValue(0)}), here());
        const unsigned long id = d.instant([&] {
            return c.late ? call->Fire_late(0.0, 0.0, RELATIVE) : call->Fire(0.0, 0.0, RELATIVE);
        });
        d.advance_to(5);
        EXPECT_EQ(d.sent, c.expected) << c.what;
        const auto errors = reports::errors(d.capture);
        if (c.error) {
            EXPECT_EQ(id, 0u) << c.what;
            ASSERT_FALSE(errors.empty()) << c.what;
            // Searching backwards from position 0 can match at the start only, so this is a prefix
            // test; whatever follows the prefix in the report is left unchecked.
            EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << c.what << ": " << errors.front();
        } else {
            EXPECT_NE(id, 0u) << c.what;
            EXPECT_TRUE(errors.empty()) << c.what;
        }
        d.finish();
    }
}

// In the labelled case 1 goes to `$a`, the label puts 3 in `$c`, and the next positional value, 2,
// takes the free place of `$b`; the default 30 is not used. In the case with one argument, `$a` is
// 1 and `$c` has its default, but nothing fills `$b`, so the call is refused instead of starting
// with a gap.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ProcessCalls,
    ::testing::Values(
        CallCase{"positional arguments, the default for the last",
                 {{nullptr, 1}, {nullptr, 2}},
                 {"out@0 1 2 30", "done@1 1", "after@1 0"},
                 nullptr},
        CallCase{"positional, labelled, positional fill 0, the label's place, then 1",
                 {{nullptr, 1}, {"c", 3}, {nullptr, 2}},
                 {"out@0 1 2 3", "done@1 1", "after@1 0"},
                 nullptr},
        CallCase{"reached late, it still starts",
                 {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}},
                 {"out@0 1 2 3", "done@1 1", "after@1 0"},
                 nullptr,
                 true},
        CallCase{"a label on a place already given",
                 {{nullptr, 1}, {"a", 2}},
                 {},
                 "Bad proc application (g): "},
        CallCase{"a place with neither argument nor default",
                 {{nullptr, 1}},
                 {},
                 "Bad proc application (h): expect 3 arguments, got 1 (1 parameters with a default "
                 "value): "},
        CallCase{"more arguments than parameters",
                 {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}, {nullptr, 4}},
                 {},
                 "Bad proc application (f): expect 3 parameters, got 4: "},
        CallCase{"a label that names no parameter",
                 {{nullptr, 1}, {"z", 2}},
                 {},
                 "Bad proc call: unknow label z in "}));

// Covers two ways a callee can be wrong: a value of another kind, and a process value whose name
// was never defined. Both give id 0, and the continuation must not fire either.
TEST(ProcessCallErrors, ACalleeThatIsNoProcessStartsNothing) {
    Driven d;
    {
        Builder b(d);
        const struct {
            Expression* callee;
            const char* error;
        } cases[] = {
            {new IntValue(3), "Bad proc application (i): 3 does not refer to a proc [aap1]"},
            {b.proc_value("::Nowhere"), "Bad proc application : unknown process ::Nowhere"},
        };
        for (const auto& c : cases) {
            ActionPtr call(b.call(c.callee, {}));
            call->add_followed_by(b.send("after", {new IntValue(0)}), here());
            EXPECT_EQ(d.instant([&] { return call->Fire(0.0, 0.0, RELATIVE); }), 0u);
            const auto errors = reports::errors(d.capture);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.front(), c.error);
            // Empties the capture so that `errors.front()` in the next round is that round's own
            // error.
            d.capture.clear();
        }
        // Gives an `after` that was wrongly scheduled the time to appear before `sent` is checked.
        d.advance_to(1);
        EXPECT_TRUE(d.sent.empty());
    }
}

// Messages are more lenient than direct calls: three values for two parameters are accepted here,
// while a ProcCall with too many arguments is refused. The first line gives `$a` = 1 and `$b` the
// values 2 and 3; the second gives `$a` = 4 and leaves `$b` undefined.
TEST(ProcessCallErrors, AMessageToAProcessStartsOneInstancePerLine) {
    Driven d;
    {
        Builder b(d);
        b.process("::Q", {"$a", "$b"}, {}, {b.send("q", {b.local("$a"), b.local("$b")})});
        auto* lines = new std::list<std::list<Expression*>*>{
            new std::list<Expression*>{new IntValue(1), new IntValue(2), new IntValue(3)},
            new std::list<Expression*>{new IntValue(4)}};
        // The receiver is a process value where `send` passes a string; that is what turns the
        // message into process starts.
        ActionPtr m(Action::make_message(d.core.get(), b.proc_value("::Q"), lines, here()));
        d.instant([&] { return m->Fire(0.0, 0.0, RELATIVE); });
        d.advance_to(1);
        // Extra arguments gather into a tab in the last place; missing ones are undefined.
        EXPECT_EQ(d.sent, (std::vector<std::string>{"q@0 1 2 3", "q@0 4 <undef>"}));
    }
}

// ---- conditionals, switches, sequences, assertions ----

namespace {

// `build` runs inside the test, once its Builder and variables exist, and returns an action that
// the test puts into an ActionPtr.
struct ChoiceCase {
    const char* what;
    std::function<Action*(Builder&)> build;
    std::vector<std::string> expected;
};

class Choices : public ::testing::TestWithParam<ChoiceCase> {};

Expression* gt(Expression* a, long b) {
    return new BinaryExpression(here(), BINOP_GT, a, new IntValue(b));
}

// Allocates the branch list on the heap, because it is handed by pointer to an action that is
// fired after the building lambda has returned.
ActionList* list(std::vector<Action*> actions) {
    return new ActionList(actions.begin(), actions.end());
}

// Puts a guard on an action that is already built, so the same expression is stored both in the
// attribute list and in `cond`. The assignment replaces the attribute list; the cases using it
// construct their actions with null there.
Action* with_guard(Action* a, Expression* guard) {
    a->attributes = new AttributeList{new CondAttribute(guard)};
    a->cond = guard;
    return a;
}

} // namespace

// Builds and fires one action, then compares what was sent within 5 s. No case may report an
// error, not even those where a guard is false or nothing matches.
TEST_P(Choices, FireTheChosenBranchAtItsDate) {
    const ChoiceCase& c = GetParam();
    Driven d;
    {
        Builder b(d);
        // Defined before `c.build(b)`, which finalises variables against the global frame. The
        // expected branches follow from `$x` = 5 and `$s` = "b".
        b.define("$x", IntValue(5));
        b.define("$s", string_value("b"));
        ActionPtr a(c.build(b));
        d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
        d.advance_to(5);
        EXPECT_EQ(d.sent, c.expected) << c.what;
        EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
        d.finish();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, Choices,
    ::testing::Values(
        ChoiceCase{"if: the true branch, its delays, then the continuation",
                   [](Builder& b) {
                       // 5 > 2 picks the first list, whose delays add up to the dates 1 and 2.
                       // `next` goes out at 0 already: the continuation of an `if` does not wait
                       // for the branch to finish, unlike that of a process call.
                       Action* a = new ConditionalAction(
                           b.d.core.get(), nullptr, nullptr, gt(b.var("$x"), 2),
                           list({b.send("then", {new IntValue(1)}, 1),
                                 b.send("then", {new IntValue(2)}, 1)}),
                           list({b.send("else", {new IntValue(0)})}), here());
                       a->add_followed_by(b.send("next", {new IntValue(0)}), here());
                       return a;
                   },
                   {"next@0 0", "then@1 1", "then@2 2"}},
        ChoiceCase{"if: the false branch",
                   [](Builder& b) {
                       return new ConditionalAction(
                           b.d.core.get(), nullptr, nullptr, gt(b.var("$x"), 9),
                           list({b.send("then", {new IntValue(1)})}),
                           list({b.send("else", {new IntValue(0)}, 2)}), here());
                   },
                   {"else@2 0"}},
        ChoiceCase{"if: a false guard fires neither branch nor continuation",
                   [](Builder& b) {
                       // The condition 5 > 2 holds, so the false guard 5 > 9 added below is what
                       // keeps the branch from firing. The null stands in the place of the else
                       // branch.
                       Action* a = new ConditionalAction(
                           b.d.core.get(), nullptr, nullptr, gt(b.var("$x"), 2),
                           list({b.send("then", {new IntValue(1)})}), nullptr, here());
                       a->add_followed_by(b.send("next", {new IntValue(0)}), here());
                       return with_guard(a, gt(b.var("$x"), 9));
                   },
                   {}},
        ChoiceCase{
            "switch without selector: the first true case",
            [](Builder& b) {
                // With `$x` = 5 the first condition fails and the second and third hold; the
                // search stops at the second, so 2 is sent and 3 is not.
                SwitchCases cases{{gt(b.var("$x"), 9), list({b.send("c", {new IntValue(1)})})},
                                  {gt(b.var("$x"), 3), list({b.send("c", {new IntValue(2)})})},
                                  {gt(b.var("$x"), 1), list({b.send("c", {new IntValue(3)})})}};
                return new SwitchAction(b.d.core.get(), nullptr, nullptr, nullptr, &cases, here());
            },
            {"c@0 2"}},
        ChoiceCase{"switch on a selector: equal values, across kinds too",
                   [](Builder& b) {
                       // The selector is the integer 5: 4 differs, 5.0 compares equal, and the
                       // third case is not reached although it is equal too. The chosen branch
                       // keeps its delay of 1 while `next` goes out at 0.
                       SwitchCases cases{
                           {new IntValue(4), list({b.send("c", {new IntValue(1)})})},
                           {new FloatValue(5.0), list({b.send("c", {new IntValue(2)}, 1)})},
                           {new IntValue(5), list({b.send("c", {new IntValue(3)})})}};
                       Action* a = new SwitchAction(b.d.core.get(), nullptr, nullptr, b.var("$x"),
                                                    &cases, here());
                       a->add_followed_by(b.send("next", {new IntValue(0)}), here());
                       return a;
                   },
                   {"next@0 0", "c@1 2"}},
        ChoiceCase{"switch: a function as case value is applied to the selector",
                   [](Builder& b) {
                       const FunctionDefinition* is_int = b.d.genv()->get_function("@is_int");
                       const FunctionDefinition* is_string = b.d.genv()->get_function("@is_string");
                       // For the string "b", `@is_int` gives false and `@is_string` true, so the
                       // second case is chosen. The functions are called with the selector, not
                       // compared with it.
                       SwitchCases cases{
                           {new FctValue(is_int), list({b.send("c", {new IntValue(1)})})},
                           {new FctValue(is_string), list({b.send("c", {new IntValue(2)})})}};
                       return new SwitchAction(b.d.core.get(), nullptr, nullptr, b.var("$s"),
                                               &cases, here());
                   },
                   {"c@0 2"}},
        ChoiceCase{
            "switch without a matching case fires no case, then its continuation",
            [](Builder& b) {
                // "a" differs from the selector "b", so no branch runs; that is a normal outcome
                // and reports nothing.
                SwitchCases cases{{pstring_value("a"), list({b.send("c", {new IntValue(1)})})}};
                Action* a =
                    new SwitchAction(b.d.core.get(), nullptr, nullptr, b.var("$s"), &cases, here());
                a->add_followed_by(b.send("next", {new IntValue(0)}), here());
                return a;
            },
            {"next@0 0"}},
        ChoiceCase{"switch with a false guard fires only its continuation",
                   [](Builder& b) {
                       // The case value equals `$x`, so the guard alone keeps `c` silent. A switch
                       // with a false guard still fires its continuation, whereas the guarded `if`
                       // above drops its own.
                       SwitchCases cases{{new IntValue(5), list({b.send("c", {new IntValue(1)})})}};
                       Action* a = new SwitchAction(b.d.core.get(), nullptr, nullptr, b.var("$x"),
                                                    &cases, here());
                       a->add_followed_by(b.send("next", {new IntValue(0)}), here());
                       return with_guard(a, gt(b.var("$x"), 9));
                   },
                   {"next@0 0"}},
        ChoiceCase{"an atomic sequence runs its members in one instant, then its continuation",
                   [](Builder& b) {
                       // The members run in the order of the `add` calls, and `next`, which is
                       // attached to the sequence and not added to it, comes after them at the
                       // same date.
                       auto* seq = new AtomicSequence(b.d.core.get());
                       seq->add(b.send("m", {new IntValue(1)}));
                       seq->add(b.send("m", {new IntValue(2)}));
                       seq->add(b.send("m", {new IntValue(3)}));
                       seq->add_followed_by(b.send("next", {new IntValue(0)}), here());
                       return seq;
                   },
                   {"m@0 1", "m@0 2", "m@0 3", "next@0 0"}}));

// The sequence runs in the body of `g` and kills `g` halfway: the first message is out, the second
// is skipped, and `next` still fires because it belongs to the sequence as its continuation.
TEST(Sequences, AKillOfTheRunnerSkipsTheRestButNotTheContinuation) {
    Driven d;
    {
        Builder b(d);
        auto* seq = new AtomicSequence(d.core.get());
        seq->add(b.send("m", {new IntValue(1)}));
        seq->add(Action::make_kill(d.core.get(), "g", here()));
        seq->add(b.send("m", {new IntValue(2)}));
        seq->add_followed_by(b.send("next", {new IntValue(0)}), here());
        // The name has to match the one given to `make_kill`, which designates its target by name.
        ActionPtr g(d.group("g", {seq}));
        d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
        d.advance_to(1);
        EXPECT_EQ(d.sent, (std::vector<std::string>{"m@0 1", "next@0 0"}));
        d.finish();
    }
}

// With `$x` = 1, the first assertion (1 > 0) holds and stays silent, and the second (1 > 2) fails.
// The failure is reported without stopping anything, so its continuation goes out at the same
// date.
TEST(Assertions, AFailureReportsWhereItRanAndTheContinuationStillFires) {
    Driven d;
    {
        Builder b(d);
        b.define("$x", IntValue(1));
        Action* ok = new CorvAssert(d.core.get(), nullptr, nullptr, gt(b.var("$x"), 0), here());
        Action* failing =
            new CorvAssert(d.core.get(), nullptr, nullptr, gt(b.var("$x"), 2), here());
        failing->add_followed_by(b.send("after", {new IntValue(0)}), here());
        // The delay of 1 on `g` moves the failing assertion to a later instant than `before`, and
        // the nesting of `g` in `h` gives the report two levels to name.
        ActionPtr h(
            d.group("h", {ok, b.send("before", {new IntValue(0)}), d.group("g", {failing}, 1)}));
        d.instant([&] { return h->Fire(0.0, 0.0, RELATIVE); });
        d.advance_to(2);
        EXPECT_EQ(d.sent, (std::vector<std::string>{"before@0 0", "after@1 0"}));
        // The failure runs in a later wake-up, inside g: each report also names that scope.
        std::vector<std::string> errors;
        bool scope_named = false;
        // Scope lines are set aside because they would shift the fixed positions checked below.
        for (const std::string& line : reports::errors(d.capture)) {
            if (line == "    current scope: g")
                scope_named = true;
            else
                errors.push_back(line);
        }
        EXPECT_TRUE(scope_named);
        // Ends the test here if lines are missing, as the checks below index the first three. The
        // enclosing groups are named from the inside out, `g` before `h`.
        ASSERT_GE(errors.size(), 3u);
        EXPECT_EQ(errors[0], "ASSERTION FAILED on expression: $x > 2");
        EXPECT_EQ(errors[1], "    in g");
        EXPECT_EQ(errors[2], "    in h");
        d.finish();
    }
}
