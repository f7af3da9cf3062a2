// Assignment forms and their errors, tab growth, and printing.
#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/DotExpression.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Expressions/TempoVarAttributes.h"
#include "Exp/Values/TabLimits.h"
#include "Listening/TempoClass.h"
#include "RunTime/Execution/exec.h"

#include <cmath>

using namespace vt;

namespace {

struct AssignmentTest : NodeTest {
    // Builds the node through make_let_assignment, which picks its class from the kind of target,
    // then finalizes it in the global frame. The fixture keeps the result until the end of the
    // test, and the target and value belong to the tree from here on.
    Expression* let(Expression* target, Expression* value, OpAssign_t op = OPASSIGN_SET) {
        return bound(make_let_assignment(&core, target, value, op, noloc));
    }
    Expression* tab_literal(std::initializer_list<long> elements) {
        std::vector<Expression*> nodes;
        for (long e : elements)
            nodes.push_back(new IntValue(e));
        return new TabDefinition(nodes, noloc);
    }
    // $t[i, j ...] as the parser builds it.
    Expression* element(const std::string& tab, std::vector<Expression*> indices) {
        // Not finalized here: let() binds the whole tree at once, so the tab variable and the
        // variables among the indices are resolved together.
        return new TabAccess(var(tab), std::move(indices), noloc);
    }
    // The index and value nodes are handed to the new tree, so a caller needs fresh ones for each
    // call.
    Value assign_element(const std::string& tab, std::vector<Expression*> indices, Expression* v) {
        return let(element(tab, std::move(indices)), v)->eval();
    }
};

TEST_F(AssignmentTest, LetAndTheCompoundForms) {
    struct Case {
        OpAssign_t op;
        long result;
    } cases[] = {{OPASSIGN_SET, 4},
                 {OPASSIGN_PLUS, 14},
                 {OPASSIGN_MINUS, 6},
                 {OPASSIGN_MULT, 40},
                 {OPASSIGN_DIV, 2}};
    for (const Case& c : cases) {
        // Each form overwrites $x, so it is set back to 10 every time. The results are then 10 + 4
        // = 14, 10 - 4 = 6, 10 * 4 = 40 and 10 / 4 = 2, the division of two integers dropping the
        // fraction.
        set_global("$x", IntValue(10));
        Expression* a = let(var("$x"), new IntValue(4), c.op);
        EXPECT_EQ(a->eval()->get_int(), c.result) << op_assign2string(c.op);
        EXPECT_EQ(global("$x")->get_int(), c.result) << op_assign2string(c.op);
    }
    // A value outside the enumeration gives a fixed text instead of an operator.
    EXPECT_STREQ(op_assign2string(static_cast<OpAssign_t>(9)), "internal problem");
    EXPECT_TRUE(errors().empty());
}

TEST_F(AssignmentTest, AnAssignmentIsDatedAndWakesNothingElse) {
    Expression* a = let(var("$x"), new IntValue(1));
    // The instant is set after the tree is built and before it is evaluated, so the dates checked
    // below can only come from the evaluation.
    at(2.0, 3.0);
    a->eval();
    var_management* x = globals.get_vm(std::string("$x"));
    EXPECT_EQ(x->dates[x->slot_of(0)], 2.0);
    EXPECT_EQ(x->rdates[x->slot_of(0)], 3.0);
}

TEST_F(AssignmentTest, TheDummyAssignmentOnlyTakesColonEqual) {
    // A null target stands for the dummy `_`. The wrong operator is reported, but the node still
    // acts as a plain `:=`: it evaluates to 1 and prints as such.
    Expression* a = let(nullptr, new IntValue(1), OPASSIGN_PLUS);
    EXPECT_EQ(a->eval()->get_int(), 1);
    EXPECT_EQ(errors(),
              std::vector<std::string>{
                  "Bad assignment `_ += ...' but only := is allowed for dummy assignment"});
    EXPECT_EQ(text(*a), "(_ := 1)");
}

TEST_F(AssignmentTest, ANonAssignableTargetGivesAPlaceholderVariable) {
    // Kept with own() and not let(): the placeholder is only inspected, so it is not finalized in
    // the global frame.
    Expression* e =
        own(make_let_assignment(&core, new IntValue(3), new IntValue(4), OPASSIGN_SET, noloc));
    ASSERT_NE(dyn_cast<Var>(e), nullptr);
    EXPECT_EQ(dyn_cast<Var>(e)->name, "<not assignable expression>");
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Parse error: expression is not assignable '3'",
                                        "expression not assignable (at unknown location)"}));
}

