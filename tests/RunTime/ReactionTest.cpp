/*
 * Checks when a whenever reaction fires, what ends it and what becomes of the bodies it started.
 * Actions are built directly as tree nodes, without the parser, by the Reactive helper, which also
 * starts them and writes the variables they watch. A test defines its variables, builds and starts
 * a reaction, makes dated writes and compares the journal in Driven with the expected messages.
 * Writes come from inside an instant or, in the OutsideWrites cases, from the host's side.
 * Reactive must go before the Driven it refers to, since its destructor still uses the
 * environment.
 */
#include "RunTime/Execution/ExecReaction.h"

#include "ExecTestSupport.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Support/Reports.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Reactions.h"
#include "Tree/Attributes.h"
#include "Tree/Score.h"

#include <functional>
#include <string>
#include <vector>

using namespace ex;

namespace {

// Variables of the global frame, reactions over them and the writes that wake them.
struct Reactive {
    explicit Reactive(Driven& d) : d(d) {}
    ~Reactive() {
        // A reaction holds itself until it ends: end those still watching.
        {
            // The inner block releases the lock before finish runs. A reaction that has already
            // ended is no longer found by its id and is skipped.
            ProtectEnv lock(d.genv());
            for (unsigned long id : reactions)
                if (SharedPtr<CorvTimer> r = d.genv()->find_exeuid(id)) r->Child_kill(KILL_SELF);
        }
        d.finish();
    }

    // Each call makes a new node, so a condition, a message and an assignment over the same
    // variable never share one.
    Var* var(const std::string& name) {
        auto* v = new Var(d.core.get(), name, here());
        Expression::finalize(v, &d.genv()->frame());
        return v;
    }
    // The tests call this before starting a reaction, so the initial value is not a write that
    // wakes it.
    void define(const std::string& name, long value) {
        Environment& g = d.genv()->frame();
        g.set_var(g.define_var(name, false, -1), IntValue(value));
    }
    // The comparison is strict: above("$x", 2) is false at 2 and true at 3.
    Expression* above(const std::string& name, long bound) {
        return new BinaryExpression(here(), BINOP_GT, var(name), new IntValue(bound));
    }
    // A message whose argument is the variable's value when it fires.
    Action* show(const std::string& receiver, const std::string& name, double delay = 0.0) {
        // One message line holding one expression.
        auto* lines = new std::list<std::list<Expression*>*>{new std::list<Expression*>{var(name)}};
        auto* m = static_cast<Message*>(
            Action::make_message(d.core.get(), pstring_value(receiver), lines, here()));
        // The delay counts from the start of the body, and the argument is read when the message
        // leaves. A body started at 1 with delay 2 therefore sends at 3 the value the variable has
        // at 3.
        m->delay = CorvDuration(delay, RELATIVE);
        return m;
    }
    // name := name + 1
    Action* increment(const std::string& name) {
        return new AssignmentAction(
            d.core.get(), var(name),
            new BinaryExpression(here(), BINOP_PLUS, var(name), new IntValue(1)), nullptr, nullptr,
            here());
    }
    // A negative during_count means no during clause. The returned pointer is borrowed: the action
    // belongs to owned and lives as long as this Reactive.
    WhenAction* whenever(const std::string& name, Expression* condition, std::vector<Action*> body,
                         AttributeList* attributes = nullptr, Expression* until = nullptr,
                         long during_count = -1) {
        // The reaction takes the list over.
        auto* list = new ActionList(body.begin(), body.end());
        // The clause is a local, so the address given to WhenAction is good only during the
        // constructor call.
        DuringClause during{nullptr, during_count >= 0 ? new IntValue(during_count) : nullptr};
        owned.emplace_back(new WhenAction(d.core.get(), &name, nullptr, condition, attributes, list,
                                          until, during_count >= 0 ? &during : nullptr, here()));
        return static_cast<WhenAction*>(owned.back().get());
    }
    // Fires the action in an instant of its own. A nonzero result is the id of the running
    // instance, kept so that the destructor can end it; 0 leaves nothing to end.
    unsigned long start(Action* a) {
        const unsigned long id = d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
        if (id) reactions.push_back(id);
        return id;
    }
    // The values assigned to the variable one after the other, in one instant at `at`.
    void write(double at, const std::string& name, const std::vector<long>& values) {
        // Time moves before the instant opens, so the writes carry the date `at`. Two calls with
        // the same date still make two separate instants.
        d.advance_to(at);
        d.instant([&] {
            for (long v : values)
                d.genv()->frame().set_var(UniqueIdentifier(name), IntValue(v));
            return 0ul;
        });
    }

