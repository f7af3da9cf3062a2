/*
 * Fires assignments on a driven clock and checks the messages sent, the values left in the global
 * frame and the errors reported. Program builds the actions and reads variables back, and the
 * first suite runs its table of bodies inside a group. The second part covers assignments whose
 * value is computed on another thread. There the environment lock controls the order of events:
 * while a test holds it, the computation cannot deliver its value, so a relaunch, a reset or a
 * release is certain to happen first.
 */
#include "Tree/Actions/Assignments.h"

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "RunTime/ExecTestSupport.h"
#include "Support/Reports.h"

#include <functional>
#include <string>
#include <vector>

using namespace ex;

namespace {

struct Program {
    explicit Program(Driven& d) : d(d) {}
    // Found in the global frame, as a loaded score's variables are.
    Var* var(const std::string& name) {
        auto* v = new Var(d.core.get(), name, here());
        Expression::finalize(v, &d.genv()->frame());
        return v;
    }
    // The variable is created first, and the slot that define_var returns is then used to store
    // the value.
    void define(const std::string& name, const Value& v) {
        Environment& g = d.genv()->frame();
        g.set_var(g.define_var(name, false, -1), v);
    }
    // Takes the environment lock itself, as a computation may be writing to the frame, and builds
    // the string before letting go. The tests call it when they do not hold the lock.
    std::string printed(const std::string& name) {
        ProtectEnv lock(d.genv());
        return d.genv()->frame().unsafe_get_var(name)->get_string();
    }
    // A null variable stands for an assignment to _, where the value is evaluated but stored
    // nowhere.
    Action* assign(Var* v, Expression* value, double delay) {
        auto* a = new AssignmentAction(d.core.get(), v, value, nullptr, nullptr, here());
        a->delay = CorvDuration(delay, RELATIVE);
        return a;
    }
    Action* expression(Expression* e, double delay) {
        auto* a = new ExpressionAsAction(d.core.get(), nullptr, nullptr, e, here());
        a->delay = CorvDuration(delay, RELATIVE);
        return a;
    }
    Action* tab_set(std::vector<Expression*> indices, long value, double delay) {
        return expression(new TabAssignmentExpression(d.core.get(), var("$t"), std::move(indices),
                                                      new IntValue(value), here()),
                          delay);
    }
    // A message whose one argument is the variable's value when it fires.
    Action* show(const std::string& receiver, const std::string& name, double delay) {
        auto* lines = new std::list<std::list<Expression*>*>{new std::list<Expression*>{var(name)}};
        auto* m = static_cast<Message*>(
            Action::make_message(d.core.get(), pstring_value(receiver), lines, here()));
        m->delay = CorvDuration(delay, RELATIVE);
        return m;
    }
    Driven& d;
};

// The body is a function rather than a list of actions, because the table is built when the tests
// are registered, before there is a core to create actions on.
struct FiringCase {
    const char* what;
    std::function<std::vector<Action*>(Program&)> body;
    std::vector<std::string> expected_sent;
    const char* variable;
    const char* expected_value;
};

class AssignmentFiring : public ::testing::TestWithParam<FiringCase> {};

} // namespace

TEST_P(AssignmentFiring, ValuesAndDates) {
    const FiringCase& c = GetParam();
    Driven d;
    Program s(d);
    // Both variables must exist before the body is built, since the references to them are
    // resolved against the global frame during construction.
    s.define("$x", IntValue(0));
    s.define("$t", TabValue(std::make_shared<data_tab_t>()));
    std::vector<Action*> body = c.body(s);
    ActionList list(body.begin(), body.end());
    const std::string name = "g";
    ActionPtr g(new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, nullptr, nullptr, here()));
    d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    // The latest date in the table is 2, so at 5 all the actions have fired.
    d.advance_to(5);
    EXPECT_EQ(d.sent, c.expected_sent) << c.what;
    EXPECT_EQ(s.printed(c.variable), c.expected_value) << c.what;
    EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, AssignmentFiring,
    ::testing::Values(
        FiringCase{"a later message reads the assigned value",
                   [](Program& s) -> std::vector<Action*> {
                       // Delays add up along the group: 0.5 for the first message, 1 for the
                       // assignment, 2 for the last message. The first therefore still reads 0,
                       // and the last reads 3 + 4 = 7.
                       return {s.show("before", "$x", 0.5),
                               s.assign(s.var("$x"),
                                        new BinaryExpression(here(), BINOP_PLUS, new IntValue(3),
                                                             new IntValue(4)),
                                        0.5),
                               s.show("after", "$x", 1)};
                   },
                   {"before@0.5 0", "after@2 7"},
                   "$x",
                   "7"},
        FiringCase{"an assignment to _ evaluates and stores nothing",
                   [](Program& s) -> std::vector<Action*> {
                       // The message has no delay of its own, so it fires at date 1 right after
                       // the assignment and still finds 0 in $x.
                       return {s.assign(nullptr, new IntValue(9), 1), s.show("x", "$x", 0)};
                   },
                   {"x@1 0"},
                   "$x",
                   "0"},
        FiringCase{"an expression action runs its assignment at its date",
                   [](Program& s) -> std::vector<Action*> {
                       // Assignment and message share date 2, and the order in the group decides:
                       // the message comes second and reads 5.
                       return {s.expression(new SimpleAssignment(here(), new IntValue(5),
                                                                 s.d.core.get(), s.var("$x")),
                                            2),
                               s.show("x", "$x", 0)};
                   },
                   {"x@2 5"},
                   "$x",
                   "5"},
        // Rows made by one resize are distinct: writing into row 5 leaves rows 0 to 4 empty.
        FiringCase{"rows grown by a resize are distinct tabs",
                   [](Program& s) -> std::vector<Action*> {
                       // The first write grows the empty tab to six rows and puts 1 in row 5. The
                       // second puts 2 at index 1 of row 2, so index 0 there is filled with
                       // <undef>. If the rows shared one tab, both writes would show up in all of
                       // them.
                       return {s.tab_set({new IntValue(5), new IntValue(0)}, 1, 1),
                               s.tab_set({new IntValue(2), new IntValue(1)}, 2, 1)};
                   },
                   {},
                   "$t",
                   "TAB[TAB[], TAB[], TAB[<undef>, 2], TAB[], TAB[], TAB[1]]"}));

