// Tab, map and interpolated-map literals.
#include "Exp/Expressions/ExprTestSupport.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/NimList.h"

#include <gtest/gtest.h>

#include <memory>

using namespace et;
using host_console::Capture;

namespace {

using Tree = std::unique_ptr<Expression>;

// Shared location of the literals, chosen so that the error about a malformed one can be
// recognised by its line and columns.
const yy::location where = at_line(7, 1, 20);

// Records the order in which the parts of a literal are evaluated.
struct Recorder : NonConstantExpression {
    // The log is shared by pointer, so several recorders, and copies of them, write into one
    // string whose final text gives the order of evaluation.
    Recorder(std::string n, Value v, std::shared_ptr<std::string> l)
        : NonConstantExpression(noloc), name(std::move(n)), value(std::move(v)), log(std::move(l)) {
    }
    Recorder* clone() const override { return new Recorder(*this); }
    Value eval() const override {
        *log += name;
        return value;
    }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << name; }
    const _etag_t* etag() const override {
        static const _etag_t* t = register_etag(ETAG_TempoVarAttributes, "Recorder");
        return t;
    }
    long compare_with(const Expression*) const override { return 0; }
    std::string name;
    Value value;
    std::shared_ptr<std::string> log;
};

} // namespace

TEST(TabDefinition, EachEvaluationBuildsANewTab) {
    Tree empty(new TabDefinition({}, where));
    EXPECT_EQ(described(empty->eval()), "Tab TAB[]");
    Tree t(new TabDefinition({lit(1L), var("$x", IntValue(2))}, where));
    Value a = t->eval();
    Value b = t->eval();
    EXPECT_EQ(described(a), "Tab TAB[1, 2]");
    // The contents are equal, so the inequality can only be between the tab objects. A change made
    // through one value therefore does not reach the other.
    EXPECT_NE(a->as<TabValue>()->val, b->as<TabValue>()->val);
}

TEST(TabDefinition, FoldsWhenEveryElementIsKnown) {
    Tree constant(
        new TabDefinition({lit(1L), new StringValue(std::make_shared<std::string>("s"))}, where));
    auto [v, x] = constant->eval_in_score();
    EXPECT_EQ(v, VARIABILITY_CONSTANT);
    EXPECT_EQ(described(x), "Tab TAB[1, \"s\"]");

    Tree known(new TabDefinition({lit(1L), new ScoreKnown(IntValue(2))}, where));
    // The least fixed element decides for the literal: a constant next to a score-known value
    // gives VARIABILITY_SCORE.
    EXPECT_EQ(known->variability(), VARIABILITY_SCORE);

    // One dynamic element keeps the whole literal dynamic, with that element's answer.
    Tree dynamic(new TabDefinition({lit(1L), var("$x"), new ScoreKnown(IntValue(2))}, where));
    // The dynamic element stands between a constant and a score-known one, so the element after it
    // must not bring the answer back to the score level.
    EXPECT_EQ(dynamic->variability(), VARIABILITY_DYNAMIC);
    EXPECT_EQ(dynamic->reduce_static(), dynamic.get());
}