    Driven& d;
    // Ids rather than pointers, as a reaction may end by itself before the destructor looks for
    // it.
    std::vector<unsigned long> reactions;
    // Freed after the reactions have ended: an instance reads its action when it goes.
    std::vector<ActionPtr> owned;
};

AttributeList* attrs(std::initializer_list<Attribute*> l) {
    return new AttributeList(l);
}

struct Write {
    double at;
    // Values listed together share an instant: {1, {3, 4}} is one instant with two assignments,
    // while {1, {3}}, {1, {4}} would be two.
    std::vector<long> values;
};

struct ReactionCase {
    const char* what;
    long initial;
    // A function, because the expressions must be built against the environment of the test that
    // is running.
    std::function<WhenAction*(Reactive&)> build;
    std::vector<Write> writes;
    std::vector<std::string> expected;
};

class Reactions : public ::testing::TestWithParam<ReactionCase> {};

} // namespace

// The variable gets its initial value before the reaction is built and started. The final advance
// to 10 leaves time for delayed bodies to send.
TEST_P(Reactions, FireOnTheWritesThatMakeTheConditionTrue) {
    const ReactionCase& c = GetParam();
    Driven d;
    {
        Reactive r(d);
        r.define("$x", c.initial);
        WhenAction* w = c.build(r);
        EXPECT_NE(r.start(w), 0u) << c.what;
        for (const Write& step : c.writes)
            r.write(step.at, "$x", step.values);
        d.advance_to(10);
        EXPECT_EQ(d.sent, c.expected) << c.what;
        EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
    }
}

