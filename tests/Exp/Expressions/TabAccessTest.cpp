// Indexed access: run time, score time, printing, emission and copies.
#include "Base/ExecutionState.h"
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Exp/Expressions/TabAccess.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace et;
using host_console::Capture;

namespace {

using Tree = std::unique_ptr<Expression>;

// The location given to the accesses built here. Reported errors and warnings end with a second
// line that spells it out, so the numbers 4, 2 and 10 must stay in step with where_text below.
const yy::location where = at_line(4, 2, 10);
const std::string where_text = "    at line 4, characters 2-10  file score.txt";

// Three elements of mixed type, so a wrong position shows up in the type as well as in the value.
// Valid indices are 0 to 2, and 3 is the first one outside.
Value tab3() {
    return make_tab({IntValue(10), str("x"), IntValue(30)});
}

// An access to a constant head, read through a variable so that it stays dynamic.
Tree access(Value head, std::vector<Expression*> indices) {
    // The node takes over the raw pointers of the head and the indices, so callers pass freshly
    // allocated expressions and do not free them.
    return Tree(new TabAccess(var("$t", std::move(head)), std::move(indices), where));
}

// One row of the run-time table. The indices are plain values that the loop wraps in variables,
// and errors is the exact list of lines expected, empty when the access must stay silent.
struct Case {
    const char* what;
    Value head;
    std::vector<Value> indices;
    std::string expected;
    std::vector<std::string> errors;
};

} // namespace

