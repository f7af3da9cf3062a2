// The operator nodes: evaluation, short-circuit, folding, negation, copies and order.
#include "Base/ExecutionState.h"
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/ScoreConstant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

using namespace et;
using host_console::Capture;

namespace {

using Tree = std::unique_ptr<Expression>;

// The size of this list, 13, is part of the count checked at the end of the folding test, so a new
// operator changes that count too.
const std::vector<e_binop> all_binops = {BINOP_PLUS, BINOP_MINUS, BINOP_MULT, BINOP_DIV, BINOP_MOD,
                                         BINOP_LT,   BINOP_LE,    BINOP_EQ,   BINOP_NE,  BINOP_GT,
                                         BINOP_GE,   BINOP_AND,   BINOP_OR};

// Constants of every kind the operators treat differently.
std::vector<Value> constants() {
    // Fourteen values, also counted by the folding test. They include zero divisors, `LONG_MAX` to
    // push integer results past the range, NaN and negative zero, an empty string, the undefined
    // value and two containers.
    return {IntValue(0),
            IntValue(5),
            IntValue(-7),
            IntValue(LONG_MAX),
            FloatValue(2.5),
            FloatValue(std::nan("")),
            FloatValue(-0.0),
            BoolValue(true),
            BoolValue(false),
            str("ab"),
            str(""),
            Value(),
            make_tab({IntValue(1), FloatValue(2)}),
            make_map({{IntValue(1), IntValue(2)}})};
}

// Turns a value into an operand the tree can own. Garbageable values, such as the tables and maps,
// are wrapped in a constant node, and the others are cloned because they are expressions
// themselves. The caller owns the result.
Expression* node_of(const Value& v) {
    if (v->garbageable()) return new ScoreConstant(v);
    return v->clone();
}

// A node that records the last evaluated expression at the moment it is evaluated.
struct Probe : NonConstantExpression {
    Probe() : NonConstantExpression(noloc) {}
    Probe* clone() const override { return new Probe(*this); }
    // Writes through the shared pointer, which is why a const method can leave a trace that the
    // test reads afterwards.
    Value eval() const override {
        *seen = ExecutionState::current().last_expression;
        return IntValue(1);
    }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << "$probe"; }
    // The tag is registered on the first call and reused later, so all probes share one identity.
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_SpecialVariable, "Probe");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    // Shared so that a test can keep a handle on the record while the tree owns the probe. A clone
    // writes to the same record.
    std::shared_ptr<const Expression*> seen = std::make_shared<const Expression*>(nullptr);
};

} // namespace

// A constant tree folds to exactly what it evaluates to, for every operator and every
// pair of kinds, reports included on both sides.
TEST(OperatorExpression, FoldingEqualsEvaluation) {
    // Many of the pairs make no sense for their operator and raise reports, which are collected
    // here.
    Capture capture;
    const std::vector<Value> values = constants();
    int checked = 0;
    for (e_binop op : all_binops)
        for (const Value& a : values)
            for (const Value& b : values) {
                // Operands are built anew for each pair, since the tree takes ownership of them.
                Tree tree(bin(op, node_of(a), node_of(b)));
                SCOPED_TRACE(printed(*tree));
                Value run;
                std::pair<variability_t, Value> folded;
                EXPECT_NO_THROW(run = tree->eval());
                EXPECT_NO_THROW(folded = tree->eval_in_score());
                EXPECT_EQ(folded.first, VARIABILITY_CONSTANT);
                // Compares descriptions and not values: NaN differs from itself under `==`, and
                // 0.0 equals -0.0, while the text keeps the kind and the sign apart.
                EXPECT_EQ(described(folded.second), described(run));
                Tree reduced(tree->reduce_static());
                // When nothing folds, `reduce_static` returns the node itself. Two smart pointers
                // would then own it, so one lets go before the loop continues. After a real fold
                // the result is a separate node, and both are freed.
                if (reduced.get() == tree.get()) {
                    reduced.release();
                    ADD_FAILURE() << "a constant tree did not fold";
                    continue;
                }
                EXPECT_EQ(described(reduced->eval()), described(run));
                ++checked;
            }
    // The unary operators are compared through `eval_in_score` only; static reduction is not tried
    // on them here.
    for (e_monop op : {UNOP_NOT, UNOP_MINUS})
        for (const Value& a : values) {
            Tree tree(un(op, node_of(a)));
            SCOPED_TRACE(printed(*tree));
            EXPECT_EQ(described(tree->eval_in_score().second), described(tree->eval()));
            ++checked;
        }
    // 13 operators on 14 x 14 pairs give 2548, and 2 operators on 14 values give 28, so 2576 in
    // all. A pair that does not fold skips the increment and shows up here as well.
    EXPECT_EQ(checked, 13 * 14 * 14 + 2 * 14);
}