// The condition is tested at each wake-up, not for a change from false to true: in the first case
// 3 and then 5 both fire, though it already held at 3. Without @override, a second assignment in
// the same instant is ignored, so {3, 4} prints 3 alone.
INSTANTIATE_TEST_SUITE_P(
    Forms, Reactions,
    ::testing::Values(
        ReactionCase{
            "each assignment after which it holds",
            0,
            [](Reactive& r) { return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")}); },
            {{1, {1}}, {2, {3}}, {3, {5}}, {4, {2}}, {5, {4}}},
            {"print@2 3", "print@3 5", "print@5 4"}},
        ReactionCase{
            "once per instant",
            0,
            [](Reactive& r) { return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")}); },
            {{1, {3, 4}}, {1, {5}}},
            {"print@1 3", "print@1 5"}},
        ReactionCase{"@override: every assignment of the instant",
                     0,
                     [](Reactive& r) {
                         // With @override the body runs for each assignment before the next one is
                         // made, so the messages show 3 and then 4.
                         return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")},
                                           attrs({new OverrideAttribute}));
                     },
                     {{1, {3, 4}}},
                     {"print@1 3", "print@1 4"}},
        ReactionCase{"@immediate fires at creation when it already holds",
                     5,
                     [](Reactive& r) {
                         // The value 5 is above 2 when the reaction starts, which gives the
                         // message at date 0 before any write.
                         return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")},
                                           attrs({new ImmediateAttribute}));
                     },
                     {{1, {7}}},
                     {"print@0 5", "print@1 7"}},
        ReactionCase{
            "without @immediate, creation fires nothing",
            5,
            [](Reactive& r) { return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")}); },
            {{1, {7}}},
            {"print@1 7"}},
        ReactionCase{"until ends it at the wake-up where it holds",
                     0,
                     [](Reactive& r) {
                         // The value 10 satisfies both the condition and the until clause, yet
                         // nothing is printed at 2: until wins over firing. The write of 4 then
                         // finds no reaction.
                         return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")}, nullptr,
                                           r.above("$x", 9));
                     },
                     {{1, {3}}, {2, {10}}, {3, {4}}},
                     {"print@1 3"}},
        ReactionCase{"ending by until leaves a running body alone",
                     0,
                     [](Reactive& r) {
                         // The body started at 1 still sends at 3, after the reaction ended at 2.
                         // It prints 10, the value at that time, not the 3 that started it.
                         return r.whenever("w", r.above("$x", 2), {r.show("late", "$x", 2)},
                                           nullptr, r.above("$x", 9));
                     },
                     {{1, {3}}, {2, {10}}},
                     {"late@3 10"}},
        ReactionCase{"during [2 #] counts wake-ups, true or not",
                     0,
                     [](Reactive& r) {
                         // The write of 1 fires nothing but uses up the second wake-up, so the 4
                         // at date 3 goes unheard.
                         return r.whenever("w", r.above("$x", 2), {r.show("print", "$x")}, nullptr,
                                           nullptr, 2);
                     },
                     {{1, {3}}, {2, {1}}, {3, {4}}},
                     {"print@1 3"}},
        ReactionCase{"a body assigning its own variable is not woken again in the instant",
                     0,
                     [](Reactive& r) {
                         // After printing 1 the body sets $x to 2, which is above 0 but does not
                         // fire again. The write at 2 belongs to a new instant and does.
                         return r.whenever("w", r.above("$x", 0),
                                           {r.show("print", "$x"), r.increment("$x")});
                     },
                     {{1, {1}}, {2, {5}}},
                     {"print@1 1", "print@2 5"}},
        ReactionCase{"the body runs its delays as a group of its own",
                     0,
                     [](Reactive& r) {
                         // The bodies started at 1 and 2 overlap and send at 3 and 4. Both print
                         // 4, because $x has that value by the time the first one sends.
                         return r.whenever("w", r.above("$x", 2), {r.show("late", "$x", 2)});
                     },
                     {{1, {3}}, {2, {4}}},
                     {"late@3 4", "late@4 4"}},
        ReactionCase{"@exclusive kills the previous body first",
                     0,
                     [](Reactive& r) {
                         // The firing at 2 kills the body started at 1 before it can send at 3, so
                         // one message is left, at 4.
                         return r.whenever("w", r.above("$x", 2), {r.show("late", "$x", 2)},
                                           attrs({new ExclusiveAttribute}));
                     },
                     {{1, {3}}, {2, {4}}},
                     {"late@4 4"}}));

// The write at 1 starts a body that would send at 3, and the abort comes at 1.5 while it waits. An
// empty journal at the end shows that this body was killed and that the write at 2 started no
// other.
TEST(ReactionEnds, AbortStopsTheReactionAndTheBodiesItStarted) {
    Driven d;
    {
        Reactive r(d);
        r.define("$x", 0);
        WhenAction* w = r.whenever("w", r.above("$x", 2), {r.show("late", "$x", 2)});
        // The kill finds its target by the label "w", the name given to the reaction above.
        ActionPtr abort(Action::make_kill(d.core.get(), "w", here()));
        const unsigned long id = r.start(w);
        ASSERT_NE(id, 0u);
        r.write(1, "$x", {3});
        d.advance_to(1.5);
        d.instant([&] { return abort->Fire(0.0, 0.0, RELATIVE); });
        {
            ProtectEnv lock(d.genv());
            EXPECT_EQ(d.genv()->find_exeuid(id), nullptr);
            // Nothing observes the variable any more.
            EXPECT_TRUE(d.genv()->frame().get_vm("$x")->timers.empty());
        }
        r.write(2, "$x", {5});
        d.advance_to(10);
        EXPECT_TRUE(d.sent.empty());
    }
}