TEST_F(AssignmentTest, TabElementsGrowTheTabInPlace) {
    core.corvala_verbosity(1);
    let(var("$t"), tab_literal({1, 2}))->eval();
    Value before = global("$t");
    // Index 4 on a tab of size 2 brings it to size 5: cells 2 and 3 are filled with undefined
    // values and cell 4 takes the 7.
    EXPECT_EQ(assign_element("$t", {new IntValue(4)}, new IntValue(7))->get_int(), 7);
    EXPECT_EQ(show(global("$t")), "TAB[1, 2, <undef>, <undef>, 7]");
    EXPECT_EQ(show(before), "TAB[1, 2, <undef>, <undef>, 7]"); // the same tab, changed in place
    // Writing an element is not an assignment of $t itself, so the history of the variable keeps
    // its single place.
    EXPECT_EQ(globals.get_vm(std::string("$t"))->capacity(), 1u);
    EXPECT_EQ(
        posts().front(),
        "index out of bound in array assignment implies resizing (dim = 0, index = 4, size = 2)");
}

TEST_F(AssignmentTest, ATabBuiltOneIndexAtATimeGrowsGeometrically) {
    // `$t[$k] := $k` for $k from 0: the cells move only a logarithmic number of times.
    let(var("$t"), tab_literal({}))->eval();
    // The tree is built once and evaluated n times; $k is read again at each evaluation, both as
    // the index and as the value.
    Expression* step = let(element("$t", {var("$k")}), var("$k"));
    const long n = 100000;
    const Value* cells = nullptr;
    int moves = 0;
    for (long k = 0; k < n; ++k) {
        set_global("$k", IntValue(k));
        step->eval();
        const Value* now = global("$t")->as<TabValue>()->val->data();
        // A changed address of the cells means that the vector was reallocated. The first
        // allocation counts as a move too, since cells starts null.
        if (now != cells) ++moves;
        cells = now;
    }
    const data_tab_t& t = *global("$t")->as<TabValue>()->val;
    ASSERT_EQ(t.size(), static_cast<size_t>(n));
    EXPECT_EQ(t[n - 1]->get_int(), n - 1);
    // Doubling from 1 passes 100000 at 131072, the 18th buffer, so 40 leaves a margin. Growth by
    // one cell at a time could move the cells at nearly every step.
    EXPECT_LE(moves, 40);
    EXPECT_TRUE(errors().empty());
}

TEST(TabGrowth, DoublesUpToTheLimitAndNeverBelowTheWantedSize) {
    // Only the capacity matters: a stand-in vector records what is reserved.
    struct Cells {
        std::size_t room = 0;
        std::size_t capacity() const { return room; }
        // Unlike std::vector, this takes any size as given, even a smaller one, so a needless call
        // that would shrink the room shows up in the case {10, 5, 10}.
        void reserve(std::size_t n) { room = n; }
    };
    struct Case {
        std::size_t room, wanted, expected;
    } cases[] = {
        {0, 1, 1},
        {10, 11, 20},
        {10, 5, 10},
        {10, 100, 100},
        {max_tab_size - 1, max_tab_size, max_tab_size},
        {max_tab_size / 2 + 1, max_tab_size / 2 + 2, max_tab_size},
    };
    // Room 10 doubles to 20 for a wanted 11, but goes straight to 100 when 20 would not be enough.
    // Just above half the limit, doubling would pass max_tab_size, so the limit itself is
    // reserved.
    for (const Case& c : cases) {
        Cells cells{c.room};
        reserve_for_growth(cells, c.wanted);
        EXPECT_EQ(cells.room, c.expected) << c.room << " " << c.wanted;
    }
}

