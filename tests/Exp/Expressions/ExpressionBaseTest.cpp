// Static reduction, score constants, lists and the last evaluated expression.
#include "Base/ExecutionState.h"
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace et;
using host_console::Capture;

namespace {

using Tree = std::unique_ptr<Expression>;

// Evaluates a function while it is evaluated, as the probe of what the evaluation sees.
struct During : NonConstantExpression {
    explicit During(std::function<void()> f)
        : NonConstantExpression(at_line(9, 3, 8)), action(std::move(f)) {}
    During* clone() const override { return new During(*this); }
    Value eval() const override {
        // The scope has to be open before the action runs, because it makes this node the recorded
        // last expression. It closes when eval returns, and the record then goes back to what it
        // was before.
        LastExpressionScope record(this);
        action();
        return Value();
    }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << "@during()"; }
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_CallExpression, "During");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    std::function<void()> action;
};

} // namespace

TEST(ExpressionBase, AConstantTabFoldsIntoAScoreConstantThatHandsOutCopies) {
    Tree literal(new TabDefinition({lit(1L), lit(2L)}, noloc));
    Tree reduced(literal->reduce_static());
    ASSERT_TRUE(isa<ScoreConstant>(reduced.get()));
    Value first = reduced->eval();
    Value second = reduced->eval();
    // Both values are taken before this write. If eval handed out one shared tab, the 99 would
    // show up in second and in the later evaluation; both still print TAB[1, 2].
    elements(first)[0] = IntValue(99);
    EXPECT_EQ(show(second), "TAB[1, 2]");
    EXPECT_EQ(show(reduced->eval()), "TAB[1, 2]");
    EXPECT_EQ(reduced->variability(), VARIABILITY_CONSTANT);
    EXPECT_EQ(printed(*reduced), "TAB[1, 2]");
}

TEST(ExpressionBase, AnAtomicConstantFoldsIntoAFreshValueNode) {
    Tree three(lit(3L));
    // The result gets an owner of its own, which is right only because folding returns a new node.
    // Where reduce_static answers the node itself, as in the next test, the raw pointer is
    // compared instead.
    Tree reduced(three->reduce_static());
    ASSERT_NE(reduced.get(), three.get());
    EXPECT_FALSE(isa<ScoreConstant>(reduced.get()));
    EXPECT_EQ(described(*reduced->is_value()), "Int 3");
}

TEST(ExpressionBase, WhatIsNotConstantStaysInPlace) {
    Tree dynamic(bin(BINOP_PLUS, var("$x"), lit(1L)));
    EXPECT_EQ(dynamic->reduce_static(), dynamic.get());
    Tree known(new ScoreKnown(IntValue(4)));
    // ScoreKnown answers VARIABILITY_SCORE, not VARIABILITY_CONSTANT. Being fixed once the score
    // is read is not enough for a node to be folded.
    EXPECT_EQ(known->reduce_static(), known.get());
    EXPECT_EQ(reduce_static(known.get()), known.get());
}

TEST(ExpressionBase, ReducingNothing) {
    // The report about a null expression is made only while no error has been counted, so the
    // count must start at zero whatever ran before.
    reset_global_error_counter();
    Capture capture;
    Tree first(reduce_static(nullptr));
    EXPECT_TRUE(first->is_value()->is<UndefValue>());
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{"syntax error (unlocalized, please report)"}));
    // This empties the captured lines but leaves the global error count alone, and that count
    // keeps the second reduction silent.
    capture.clear();
    Tree second(reduce_static(nullptr)); // errors already counted: no report
    EXPECT_TRUE(second->is_value()->is<UndefValue>());
    EXPECT_TRUE(errors(capture).empty());
    // The counter is global, so it goes back to zero for the tests that follow.
    reset_global_error_counter();
}