// Both reactions watch $x, and one write makes both conditions true. The second must be skipped
// even though it was still watching when the write was made; otherwise "second@1 1" would be in
// the journal.
TEST(ReactionEnds, AnObserverKilledByAnEarlierOneIsNotWoken) {
    Driven d;
    {
        Reactive r(d);
        r.define("$x", 0);
        // The first reaction (created first, same priority) aborts the second.
        WhenAction* first = r.whenever("first", r.above("$x", 0), {r.show("first", "$x")});
        WhenAction* second = r.whenever("second", r.above("$x", 0), {r.show("second", "$x")});
        // The abort runs as part of the first reaction's body, before its message.
        Action* kill = Action::make_kill(d.core.get(), "second", here());
        first->body->add_followed_by(kill, here());
        r.start(first);
        r.start(second);
        r.write(1, "$x", {1});
        r.write(2, "$x", {2});
        EXPECT_EQ(d.sent, (std::vector<std::string>{"first@1 1", "first@2 2"}));
    }
}

TEST(ReactionEnds, AVariableGoneFirstLeavesNoDanglingObserver) {
    Driven d;
    {
        Reactive r(d);
        r.define("$x", 0);
        WhenAction* w = r.whenever("w", r.above("$x", 2), {r.show("print", "$x")});
        const unsigned long id = r.start(w);
        // The lock and the shared pointer are declared after r, so both are released before r's
        // destructor takes the lock and ends the reaction.
        ProtectEnv lock(d.genv());
        SharedPtr<CorvTimer> exe = d.genv()->find_exeuid(id);
        ASSERT_TRUE(exe);
        EXPECT_EQ(exe->waited_vars.size(), 1u);
        {
            // A frame copy (a group instance's) is observed as well, and forgotten with it.
            Environment copy(d.genv()->frame());
            EXPECT_EQ(exe->waited_vars.size(), 2u);
        }
        EXPECT_EQ(exe->waited_vars.size(), 1u);
    }
}

// ---- writes from outside ----

namespace {

struct OutsideCase {
    const char* what;
    // Called once the reaction is running, so each write can wake it.
    std::function<void(Driven&)> writes;
    std::vector<std::string> expected;
    // The full list of expected error reports, in order; an empty list means that none may appear.
    std::vector<std::string> errors;
};

class OutsideWrites : public ::testing::TestWithParam<OutsideCase> {};

// The name may come with or without its $: "x" and "$x" reach the same variable. The command
// succeeds for an unknown name too, which is reported and then defined.
void setvar(Driven& d, double at, const std::string& name, long value) {
    d.advance_to(at);
    // The host's "setvar" message: a name and a value.
    EXPECT_TRUE(d.core->run_command("setvar", {string_value(name), IntValue(value)}));
    // Runs what the write made due at the current date before the next write is made.
    d.core->global_scheduler().run_immediate();
}

} // namespace