TEST_F(AssignmentTest, NewInnerTabsAreDistinct) {
    core.corvala_verbosity(1);
    let(var("$t"), tab_literal({}))->eval();
    // Index 1 on an empty tab creates rows 0 and 1, both as empty tabs because another index
    // follows. Row 1 then grows by one cell for the 5, and row 0 stays empty.
    assign_element("$t", {new IntValue(1), new IntValue(0)}, new IntValue(5));
    EXPECT_EQ(show(global("$t")), "TAB[TAB[], TAB[5]]");
    // Growing a row before the last index, then the last one.
    EXPECT_EQ(posts(),
              (std::vector<std::string>{
                  "index out of bound in array assignment implies resizing (dim = 0, index = 1, "
                  "size = 0)",
                  "index out of bound in array assignment implies resizing (dim = 1, index = 0, "
                  "size = 0)"}));
    assign_element("$t", {new IntValue(2), new IntValue(0)}, new IntValue(6));
    // Writing into row 0 last shows that the rows made by growth do not share their cells:
    // otherwise the 1 would appear in another row as well.
    assign_element("$t", {new IntValue(0), new IntValue(0)}, new IntValue(1));
    EXPECT_EQ(show(global("$t")), "TAB[TAB[1], TAB[5], TAB[6]]");
}

TEST_F(AssignmentTest, BadIndicesAndBadTabs) {
    let(var("$t"), tab_literal({1, 2}))->eval();
    set_global("$i", IntValue(3));
    struct Case {
        Expression* index;
        const char* error;
    } cases[] = {
        {new IntValue(-1), "Negative index in array assignment (-1)"},
        {new StringValue(std::make_shared<std::string>("a")),
         "Index in array assignement must be a numeric."},
        {new IntValue(1L << 40), "Index in array assignment too large (1099511627776): a tab holds "
                                 "at most 16777216 elements"},
        {new FloatValue(std::nan("")), "Negative index in array assignment (-2147483648)"},
    };
    // Each of these indices is refused before anything is written: the assignment gives an
    // undefined value and the tab keeps its two elements. The NaN falls under the negative indices
    // because it is turned into an integer first, as the number in its message shows.
    for (const Case& c : cases) {
        capture.clear();
        EXPECT_TRUE(assign_element("$t", {c.index}, new IntValue(0))->is<UndefValue>());
        EXPECT_EQ(errors().front(), c.error);
        EXPECT_EQ(show(global("$t")), "TAB[1, 2]");
    }
    capture.clear();
    // A fractional index only draws a warning: 1.5 is cut to 1 and the assignment goes through, so
    // element 1 becomes 0.
    EXPECT_EQ(assign_element("$t", {new FloatValue(1.5)}, new IntValue(0))->get_int(), 0);
    EXPECT_EQ(errors().front(), "Warning: float used as a tab index and its value is not an "
                                "integer by more than E-4");
    EXPECT_EQ(show(global("$t")), "TAB[1, 0]");

    capture.clear();
    set_global("$n", IntValue(3));
    EXPECT_TRUE(assign_element("$n", {new IntValue(0)}, new IntValue(1))->is<UndefValue>());
    EXPECT_EQ(errors().front(), "TabAssignement: left hand side is not an array (got a Int).");
    EXPECT_EQ(posts().back(), "error evaluating '$n[0] := 1'");
    capture.clear();
    // With two indices, element 0 must itself be a tab. Here it is the integer 1, so the message
    // names the element and the dimension where the descent stopped.
    EXPECT_TRUE(assign_element("$t", {new IntValue(0), new IntValue(0)}, new IntValue(1))
                    ->is<UndefValue>());
    EXPECT_EQ(errors().front(),
              "TabAssignement: element 0 of dimension 0 is not an array (got a Int).");
}

TEST_F(AssignmentTest, CompoundTabAssignmentReadsTheElement) {
    let(var("$t"), tab_literal({1, 2}))->eval();
    // Element 1 holds 2, so the result is 2 + 10 = 12; element 0 is left alone.
    let(element("$t", {new IntValue(1)}), new IntValue(10), OPASSIGN_PLUS)->eval();
    EXPECT_EQ(show(global("$t")), "TAB[1, 12]");
}