// The result is a truth value and not one of the operands: 5 || 0 gives `true`, not 5. Folding and
// evaluation must agree on this, or a folded program would print something else.
TEST(OperatorExpression, LogicalOperatorsFoldToTruthValues) {
    struct Case {
        e_binop op;
        Value left;
        Value right;
        bool expected;
    };
    const std::vector<Case> cases = {
        {BINOP_OR, IntValue(5), IntValue(0), true},
        {BINOP_AND, IntValue(1), IntValue(5), true},
        {BINOP_AND, IntValue(0), IntValue(5), false},
        {BINOP_OR, str(""), str("x"), true},
        {BINOP_AND, BoolValue(true), IntValue(0), false},
        {BINOP_OR, BoolValue(false), IntValue(2), true},
    };
    for (const Case& c : cases) {
        Tree tree(bin(c.op, node_of(c.left), node_of(c.right)));
        SCOPED_TRACE(printed(*tree));
        auto [v, x] = tree->eval_in_score();
        EXPECT_EQ(v, VARIABILITY_CONSTANT);
        EXPECT_EQ(described(x), std::string("Bool ") + (c.expected ? "true" : "false"));
        EXPECT_EQ(described(tree->eval()), described(x));
    }
}

// The right operand of "&&" and "||" is not evaluated, nor looked at in the score, when the
// left one decides.
TEST(OperatorExpression, ShortCircuit) {
    // The counter is copied out before the tree takes the node, so it can be read whatever becomes
    // of the node.
    auto* x = new TestVar("$x", IntValue(7));
    auto evaluations = x->evaluations;
    // 5 counts as true and decides the "||". The fold is therefore constant although the right
    // operand is a variable, and the counter stays at 0 after both the fold and the evaluation.
    Tree or_tree(bin(BINOP_OR, lit(5L), x));
    auto [v, value] = or_tree->eval_in_score();
    EXPECT_EQ(v, VARIABILITY_CONSTANT);
    EXPECT_EQ(described(value), "Bool true");
    EXPECT_EQ(described(or_tree->eval()), "Bool true");
    EXPECT_EQ(*evaluations, 0);

    auto* y = new TestVar("$y", IntValue(7));
    Tree and_tree(bin(BINOP_AND, new BoolValue(false), y));
    EXPECT_EQ(described(and_tree->eval()), "Bool false");
    EXPECT_EQ(*y->evaluations, 0);

    // Undecided: the right operand is evaluated, and makes the fold dynamic.
    auto* z = new TestVar("$z", IntValue(7));
    // 0 leaves the "||" open, so the result depends on `$z`: 7 gives `true` after exactly one
    // evaluation.
    Tree dyn(bin(BINOP_OR, lit(0L), z));
    EXPECT_EQ(dyn->variability(), VARIABILITY_DYNAMIC);
    EXPECT_EQ(described(dyn->eval()), "Bool true");
    EXPECT_EQ(*z->evaluations, 1);
}

TEST(OperatorExpression, OperandsAreEvaluatedLeftFirstAndOnce) {
    auto* a = new TestVar("$a", IntValue(8));
    auto* b = new TestVar("$b", IntValue(3));
    // Subtraction shows which operand went where: 8 - 3 is 5, and swapped operands would give -5.
    // The two counters show that neither was evaluated twice.
    Tree t(bin(BINOP_MINUS, a, b));
    EXPECT_EQ(described(t->eval()), "Int 5");
    EXPECT_EQ(*a->evaluations, 1);
    EXPECT_EQ(*b->evaluations, 1);
    *a->value = str("x");
    // The clones see the string just stored in `$a`. The sum becomes a concatenation, and "x3"
    // rather than "3x" again fixes the order.
    EXPECT_EQ(described(Tree(bin(BINOP_PLUS, a->clone(), b->clone()))->eval()), "String \"x3\"");
}

TEST(OperatorExpression, VariabilityCombines) {
    // Makes a fresh node at each use, because each tree frees its operands.
    auto known = [] { return new ScoreKnown(IntValue(2)); };
    // The more variable operand wins, on whichever side it stands: constant with score gives
    // score, and score with a variable gives dynamic.
    EXPECT_EQ(Tree(bin(BINOP_PLUS, known(), lit(1L)))->variability(), VARIABILITY_SCORE);
    EXPECT_EQ(Tree(bin(BINOP_PLUS, lit(1L), known()))->variability(), VARIABILITY_SCORE);
    EXPECT_EQ(Tree(bin(BINOP_PLUS, lit(1L), lit(1L)))->variability(), VARIABILITY_CONSTANT);
    EXPECT_EQ(Tree(bin(BINOP_PLUS, known(), var("$x")))->variability(), VARIABILITY_DYNAMIC);
    EXPECT_EQ(Tree(un(UNOP_MINUS, known()))->variability(), VARIABILITY_SCORE);
    // A score-known node is not folded by reduce_static.
    Tree t(bin(BINOP_PLUS, known(), lit(1L)));
    // The same pointer comes back and `t` still owns it, so it is compared and not put into a
    // second owner.
    EXPECT_EQ(t->reduce_static(), t.get());
    EXPECT_EQ(described(t->eval_in_score().second), "Int 3");
}