TEST(TabDefinition, PrintingEmissionCopiesAndOrder) {
    Tree t(new TabDefinition({lit(1L), bin(BINOP_PLUS, var("$a"), lit(1L))}, where));
    // The sum has no parentheses, because the commas already separate the elements.
    EXPECT_EQ(printed(*t), "TAB [1, $a + 1]");
    TypEnv env;
    std::ostringstream os;
    EXPECT_TRUE(t->compil(os, env, Tabulation(2), 50));
    // Neither the tabulation nor the precedence of 50 passed in leaves a trace: the call is
    // written inline and without parentheses.
    EXPECT_EQ(os.str(), "corvala_make_litteral_tab({1, a + 1})");
    Tree bad(new TabDefinition({var("$uncompilable"), var("$b")}, where));
    std::ostringstream failing;
    EXPECT_FALSE(bad->compil(failing, env, Tabulation(), 0));
    // As with any emitted list, the element after the failure is left out but its separator and
    // the closing text are written.
    EXPECT_EQ(failing.str(), "corvala_make_litteral_tab({uncompilable, })");

    Tree copy(t->clone());
    EXPECT_EQ(t->compare(*copy), 0);
    EXPECT_EQ(copy->scloc(), where);
    Tree longer(new TabDefinition({lit(1L), lit(2L), lit(3L)}, where));
    // The count is compared before the contents. Element by element the answer would be the
    // opposite: the first ones are equal, and the operator node in second place orders after the
    // value 2.
    EXPECT_LT(t->compare(*longer), 0);
    Tree smaller_first(new TabDefinition({lit(0L), bin(BINOP_PLUS, var("$a"), lit(1L))}, where));
    // With equal counts the first differing element decides, here 0 against 1.
    EXPECT_LT(smaller_first->compare(*t), 0);
    Tree value_second(new TabDefinition({lit(1L), lit(2L)}, where));
    EXPECT_LT(value_second->compare(*t), 0); // a value orders before an operator node
}

TEST(MapDefinition, FirstOccurrenceOfAKeyWinsAndKeysComeFirst) {
    auto log = std::make_shared<std::string>();
    auto* entries = new MapDefinition::entry_list_t;
    entries->push_back(new MapDefinition::entry_t(new Recorder("k1", IntValue(1), log),
                                                  new Recorder("v1", str("first"), log)));
    // The float 1.0 equals the integer 1 as a key, so this entry is a duplicate of the first one
    // in spite of its different kind.
    entries->push_back(new MapDefinition::entry_t(new Recorder("k2", FloatValue(1.0), log),
                                                  new Recorder("v2", str("second"), log)));
    entries->push_back(new MapDefinition::entry_t(new Recorder("k3", IntValue(0), log),
                                                  new Recorder("v3", str("zero"), log)));
    Tree m(new MapDefinition(entries, where));
    // The entry with key 0 was written last but comes first, since the map is ordered by key and
    // not by position in the literal.
    EXPECT_EQ(described(m->eval()), "Map MAP{ (0, \"zero\"), (1, \"first\") }");
    // Each key is evaluated just before its value, in the order written. The value of the
    // duplicate entry is evaluated too, as v2 shows, even though its result is dropped.
    EXPECT_EQ(*log, "k1v1k2v2k3v3");
    // Known or not, a map literal is evaluated at run time.
    EXPECT_EQ(m->variability(), VARIABILITY_DYNAMIC);
    // A null entry list stands for an empty map.
    EXPECT_EQ(described(Tree(new MapDefinition(nullptr, where))->eval()), "Map MAP{  }");
}

TEST(MapDefinition, PrintingEmissionCopiesAndOrder) {
    Tree m(new MapDefinition({{lit(1L), lit(2L)}, {var("$k"), bin(BINOP_MULT, var("$v"), lit(2L))}},
                             where));
    EXPECT_EQ(printed(*m), "MAP {(1, 2), ($k, $v * 2)}");
    Capture capture;
    TypEnv env;
    std::ostringstream os;
    EXPECT_FALSE(m->compil(os, env, Tabulation(), 0));
    // The message is that of the default emission in the base class, with the registered name of
    // the node filled in.
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{"compilation of 'MapDefinition' is not yet implemented"}));

    Tree copy(m->clone());
    EXPECT_EQ(m->compare(*copy), 0);
    auto* mc = static_cast<MapDefinition*>(copy.get());
    // The copy is deep: it compares equal to the original, yet its key nodes are different
    // objects, so each tree can delete its own.
    EXPECT_NE(mc->entries()[0].first, static_cast<MapDefinition*>(m.get())->entries()[0].first);
    Tree shorter(new MapDefinition({{lit(1L), lit(2L)}}, where));
    // The first entries are equal, so the map with two entries orders after the one with a single
    // entry.
    EXPECT_GT(m->compare(*shorter), 0);
    Tree other_value(new MapDefinition({{lit(1L), lit(3L)}}, where));
    // Same count and same key 1, so the comparison goes on to the values, 2 against 3.
    EXPECT_LT(shorter->compare(*other_value), 0);
}