TEST_P(OutsideWrites, WakeTheReactionsOncePerWrite) {
    const OutsideCase& c = GetParam();
    Driven d;
    // Score variables are set only once a score is loaded.
    Score score(nullptr, "reactions", false, false);
    // The core is given the address of a local score, so it is detached at the end of the test,
    // before the score is destroyed.
    d.core->set_score(&score);
    {
        Reactive r(d);
        r.define("$x", 0);
        r.define("$y", 0);
        // The sum serves as the condition, true when it is not zero, and makes the reaction watch
        // both variables. The message shows $x alone, so a write to $y can fire it and still print
        // an old $x.
        WhenAction* w =
            r.whenever("w", new BinaryExpression(here(), BINOP_PLUS, r.var("$x"), r.var("$y")),
                       {r.show("sum", "$x")}, attrs({new OverrideAttribute}));
        r.start(w);
        c.writes(d);
        d.advance_to(10);
        EXPECT_EQ(d.sent, c.expected) << c.what;
        EXPECT_EQ(reports::errors(d.capture), c.errors) << c.what;
    }
    d.core->set_score(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, OutsideWrites,
    ::testing::Values(
        OutsideCase{"setvar: one instant and one firing per write",
                    [](Driven& d) {
                        setvar(d, 1, "x", 3);
                        setvar(d, 1, "$x", 4);
                        setvar(d, 2, "x", 5);
                    },
                    {"sum@1 3", "sum@1 4", "sum@2 5"},
                    {}},
        OutsideCase{"setvar of an unknown name reports once and defines it",
                    [](Driven& d) {
                        setvar(d, 1, "fresh", 1);
                        // The first write has defined the variable, so this one adds no second
                        // report. No reaction watches it, hence the empty journal.
                        setvar(d, 2, "fresh", 2);
                        ProtectEnv lock(d.genv());
                        EXPECT_EQ(d.genv()->frame().unsafe_get_var("$fresh")->get_int(), 2);
                    },
                    {},
                    {"Unknown variable '$fresh' set by the environment."}},
        OutsideCase{"one variable from a receiver",
                    [](Driven& d) {
                        d.advance_to(1);
                        ProtectEnv lock(d.genv());
                        // $y becomes 7, so the sum is 7 and the reaction fires, but the message
                        // prints $x, still 0.
                        d.genv()->ExternalUpdateVar(d.genv()->frame().get_vm("$y"), IntValue(7));
                    },
                    {"sum@1 0"},
                    {}},
        OutsideCase{"several variables in one message wake an observer of both once",
                    [](Driven& d) {
                        d.advance_to(1);
                        ProtectEnv lock(d.genv());
                        std::vector<var_management*> vars{d.genv()->frame().get_vm("$x"),
                                                          d.genv()->frame().get_vm("$y")};
                        local_pack<4> values(2);
                        (*values)[0] = IntValue(2);
                        (*values)[1] = IntValue(3);
                        // Both values are in place before the observer wakes. Setting them one by
                        // one under @override would fire twice; here there is one message, with $x
                        // at 2.
                        d.genv()->multiple_ExternalUpdateVar(vars, *values);
                    },
                    {"sum@1 2"},
                    {}},
        OutsideCase{"fewer values than variables assigns the pairs present",
                    [](Driven& d) {
                        d.advance_to(1);
                        ProtectEnv lock(d.genv());
                        std::vector<var_management*> vars{d.genv()->frame().get_vm("$x"),
                                                          d.genv()->frame().get_vm("$y")};
                        local_pack<4> values(1);
                        (*values)[0] = IntValue(6);
                        // The single value goes to $x and $y keeps its 0, so the sum is 6 and the
                        // reaction fires once, beside the error about the counts.
                        d.genv()->multiple_ExternalUpdateVar(vars, *values);
                    },
                    {"sum@1 6"},
                    {"2 variables set by the environment with 1 values"}}));

// Under @override the body's own increment wakes the reaction again, in the same instant and
// without end. The nesting limit stops it: the body prints 1, 2 and so on up to 64, and the
// wake-up caused by setting $x to 65 is dropped and reported.
TEST(ReactionEnds, AnOverridingBodyThatWakesItselfIsStopped) {
    Driven d;
    {
        Reactive r(d);
        r.define("$x", 0);
        WhenAction* w =
            r.whenever("w", r.above("$x", 0), {r.show("print", "$x"), r.increment("$x")},
                       attrs({new OverrideAttribute}));
        r.start(w);
        r.write(1, "$x", {1});
        d.advance_to(2);
        // An assertion rather than an expectation, since back() below needs a journal that is not
        // empty.
        ASSERT_EQ(d.sent.size(), std::size_t(exec_when::max_nested_wakes));
        EXPECT_EQ(d.sent.back(), "print@1 64");
        const auto errors = reports::errors(d.capture);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(),
                  "whenever w: its body wakes it again more than 64 times in one firing: firing "
                  "dropped");
        // The reaction still reacts to later writes.
        r.write(3, "$x", {-5});
        // The write of -5 fires nothing, so the first new message comes from 100 and sits just
        // after the first 64. The body then wakes itself again from 101 upwards, which is why that
        // one entry is checked and not the whole journal.
        r.write(4, "$x", {100});
        ASSERT_GT(d.sent.size(), std::size_t(exec_when::max_nested_wakes));
        EXPECT_EQ(d.sent[exec_when::max_nested_wakes], "print@4 100");
    }
}