TEST(OperatorExpression, NegationRecordsItselfWhileItEvaluates) {
    auto* probe = new Probe;
    // Keeps the record reachable once `neg` owns the probe.
    auto seen = probe->seen;
    Tree neg(un(UNOP_MINUS, probe));
    // Starts from a known value, so the last check can tell that the negation put back what it
    // found and did not leave its own address behind.
    ExecutionState::current().last_expression = nullptr;
    neg->eval();
    // During the operand's evaluation the recorded expression is the negation, so a report raised
    // there can name it.
    EXPECT_EQ(*seen, neg.get());
    EXPECT_EQ(ExecutionState::current().last_expression, nullptr);
    // A binary expression does not record itself.
    auto* probe2 = new Probe;
    Tree sum(bin(BINOP_PLUS, probe2, lit(1L)));
    sum->eval();
    EXPECT_EQ(*probe2->seen, nullptr);
}

// `LONG_MIN` is the edge case: its opposite does not fit in a long, and the expected result is
// `LONG_MIN` itself. The two zeros check that the sign flips, which subtracting from 0 would miss
// for 0.0.
TEST(OperatorExpression, MakeNegFoldsNumbersAsEvaluationDoes) {
    struct Case {
        Expression* operand;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {lit(3L), "Int -3"},      {lit(LONG_MIN), "Int -9223372036854775808"},
        {lit(2.5), "Float -2.5"}, {lit(0.0), "Float -0.0"},
        {lit(-0.0), "Float 0.0"},
    };
    for (const Case& c : cases) {
        // Evaluates a clone first, because `make_neg` takes over the operand on the next line.
        const std::string run = described(Tree(un(UNOP_MINUS, c.operand->clone()))->eval());
        Tree folded(make_neg(c.operand));
        // `is_value` answers null for a node that is not a value, and the next line dereferences
        // it.
        ASSERT_NE(folded->is_value(), nullptr);
        EXPECT_EQ(described(*folded->is_value()), c.expected);
        EXPECT_EQ(c.expected, run);
    }
    // A variable cannot be folded, so a negation node without a location is built. Its text
    // depends on where it stands: alone the operand is bracketed, but as the left operand of a sum
    // it is not.
    Tree negated(make_neg(var("$x")));
    EXPECT_EQ(negated->scloc(), noloc);
    EXPECT_EQ(printed(*negated), "-($x)");
    Tree in_sum(bin(BINOP_PLUS, make_neg(var("$x")), lit(1L)));
    EXPECT_EQ(printed(*in_sum), "-$x + 1");
}

TEST(OperatorExpression, CopiesAreDeep) {
    const yy::location loc = at_line(3, 1, 9);
    Tree b(new BinaryExpression(loc, BINOP_MULT, var("$a"), lit(2L)));
    Tree u(new UnaryExpression(loc, UNOP_NOT, var("$a")));
    Tree bc(b->clone());
    Tree uc(u->clone());
    // The two kinds differ: a copied binary node loses its location, while a copied unary node
    // keeps it. The comparison still answers 0 for the binary pair, so locations take no part in
    // it.
    EXPECT_EQ(bc->scloc(), noloc);
    EXPECT_EQ(uc->scloc(), loc);
    EXPECT_EQ(b->compare(*bc), 0);
    EXPECT_EQ(u->compare(*uc), 0);
    // Equal in structure but distinct in address. With a shared operand, both trees would free it.
    EXPECT_NE(static_cast<BinaryExpression*>(bc.get())->lhs(),
              static_cast<BinaryExpression*>(b.get())->lhs());
}