TEST_F(AssignmentTest, LocalAssignmentThroughAnExeValue) {
    Environment frame(&core);
    frame.define_var("$x", -1, IntValue(0), false, false);
    // The exe stands for a running instance. Its envs hold plain addresses of frames, in which the
    // assignment looks for $x, so a frame must be alive whenever an assignment goes through the
    // exe.
    auto exe = SharedObject<CorvTimer>::make(&core);
    exe->envs.push_back(&frame);
    // Evaluating this value sets $evaluated to 1, which lets the test tell whether the right-hand
    // side was evaluated at all.
    Expression* count = let(var("$evaluated"), new IntValue(1)); // the value has an effect
    auto local_assign = [&](const Value& head) {
        set_global("$p", head);
        set_global("$evaluated", IntValue(0));
        // The new tree takes its value node, while the fixture already owns count, so a clone is
        // passed each time.
        auto* dot = new IndirectLocalAssignment(&core, "$x", var("$p"), count->clone(), noloc);
        return bound(dot)->eval();
    };
    EXPECT_EQ(local_assign(ExeValue(exe->uid()))->get_int(), 1);
    EXPECT_EQ(frame.unsafe_get_var(std::string("$x"))->get_int(), 1);
    EXPECT_EQ(global("$evaluated")->get_int(), 1);

    // Exe 0 is the dummy, 3 is no exe at all, and the uid moved by 1000 designates no live object.
    // The first two report the head and then the bad left-hand side; the vanished one gives a
    // single message.
    struct Case {
        Value head;
        std::vector<std::string> errors;
    } cases[] = {
        {ExeValue(0UL),
         {"Local Assignment '$x' on dummy exe", "Local assignment: bad lhs (at unknown location)"}},
        {IntValue(3),
         {"Local Assignment '$x' does not refer to a bloc (got a Int)",
          "Local assignment: bad lhs (at unknown location)"}},
        {ExeValue(exe->uid() + 1000),
         {"Local assignment to a vanished block (at unknown location)"}},
    };
    for (const Case& c : cases) {
        capture.clear();
        EXPECT_TRUE(local_assign(c.head)->is<UndefValue>());
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(global("$evaluated")->get_int(), 0); // the value is not evaluated
    }
    capture.clear();
    Environment other(&core);
    // The exe is still alive, but its only frame now lacks $x. The assignment reports this and
    // gives an undefined value: it does not create the variable.
    exe->envs = {&other};
    EXPECT_TRUE(local_assign(ExeValue(exe->uid()))->is<UndefValue>());
    EXPECT_EQ(errors().front(), "Local variable '$x' not found in the context of processus " +
                                    std::to_string(exe->uid()) + " (assignment)");
}