TEST(TabAccess, RunTime) {
    // The rows have different lengths, so the size quoted in an error tells which level failed:
    // size=2 is the outer tab.
    const Value nested = make_tab({make_tab({IntValue(1), IntValue(2)}), make_tab({IntValue(3)})});
    const Value map = make_map({{IntValue(1), IntValue(2)}});
    // An index outside a tab gives undef plus an error, and a following index is then applied to
    // that undef without a second error. A scalar gives itself at a non-negative index, so 5[3] is
    // 5.
    const std::vector<Case> cases = {
        {"second element", tab3(), {IntValue(1)}, "String \"x\"", {}},
        {"float index truncates", tab3(), {FloatValue(1.7)}, "String \"x\"", {}},
        {"past the end",
         tab3(),
         {IntValue(3)},
         "Undef <undef>",
         {"Tab index out of bound (index=3, size=3)", where_text}},
        {"negative on a tab",
         tab3(),
         {IntValue(-1)},
         "Undef <undef>",
         {"Tab index out of bound (index=-1, size=3)", where_text}},
        {"two indices", nested, {IntValue(0), IntValue(1)}, "Int 2", {}},
        {"first index out: the second applies to undef",
         nested,
         {IntValue(5), IntValue(0)},
         "Undef <undef>",
         {"Tab index out of bound (index=5, size=2)", where_text}},
        {"an int is tab-promotable", IntValue(5), {IntValue(3)}, "Int 5", {}},
        {"negative on an int",
         IntValue(5),
         {IntValue(-1)},
         "Undef <undef>",
         {"Bad tab access to a tab-promotable value (Int): index is negative (-1d)", where_text}},
        {"undef is tab-promotable", Value(), {IntValue(0)}, "Undef <undef>", {}},
        {"a string", str("abc"), {IntValue(1)}, "String \"b\"", {}},
        {"past a string",
         str("abc"),
         {IntValue(3)},
         "Undef <undef>",
         {"Bad tab access on string: index is out of bound (3 on a string of size 3)", where_text}},
        {"a symbol by its name", symb("xyz"), {IntValue(2)}, "String \"z\"", {}},
        {"a map",
         map,
         {IntValue(0)},
         "Undef <undef>",
         {"Bad tab access : element at indices [0...] does not refer to a tab-promotable value "
          "'MAP{ (1, 2) }'",
          where_text}},
        {"a map inside a tab",
         make_tab({map}),
         {IntValue(0), IntValue(7)},
         "Undef <undef>",
         {"Bad tab access : element at indices [0, 7...] does not refer to a tab-promotable "
          "value 'MAP{ (1, 2) }'",
          where_text}},
        {"a string index",
         tab3(),
         {str("1")},
         "Undef <undef>",
         {"Bad tab access on tab-promotable value (Tab): index is not numeric (String)",
          where_text}},
        {"a NaN index converts to the smallest 32-bit int",
         IntValue(5),
         {FloatValue(std::nan(""))},
         "Undef <undef>",
         {"Bad tab access to a tab-promotable value (Int): index is negative (-2147483648d)",
          where_text}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Expression*> indices;
        // The variables share the name $i but keep their own values: the case with indices 0 and 1
        // reaches 2 in the first row, which one common value could not do.
        for (const Value& i : c.indices)
            indices.push_back(var("$i", i));
        Tree t = access(c.head, indices);
        // The capture has to exist before the evaluation, since it collects what is reported while
        // it is alive.
        Capture capture;
        Value v;
        // A bad access must surface as undef and a report. An exception here would cut short the
        // evaluation of whatever surrounds the access.
        EXPECT_NO_THROW(v = t->eval());
        EXPECT_EQ(described(v), c.expected);
        // Comparing whole lists also catches a surplus message, for instance a second report from
        // an index applied to undef.
        EXPECT_EQ(errors(capture), c.errors);
    }
}

// An index out of a tab's bounds also shows the access being evaluated.
TEST(TabAccess, OutOfBoundShowsTheAccess) {
    Tree t = access(tab3(), {lit(3L)});
    Capture capture;
    t->eval();
    EXPECT_EQ(reports::posts(capture), (std::vector<std::string>{"Error evaluating '$t[3]'"}));
    // No pointer to the evaluated tree may remain in the shared execution state once eval has
    // returned, because t is destroyed at the end of this test.
    EXPECT_EQ(ExecutionState::current().last_expression, nullptr);
}

TEST(TabAccess, AFailedIndexEndsTheAccess) {
    // The tree built next owns this node. The raw pointer is kept to read its evaluation counter,
    // and stays valid while t lives.
    auto* rest = new TestVar("$rest", IntValue(0));
    // A negative index on an int ends the access at once, so the second index is never evaluated.
    // This differs from an index past the end of a tab, where evaluation goes on with undef.
    Tree t = access(IntValue(5), {lit(-1L), rest});
    Capture capture;
    EXPECT_TRUE(t->eval()->is<UndefValue>());
    EXPECT_EQ(*rest->evaluations, 0);
}

TEST(TabAccess, ScoreTime) {
    auto constant = [](Value v) { return new ScoreConstant(v); };
    // A constant tab and a constant index fold to the element.
    Tree folded(new TabAccess(constant(tab3()), {lit(2L)}, where));
    EXPECT_EQ(folded->variability(), VARIABILITY_CONSTANT);
    // When folding succeeds the result is a separate tree that the caller owns. The literal index
    // 2 picks the last element, 30.
    Tree reduced(folded->reduce_static());
    ASSERT_NE(reduced.get(), folded.get());
    EXPECT_EQ(described(reduced->eval()), "Int 30");

    // A tab written out from literals is known at score time just like a constant. The pair
    // returned holds the variability first and the value second.
    Tree literal(new TabAccess(new TabDefinition({lit(1L), lit(2L)}, noloc), {lit(0L)}, where));
    EXPECT_EQ(described(literal->eval_in_score().second), "Int 1");

    // The least constant part decides: a constant head with an index known in the score gives
    // score variability, and a dynamic part on either side makes the access dynamic.
    Tree score_known(new TabAccess(constant(tab3()), {new ScoreKnown(IntValue(0))}, where));
    EXPECT_EQ(score_known->variability(), VARIABILITY_SCORE);

    Tree dynamic_head(new TabAccess(var("$t", tab3()), {lit(0L)}, where));
    EXPECT_EQ(dynamic_head->variability(), VARIABILITY_DYNAMIC);
    Tree dynamic_index(new TabAccess(constant(tab3()), {var("$i")}, where));
    EXPECT_EQ(dynamic_index->variability(), VARIABILITY_DYNAMIC);

    // An access that would fail is left to run time, after a warning.
    struct Warned {
        // The access built in the loop takes over both expressions, so a row can be used for one
        // tree only.
        Expression* head;
        Expression* index;
        const char* warning;
    };
    const Warned warned[] = {
        {constant(tab3()), constant(str("1")),
         "bad tab access in static expression: non numeric expression. Cannot reduce "
         "statically"},
        {lit(5L), lit(-1L),
         "bad tab access in static expression: index is negative (a). Cannot reduce "
         "statically"},
        {constant(str("ab")), lit(2L),
         "bad tab access on static string: index is out of bound. Cannot reduce statically."},
        {constant(make_map({})), lit(0L),
         "bad tab access in static expression: the element (a Map) is not tab-promotable. "
         "Cannot reduce statically"},
    };
    for (const Warned& w : warned) {
        Tree t(new TabAccess(w.head, {w.index}, where));
        Capture capture;
        // A refused fold answers dynamic with undef as its value, which callers must not take for
        // a computed element: the variability says whether the value counts.
        auto [v, x] = t->eval_in_score();
        EXPECT_EQ(v, VARIABILITY_DYNAMIC);
        EXPECT_TRUE(x->is<UndefValue>());
        EXPECT_EQ(warnings(capture),
                  (std::vector<std::string>{w.warning, "    at line 4, characters 2-10  file "
                                                       "score.txt"}));
        EXPECT_TRUE(errors(capture).empty());
        // With nothing to fold, the same node comes back, so there is no second tree to release.
        EXPECT_EQ(t->reduce_static(), t.get());
    }
}

TEST(TabAccess, PrintingEmissionCopiesAndOrder) {
    Tree t(new TabAccess(var("$t"), {var("$i"), lit(2L)}, where));
    EXPECT_EQ(printed(*t), "$t[$i, 2]");
    // The second argument is the priority of the surrounding expression. A high one such as 100
    // puts parentheses around the access.
    EXPECT_EQ(printed(*t, 100), "($t[$i, 2])");
    TypEnv env;
    std::ostringstream os;
    // Several indices become nested calls, the first index innermost, so t[i, 2] reads element 2
    // of the element i.
    EXPECT_TRUE(t->compil(os, env, Tabulation(), 0));
    // Each index is a checked access: one outside the tab is reported at run time.
    EXPECT_EQ(os.str(), "corvala_tab_at(corvala_tab_at(t, i), 2)");
    std::ostringstream failing;
    Tree bad(new TabAccess(var("$t"), {var("$uncompilable"), lit(2L)}, where));
    EXPECT_FALSE(bad->compil(failing, env, Tabulation(), 0));
    // Emission stops at the index that fails: the 2 is not written and its place stays blank. A
    // false result therefore means the stream holds partial text that cannot be used.
    EXPECT_EQ(failing.str(), "corvala_tab_at(corvala_tab_at(t, uncompilable), )");

    Tree copy(t->clone());
    EXPECT_EQ(copy->scloc(), where);
    EXPECT_EQ(t->compare(*copy), 0);
    const TabAccess* copied = dyn_cast<TabAccess>(copy.get());
    ASSERT_EQ(copied, copy.get());
    // The copy must own a head of its own, otherwise both trees would free the same node.
    EXPECT_NE(copied->head(), cast<TabAccess>(t.get())->head());
    EXPECT_EQ(copied->indices().size(), 2u);

    Tree fewer(new TabAccess(var("$t"), {var("$i")}, where));
    // The order matters as well as equality: with the same head, the access with fewer indices
    // sorts first, and $t sorts before $u.
    EXPECT_GT(t->compare(*fewer), 0);
    Tree other_head(new TabAccess(var("$u"), {var("$i"), lit(2L)}, where));
    EXPECT_LT(t->compare(*other_head), 0);
}

TEST(TabAccess, PartsCanBeTakenOver) {
    auto* t = new TabAccess(var("$t", tab3()), {lit(0L)}, where);
    // Ownership of the head and the indices passes to the caller here. The emptied node still has
    // to be deleted, and the parts must go to a new owner, as they do below.
    auto [head, indices] = t->take_parts();
    delete t; // releases nothing it gave away
    Tree again(new TabAccess(head, std::move(indices), where));
    EXPECT_EQ(described(again->eval()), "Int 10");
}