TEST(ExpressionBase, ScoreConstantStandsForItsValue) {
    ScoreConstant c(str("abc"));
    // Sharing the identity of plain values lets the constant be compared by content: it equals a
    // separate StringValue "abc" and orders before a variable.
    EXPECT_EQ(c.etag(), IntValue(1).etag());
    EXPECT_EQ(c.compare(StringValue(std::make_shared<std::string>("abc"))), 0);
    EXPECT_LT(c.compare(*Tree(var("$x"))), 0);
    EXPECT_EQ(c.scloc(), noloc);
    Tree copy(c.clone());
    EXPECT_EQ(copy->compare(c), 0);
    TypEnv env;
    std::ostringstream os;
    EXPECT_TRUE(c.compil(os, env, Tabulation(), 0));
    EXPECT_EQ(os.str(), "corvala_string(\"abc\", 3UL)");
    EXPECT_TRUE(c.auto_delimited());
}

TEST(ExpressionBase, PrintingAList) {
    // The null entry checks that a missing node prints as a placeholder instead of being
    // dereferenced.
    std::vector<Expression*> list = {bin(BINOP_PLUS, var("$a"), var("$b")), lit(3L), nullptr};
    std::ostringstream blank, comma;
    print(blank, list, "<", " ", ">");
    print(comma, list, "<", ",", ">");
    // With a blank as separator the sum needs parentheses to stay one element. With a comma the
    // elements are already told apart, so the same sum prints bare.
    EXPECT_EQ(blank.str(), "<($a + $b) 3 <Null ptr to some ARoot>>");
    EXPECT_EQ(comma.str(), "<$a + $b,3,<Null ptr to some ARoot>>");
    for (Expression* e : list)
        delete e;
}

TEST(ExpressionBase, EmittingAListStopsAtTheFirstFailure) {
    std::vector<Expression*> list = {var("$a"), var("$uncompilable"), var("$b"), var("$c")};
    TypEnv env;
    std::ostringstream os;
    EXPECT_FALSE(compil(os, list, env, "(", ", ", ")"));
    // The failing node has already written its text. After it, $b and $c are not emitted, but
    // their separators and the closing delimiter still are, which gives the two empty places.
    EXPECT_EQ(os.str(), "(a, uncompilable, , )");
    std::ostringstream empty;
    EXPECT_TRUE(compil(empty, {}, env, "{", ",", "}"));
    EXPECT_EQ(empty.str(), "{}");
    for (Expression* e : list)
        delete e;
}

TEST(ExpressionBase, TheLastEvaluatedExpressionIsReportedOnce) {
    Capture capture;
    Expression::print_last_expression(); // nothing recorded
    EXPECT_TRUE(capture.texts().empty());
    Tree during(new During([] {
        // The first call reports this node and forgets it, so the second finds nothing, even
        // though the evaluation is still going on.
        Expression::print_last_expression();
        Expression::print_last_expression(); // forgotten after the first report
    }));
    during->eval();
    // The report has two parts on different channels: a post naming the expression, and an error
    // line giving its location.
    EXPECT_EQ(reports::posts(capture), (std::vector<std::string>{"Error evaluating '@during()'"}));
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{"    at line 9, characters 3-8  file score.txt"}));
}

TEST(ExpressionBase, TheLastEvaluatedExpressionIsThatOfTheEnclosingEvaluation) {
    const Expression* inner_seen = nullptr;
    const Expression* after_inner = nullptr;
    Tree inner(new During([&] { inner_seen = ExecutionState::current().last_expression; }));
    Tree outer(new During([&] {
        inner->eval();
        // Read once the inner scope has closed but while the outer one is still open, so the
        // record must be the outer node again and not null.
        after_inner = ExecutionState::current().last_expression;
    }));
    outer->eval();
    EXPECT_EQ(inner_seen, inner.get());
    EXPECT_EQ(after_inner, outer.get());
    EXPECT_EQ(ExecutionState::current().last_expression, nullptr);
}

// Two threads evaluating at once never see each other's record.
TEST(ExpressionBase, TheLastEvaluatedExpressionIsPerThread) {
    // Starts from a dummy non-null pointer, which is compared but never dereferenced, so that a
    // null at the end proves the other thread wrote it.
    const Expression* seen_elsewhere = reinterpret_cast<const Expression*>(1);
    Tree during(new During([&] {
        std::thread other([&] { seen_elsewhere = ExecutionState::current().last_expression; });
        // Joining inside the action keeps this thread's record set during the whole life of the
        // other thread, and makes its write visible to the check below.
        other.join();
    }));
    during->eval();
    EXPECT_EQ(seen_elsewhere, nullptr);
}