TEST(NimDefinition, EmptyAndMalformedLiterals) {
    // A null list is a valid empty literal. It gives an interpolated map of dimension 0 and is not
    // the malformed case below.
    Tree none(new NimDefinition(nullptr, where));
    Value empty = none->eval();
    ASSERT_TRUE(empty->is<NimValue>());
    EXPECT_EQ(empty->as<NimValue>()->val->dimension(), 0u);

    // This list has a starting point but neither an initial value nor any breakpoint, so no
    // function can be built from it.
    Tree no_point(new NimDefinition(new NimList(lit(0L), nullptr, {}), where));
    Capture capture;
    // Evaluation does not give up on the malformed literal: it reports, then still answers an
    // interpolated map, of dimension 0, so callers get the kind they expect.
    Value v = no_point->eval();
    ASSERT_TRUE(v->is<NimValue>());
    EXPECT_EQ(v->as<NimValue>()->val->dimension(), 0u);
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{
                  "Bad Nim construction (?) [nim10]",
                  "Bad argument in NIM construction at line 7, characters 1-20  file score.txt"}));
    // The report is also counted as one internal error. That line is not in the list above,
    // because errors() filters such lines out.
    EXPECT_EQ(internal_errors(capture), 1u);
}

TEST(NimDefinition, PrintingCopiesOrderAndTraversals) {
    auto* x = new TestVar("$x");
    // The counter is shared with any copy of the variable, and holding it here lets it be read
    // once the node itself belongs to the tree.
    auto bindings = x->bindings;
    auto make = [&](Expression* initial, Expression* end) {
        std::list<NimPoint*> points;
        // The starting value is given in one place only: as the initial value of the list, or,
        // when that is null, as the 5 of the first point.
        points.push_back(new NimPoint(lit(1L), true, initial ? nullptr : lit(5L), end,
                                      new StringValue(std::make_shared<std::string>("linear"))));
        // This form takes its two expressions in the reverse of the printed order: 2.0 then 1.0
        // prints as +(1.0, 2.0).
        points.push_back(new NimPoint(KIND_POLY_LINEAR, lit(2.0), lit(1.0)));
        return new NimDefinition(new NimList(lit(0L), initial, std::move(points)), where);
    };
    Tree with_initial(make(lit(0.5), x));
    EXPECT_EQ(printed(*with_initial), "NIM {0 0.5,  1 $x \"linear\",  +(1.0, 2.0) }");
    Tree without(make(nullptr, lit(2L)));
    // Without an initial value nothing follows the 0, and the first point prints its own starting
    // value, 5, ahead of the 1 and the final 2.
    EXPECT_EQ(printed(*without), "NIM {0,  5 1 2 \"linear\",  +(1.0, 2.0) }");
    EXPECT_GT(with_initial->compare(*without), 0);

    Tree copy(with_initial->clone());
    EXPECT_EQ(with_initial->compare(*copy), 0);
    EXPECT_EQ(printed(*copy), printed(*with_initial));

    // A null environment is enough here, since TestVar only counts the call and does not look at
    // the frame.
    Expression::finalize(with_initial.get(), static_cast<Environment*>(nullptr));
    // Exactly one binding: the traversal reaches the variable once. The copy shares this counter,
    // so the 1 also shows that cloning and finalizing the original did not bind the copied
    // variable.
    EXPECT_EQ(*bindings, 1);
    Capture capture;
    TypEnv env;
    std::ostringstream os;
    EXPECT_FALSE(with_initial->compil(os, env, Tabulation(), 0));
    EXPECT_EQ(errors(capture),
              (std::vector<std::string>{"compilation of 'NimDefinition' is not yet implemented"}));
}