TEST(OperatorExpression, StructuralOrder) {
    Tree plus(bin(BINOP_PLUS, var("$a"), lit(1L)));
    Tree minus(bin(BINOP_MINUS, var("$a"), lit(1L)));
    Tree plus2(bin(BINOP_PLUS, var("$a"), lit(2L)));
    Tree plus_b(bin(BINOP_PLUS, var("$b"), lit(1L)));
    // The operator separates the first pair, since the operands are equal. With the same operator,
    // a difference in the right operand orders the second pair and one in the left operand the
    // third.
    EXPECT_LT(plus->compare(*minus), 0);
    EXPECT_LT(plus->compare(*plus2), 0);
    EXPECT_LT(plus->compare(*plus_b), 0);
    EXPECT_GT(plus->compare(*Tree(un(UNOP_MINUS, var("$a")))), 0); // by class identity
    EXPECT_LT(Tree(un(UNOP_NOT, var("$a")))->compare(*Tree(un(UNOP_MINUS, var("$a")))), 0);
    EXPECT_TRUE(*plus == *Tree(plus->clone()));
}

TEST(OperatorExpression, TraversalsReachEveryOperand) {
    auto* a = new TestVar("$a");
    auto* b = new TestVar("$b");
    Tree t(un(UNOP_MINUS, bin(BINOP_PLUS, a, b)));
    // Goes through the negation and the sum down to both leaves. A count of 1 on each means that
    // neither was skipped nor bound twice.
    Expression::finalize(t.get(), static_cast<Environment*>(nullptr));
    EXPECT_EQ(*a->bindings, 1);
    EXPECT_EQ(*b->bindings, 1);
    EXPECT_EQ(a->last_level, -666);
    EXPECT_TRUE(t->check_variable_environment());
    auto* unbound = new TestVar("$unbound");
    auto* after = new TestVar("$after");
    Tree u(bin(BINOP_PLUS, unbound, after));
    // One operand that fails the check is enough to make the whole sum answer false.
    EXPECT_FALSE(u->check_variable_environment());
    Expression::finalize(nullptr, static_cast<Environment*>(nullptr)); // nothing happens
}

TEST(OperatorExpression, CompilAnswersWhetherEveryOperandCompiled) {
    TypEnv env;
    std::ostringstream ok_text, bad_text;
    // Nests a negation inside the subtraction, so the answer has to travel up two levels.
    // Variables are written without their "$".
    Tree ok(bin(BINOP_MINUS, var("$a"), un(UNOP_MINUS, var("$b"))));
    EXPECT_TRUE(ok->compil(ok_text, env, Tabulation(), 0));
    EXPECT_EQ(ok_text.str(), "a - -b");
    Tree bad(bin(BINOP_PLUS, var("$uncompilable"), var("$b")));
    // The failure of the left operand does not stop the output: the right one is still written,
    // and only the returned flag tells the caller that the text is unusable.
    EXPECT_FALSE(bad->compil(bad_text, env, Tabulation(), 0));
    EXPECT_EQ(bad_text.str(), "uncompilable + b");
}

TEST(OperatorExpression, NestedFoldingEqualsEvaluation) {
    // The echo is turned off for the loops, which build 13 x 13 x 27 x 2 = 9126 trees, and back on
    // after them.
    host_console::set_echo(false);
    Capture capture;
    const std::vector<Value> values = {IntValue(5), FloatValue(0.0), BoolValue(false)};
    for (e_binop inner : all_binops)
        for (e_binop outer : all_binops)
            for (const Value& x : values)
                for (const Value& y : values)
                    for (const Value& z : values) {
                        // The two groupings of the same three values: (x inner y) outer z here,
                        // and x outer (y inner z) in the next tree. An inner result thus meets the
                        // outer operator on either side.
                        Tree left(bin(outer, bin(inner, node_of(x), node_of(y)), node_of(z)));
                        Tree right(bin(outer, node_of(x), bin(inner, node_of(y), node_of(z))));
                        for (const Tree* t : {&left, &right}) {
                            auto [v, folded] = (*t)->eval_in_score();
                            ASSERT_EQ(v, VARIABILITY_CONSTANT) << printed(**t);
                            ASSERT_EQ(described(folded), described((*t)->eval())) << printed(**t);
                        }
                    }
    host_console::set_echo(true);
}

TEST(OperatorExpression, OperatorsOutsideTheTables) {
    Capture capture;
    // The cast makes an operator with no entry in the tables. Evaluation must answer undefined and
    // report an internal error, while printing uses a placeholder name, so such a tree can still
    // be shown.
    Tree b(bin(static_cast<e_binop>(99), lit(1L), lit(2L)));
    EXPECT_TRUE(b->eval()->is<UndefValue>());
    EXPECT_EQ(printed(*b), "1 <Unknown Binop Operator> 2");
    Tree u(un(static_cast<e_monop>(7), lit(1L)));
    EXPECT_TRUE(u->eval()->is<UndefValue>());
    EXPECT_EQ(printed(*u), "<Unknown Monop Operator>(1)");
    EXPECT_GT(internal_errors(capture), 0u);
    EXPECT_EQ(binop_precedence(static_cast<e_binop>(-1)), -1);
}
