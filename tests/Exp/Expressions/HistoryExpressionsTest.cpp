// Dates and histories of variables as expressions, the history operations beneath them,
// and actions used as expressions.
#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Expressions/ActionAsExpression.h"
#include "Exp/Expressions/HistoryExpressions.h"
#include "Exp/Libraries/Function_history.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Action.h"

using namespace vt;

namespace {

// Fixture with one variable whose three assignments each have a date in seconds and a date in
// beats that cannot be confused.
struct HistoryTest : NodeTest {
    // $x with a history of five places, assigned 1, 2, 3 at seconds 1, 2, 3 and beats
    // 10, 20, 30.
    void fill() {
        // The history argument is one less than the number of places: 4 gives five places, the 5
        // that @history_length answers below.
        globals.define_var("$x", false, 4);
        for (long v : {1, 2, 3}) {
            // The clocks must be set before the assignment, which is stamped with them: the value
            // 2 gets second 2.0 and beat 20.0.
            at(static_cast<double>(v), 10.0 * v);
            globals.set_var(unique_id("$x"), IntValue(v));
        }
    }
    Value history(int kind, bool as_tab) {
        return bound(new VarHistories(var("$x"), kind, as_tab, noloc))->eval();
    }
};

TEST_F(HistoryTest, DatesOfTheLastAssignment) {
    fill();
    // ABSOLUTE asks for the date in seconds and RELATIVE for the date in beats; the last
    // assignment was made at 3.0 and 30.0.
    EXPECT_EQ(bound(new DateVar(var("$x"), ABSOLUTE, noloc))->eval()->get_double(), 3.0);
    EXPECT_EQ(bound(new DateVar(var("$x"), RELATIVE, noloc))->eval()->get_double(), 30.0);
    // An integer index counts assignments back from the newest: two steps back from 3 is the value
    // 1, assigned at beat 10.
    auto* past = new Var(&core, "$x", new IntValue(2), noloc);
    EXPECT_EQ(bound(new DateVar(past, RELATIVE, noloc))->eval()->get_double(), 10.0);
    // A duration goes back in time instead. The clock still stands at second 3.0, so 1.5 seconds
    // earlier is 1.5, when the assignment made at 1.0 was in force.
    auto* delayed = new Var(&core, "$x", new CorvDuration(1.5, ABSOLUTE), noloc);
    EXPECT_EQ(bound(new DateVar(delayed, ABSOLUTE, noloc))->eval()->get_double(), 1.0);
    // Checked before the next case, which does report an error.
    EXPECT_TRUE(errors().empty());

    EXPECT_TRUE(bound(new DateVar(var("$never"), ABSOLUTE, noloc))->eval()->is<UndefValue>());
    EXPECT_EQ(errors(), std::vector<std::string>{"Date of variable 0$never is undefined"});
}

TEST_F(HistoryTest, HistoriesNewestFirstWithoutUndefinedPlaces) {
    fill();
    struct Case {
        int kind;
        bool as_tab;
        const char* result;
    } cases[] = {
        {VarHistories::values, true, "TAB[3, 2, 1]"},
        {VarHistories::values, false, "MAP{ (1, 3), (2, 2), (3, 1) }"},
        {VarHistories::dates, true, "TAB[3.0, 2.0, 1.0]"},
        {VarHistories::rdates, true, "TAB[30.0, 20.0, 10.0]"},
        {VarHistories::rdates, false, "MAP{ (1, 30.0), (2, 20.0), (3, 10.0) }"},
    };
    // The map forms use the rank in the history as key, with 1 for the newest. The two places
    // never assigned appear in neither form.
    for (const Case& c : cases)
        EXPECT_EQ(show(history(c.kind, c.as_tab)), c.result);
    // The length counts the places reserved, not the assignments made: 5 here, with only three
    // values assigned.
    EXPECT_EQ(history(VarHistories::length, false)->get_int(), 5);

    // An undefined value assigned leaves a gap in the map's keys.
    globals.set_var(unique_id("$x"), Value());
    globals.set_var(unique_id("$x"), IntValue(5));
    // Newest first, the places now hold 5, undefined, 3, 2, 1. The map keeps each rank, so key 2
    // is missing, while the tab closes the gap and loses the ranks.
    EXPECT_EQ(show(history(VarHistories::values, false)), "MAP{ (1, 5), (3, 3), (4, 2), (5, 1) }");
    EXPECT_EQ(show(history(VarHistories::values, true)), "TAB[5, 3, 2, 1]");
}

TEST_F(HistoryTest, PrintedForms) {
    struct Case {
        Expression* e;
        const char* text;
    } cases[] = {
        {new DateVar(var("$x"), ABSOLUTE, noloc), "@date($x) "},
        {new DateVar(new Var(&core, "$x", new IntValue(1), noloc), RELATIVE, noloc),
         "@rdate([1#]:$x) "},
        {new VarHistories(var("$x"), VarHistories::length, true, noloc), "@history_length($x)"},
        {new VarHistories(var("$x"), VarHistories::values, true, noloc), "@tab_history($x)"},
        {new VarHistories(var("$x"), VarHistories::dates, false, noloc), "@map_history_date($x)"},
        {new VarHistories(var("$x"), VarHistories::rdates, true, noloc), "@tab_history_rdate($x)"},
    };
    for (const Case& c : cases) {
        own(c.e);
        EXPECT_EQ(text(*c.e), c.text);
        // A high precedence puts parentheses around the whole text, including the trailing blank
        // of the date forms, as in "(@date($x) )".
        EXPECT_EQ(text(*c.e, 100), std::string("(") + c.text + ")");
    }
    // Index expressions are told apart by identity: only a copy without one is equal.
    EXPECT_EQ(own(cases[0].e->clone())->compare(*cases[0].e), 0);
    EXPECT_NE(own(cases[1].e->clone())->compare(*cases[1].e), 0);
    // The unit, the kind and the form take part in the order.
    EXPECT_NE(cases[0].e->compare(*own(new DateVar(var("$x"), RELATIVE, noloc))), 0);
    // Both are tab forms of the same variable, so only the kind, values against dates in beats,
    // can tell them apart.
    EXPECT_NE(cases[3].e->compare(*cases[5].e), 0);
}

// An action that counts its firings and makes a running instance each time.
struct CountingAction : Action {
    explicit CountingAction(corvala_core* c) : Action("counting", noloc) { core = c; }
    unsigned long Fire(double position, double, duration_type) override {
        positions.push_back(position);
        // Keeping a reference to the instance lets the test read its uid after the firing. The
        // next firing replaces it.
        last = SharedObject<CorvTimer>::make(core);
        last->set_context(); // the expression restores the context afterwards
        return last->uid();
    }
    std::ostream& show(std::ostream& os) const override { return os << "print \"hi\""; }
    std::vector<double> positions;
    SharedPtr<CorvTimer> last;
};

TEST_F(HistoryTest, AnActionAsAnExpressionLaunchesItAtEachEvaluation) {
    auto* action = new CountingAction(&core);
    auto* e = own(new ActionAsExpression(action, noloc));
    // The current beat, 4.0, is the position that a plain eval passes to Fire;
    // eval_with_current_pos passes its own argument instead.
    at(1.0, 4.0);
    Value first = e->eval();
    ASSERT_TRUE(first->is<ExeValue>());
    EXPECT_EQ(first->as<ExeValue>()->val, action->last->uid());
    // Fire left the new instance as the current context, so the 0 shows that the expression put
    // the earlier context back.
    EXPECT_EQ(core.current_exe_uid(), 0u);
    // The copy fires the same action object and not a duplicate of it, which is why both positions
    // end up in one list.
    Value second = own(e->clone())->eval_with_current_pos(7.5);
    EXPECT_NE(second->as<ExeValue>()->val, first->as<ExeValue>()->val);
    EXPECT_EQ(action->positions, (std::vector<double>{4.0, 7.5}));
    action->last = nullptr;

    EXPECT_EQ(text(*e), "EXPR {\nprint \"hi\"\n}\n");
    // An embedded action prints without its EXPR wrapper, until the verbosity of the core is
    // raised to 2, which brings the wrapper back.
    e->embed();
    EXPECT_EQ(text(*e), "print \"hi\"");
    core.corvala_verbosity(2);
    EXPECT_EQ(text(*e), "EXPR {\nprint \"hi\"\n}\n");
    EXPECT_EQ(dyn_cast<ActionAsExpression>(e), e);
}

} // namespace

namespace {

// Three places: an undefined value assigned leaves a gap in the keys of the map forms.
TEST_F(HistoryTest, HistoryOperationsOfThreePlaces) {
    // Here the argument 2 gives three places, so the three assignments below fill the history
    // exactly.
    globals.define_var("$g", 2, Value(), false, true);
    for (const Value& v : {Value(IntValue(6)), Value(), Value(IntValue(7))})
        globals.set_var(unique_id("$g"), v);
    const var_management& g = *globals.get_vm("$g");
    // Newest first, the places hold 7, undefined, 6. The value 6 keeps its rank 3 as key in the
    // map, but becomes the second element of the tab.
    EXPECT_EQ(show(make_history_val_map(g)), "MAP{ (1, 7), (3, 6) }");
    EXPECT_EQ(show(make_history_val_tab(g)), "TAB[7, 6]");
}

} // namespace