// $p.$x := e and $p.$x += e, as the grammar hands them over: the local of the instance is
// written, the compound form reading it first.
TEST_F(AssignmentTest, ADotTargetWritesTheLocalOfTheInstance) {
    Environment frame(&core);
    frame.define_var("$x", -1, IntValue(5), false, false);
    auto exe = SharedObject<CorvTimer>::make(&core);
    exe->envs.push_back(&frame);
    set_global("$p", ExeValue(exe->uid()));
    Expression* add =
        let(new DotExpression(&core, var("$p"), "$x", noloc), new IntValue(2), OPASSIGN_PLUS);
    // The factory turns a DotExpression target into the node for locals, so `$p.$x += 2` reads 5
    // in the frame of the exe and writes 7 there.
    EXPECT_STREQ(Expression::etag_name(add->etag()), "IndirectLocalAssignment");
    EXPECT_EQ(add->eval()->get_int(), 7);
    EXPECT_EQ(frame.unsafe_get_var(std::string("$x"))->get_int(), 7);
    EXPECT_EQ(
        let(new DotExpression(&core, var("$p"), "$x", noloc), new IntValue(1))->eval()->get_int(),
        1);
    EXPECT_EQ(frame.unsafe_get_var(std::string("$x"))->get_int(), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(AssignmentTest, TempoAttributes) {
    set_global("$v", IntValue(0));
    // $v was set as an ordinary variable; the tempo data that its attributes read and write has to
    // be attached before the trees are evaluated.
    globals.get_vm(std::string("$v"))->tempo_var = std::make_unique<t_tempo_var>();
    auto* attribute = new TempoVarAttributes(&core, "$v", TVP_TEMPO, noloc);
    Expression* a = let(attribute, new IntValue(120));
    EXPECT_STREQ(Expression::etag_name(a->etag()), "TempoVarParamAssignment");
    EXPECT_EQ(a->eval()->get_int(), 120);
    EXPECT_EQ(globals.get_vm(std::string("$v"))->tempo_var->get_tempo(), 120.0);
    Expression* read = bound(new TempoVarAttributes(&core, "$v", TVP_TEMPO, noloc));
    // The integer 120 was stored as a tempo, so it reads back as a floating-point number.
    EXPECT_EQ(read->eval()->get_double(), 120.0);
    // Listed by name, so that the listing reads back.
    EXPECT_EQ(text(*read), "$v.tempo");
    EXPECT_EQ(TempoVarAttributes::name2param().at("frequency"), TVP_FREQ);
}

TEST_F(AssignmentTest, PrintingAndCopies) {
    struct Case {
        Expression* e;
        const char* top;
        const char* inner;
    } cases[] = {
        {let(var("$x"), new IntValue(3)), "($x := 3)", "$x := 3"},
        {let(element("$t", {new IntValue(1), var("$j")}), new IntValue(5)), "($t[1, $j] := 5)",
         "$t[1, $j] := 5"},
        {bound(new IndirectLocalAssignment(&core, "$x", var("$p"), new IntValue(2), noloc)),
         "($p.$x := 2)", "$p.$x := 2"},
        {let(var("$x"), new IntValue(2), OPASSIGN_MINUS), "($x := $x - 2)", "$x := $x - 2"},
    };
    // Precedence 0 puts the assignment in parentheses and 1 leaves them out. A compound form is
    // listed expanded, `$x -= 2` as `$x := $x - 2`.
    for (const Case& c : cases) {
        EXPECT_EQ(text(*c.e, 0), c.top);
        EXPECT_EQ(text(*c.e, 1), c.inner);
        Expression* copy = own(c.e->clone());
        EXPECT_EQ(text(*copy, 0), c.top);
        EXPECT_EQ(copy->compare(*c.e), 0);
    }
    EXPECT_NE(cases[0].e->compare(*cases[3].e), 0);
    // A copy shares its parts: evaluating it assigns the same variable.
    own(cases[0].e->clone())->eval();
    EXPECT_EQ(global("$x")->get_int(), 3);
}

} // namespace

TEST_F(AssignmentTest, ATabAssignedIntoItselfGetsItsValueOfThatMoment) {
    // $t := [0]; $t[0] := $t   and   $u := [$t]; $t[1] := $u
    let(var("$t"), tab_literal({0}))->eval();
    // The value stored is a copy of [0], not the tab itself, so $t becomes [[0]] and does not
    // contain itself.
    assign_element("$t", {new IntValue(0)}, var("$t"));
    EXPECT_EQ(global("$t")->ARoot::show(), "TAB[TAB[0]]");
    // $u holds the very tab of $t, not a copy, so the growth of $t below is seen through $u.
    let(var("$u"), new TabDefinition({var("$t")}, noloc))->eval();
    // $t first grows to [[0], <undef>]. $u, which contains $t, is then [[[0], <undef>]], and a
    // copy of that goes into element 1. Storing $u without copying would make $t reachable from
    // itself.
    assign_element("$t", {new IntValue(1)}, var("$u"));
    const Value t = global("$t");
    // The tab has grown to two elements before the value is taken.
    EXPECT_EQ(t->ARoot::show(), "TAB[TAB[0], TAB[TAB[TAB[0], <undef>]]]");
    // Comparison and deep copy both walk the whole structure, and they end only because it has no
    // cycle.
    EXPECT_EQ(value_compare(t.forget(), t->deep_copy().forget()), 0);
    EXPECT_TRUE(errors().empty());
    // Freed at the end of the test without a cycle: the leak checker would see one.
}