namespace {

// A future assignment of 6 * 7 to $y in the default domain.
struct Future {
    explicit Future(Driven& d) : d(d), s(d) {
        // The starting value 0 differs from the result 42, so a later 0 shows that nothing was
        // delivered.
        s.define("$y", IntValue(0));
        action.reset(new FuturAssignment(
            d.core.get(), UniqueIdentifier(), s.var("$y"),
            new BinaryExpression(here(), BINOP_MULT, new IntValue(6), new IntValue(7)), nullptr,
            nullptr, here()));
        // The continuation sends a message on each launch, which makes it possible to count the
        // launches that went on.
        action->add_followed_by(d.message("next", {1}), here());
    }
    FuturAssignment* fa() { return static_cast<FuturAssignment*>(action.get()); }
    void fire() {
        d.instant([&] { return action->Fire(0.0, 0.0, RELATIVE); });
    }
    Driven& d;
    Program s;
    ActionPtr action;
};

} // namespace

TEST(FuturAssignmentFiring, TheValueArrivesAfterTheContinuation) {
    Driven d;
    Future f(d);
    f.fire();
    // The lock is not held at this point, because the computation needs it to deliver its value.
    d.genv()->wait_cpu_threads();
    EXPECT_EQ(d.sent, (std::vector<std::string>{"next@0 1"}));
    EXPECT_EQ(f.s.printed("$y"), "42");
    // The running state is shared with the computation's thread, so it is read under the lock.
    ProtectEnv lock(d.genv());
    EXPECT_FALSE(f.fa()->computing());
}

// The computation cannot deliver while the lock is held, so it is still running here.
TEST(FuturAssignmentFiring, ASecondLaunchWhileRunningIsRefusedButContinues) {
    Driven d;
    Future f(d);
    {
        ProtectEnv lock(d.genv());
        f.fire();
        // The second launch is refused because the first has not delivered, but its continuation
        // still goes out, hence two "next" messages below.
        f.fire();
        EXPECT_TRUE(f.fa()->computing());
    }
    d.core->global_scheduler().run_immediate();
    d.genv()->wait_cpu_threads();
    EXPECT_EQ(d.sent, (std::vector<std::string>{"next@0 1", "next@0 1"}));
    // A single refusal produces both of these lines, and the first computation goes on undisturbed
    // to deliver 42.
    EXPECT_EQ(reports::errors(d.capture),
              (std::vector<std::string>{"Cannot launch cpu default: a computation is running",
                                        "current computation (at unknown location)"}));
    EXPECT_EQ(f.s.printed("$y"), "42");
}

TEST(FuturAssignmentFiring, AComputationForgottenByAResetDeliversNothing) {
    Driven d;
    Future f(d);
    {
        ProtectEnv lock(d.genv());
        f.fire();
        // The reset falls under the same lock as the launch; otherwise the value could arrive
        // before the reset and $y would be 42.
        d.genv()->force_cpu_reset();
        EXPECT_FALSE(f.fa()->computing());
    }
    d.genv()->wait_cpu_threads();
    EXPECT_EQ(f.s.printed("$y"), "0");
}

TEST(FuturAssignmentFiring, ARelaunchAfterAResetOutlivesTheForgottenRun) {
    Driven d;
    Future f(d);
    {
        ProtectEnv lock(d.genv());
        f.fire();
        d.genv()->force_cpu_reset();
        // The reset has cleared the running state, so this launch is accepted without an error
        // although the forgotten computation may not have finished. When that one ends, it must
        // not touch the state of the new run.
        f.fire();
        EXPECT_TRUE(f.fa()->computing());
    }
    d.genv()->wait_cpu_threads();
    EXPECT_EQ(f.s.printed("$y"), "42");
    ProtectEnv lock(d.genv());
    EXPECT_FALSE(f.fa()->computing());
    EXPECT_TRUE(reports::errors(d.capture).empty());
}

TEST(FuturAssignmentFiring, AStatementFreedWhileItsComputationRunsIsNotReached) {
    Driven d;
    {
        Future f(d);
        ProtectEnv lock(d.genv());
        f.fire();
        // The statement is destroyed while its computation is still held back by the lock, so the
        // computation has to notice on delivery that its target is gone.
        f.action.reset();
    }
    d.genv()->wait_cpu_threads();
    // The earlier Program died with the Future, but $y lives in the global frame of d and can be
    // read through a new one.
    Program s(d);
    EXPECT_EQ(s.printed("$y"), "0");
}
