// Tab comprehensions: iteration sets, ranges (with NaN, infinite and absurd bounds),
// filters, the comprehension's own variable, copies and printing.
#include "Exp/Environment/VarTestSupport.h"

#include "Base/TextUtils.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/TabComprehension.h"

#include <cmath>
#include <limits>

using namespace vt;

namespace {

// The name comes from uniq and is shared by the comprehensions here. Passing a null pointer in its
// place makes a comprehension without a variable.
const std::string* I = uniq("$i");

// The helpers pass a new comprehension through bound() before evaluating it, so that its variables
// are resolved against the environment of the fixture.
struct ComprehensionTest : NodeTest {
    // [ $i * 10 | $i in iterset ]
    Expression* times_ten() {
        return new BinaryExpression(noloc, BINOP_MULT, var("$i"), new IntValue(10));
    }
    // Uses the seven-argument constructor: set, body, step, filter. The body is $i itself, so the
    // resulting tab lists the values the variable went through.
    Value over(Expression* iterset) {
        return bound(new TabComprehension(&core, I, iterset, var("$i"), nullptr, nullptr, noloc))
            ->eval();
    }
    // Uses the eight-argument constructor, where start, stop and step come before the body. A null
    // start counts from 0, and a null step moves by one towards the stop.
    Value range(Expression* start, Expression* stop, Expression* step) {
        return bound(new TabComprehension(&core, I, start, stop, step, var("$i"), nullptr, noloc))
            ->eval();
    }
};

TEST_F(ComprehensionTest, IterationSets) {
    // A number n as a set counts from 0 towards n, which is excluded: -3 gives 0, -1, -2. With the
    // float 2.5 the values are floats, and 2.0 is still included because it is below 2.5.
    struct Case {
        Expression* iterset;
        const char* result;
    } cases[] = {
        {new IntValue(3), "TAB[0, 1, 2]"},
        {new IntValue(-3), "TAB[0, -1, -2]"},
        {new FloatValue(2.5), "TAB[0.0, 1.0, 2.0]"},
        {new TabDefinition({new IntValue(7), new IntValue(8)}, noloc), "TAB[7, 8]"},
        {new TabDefinition({}, noloc), "TAB[]"},
        {new IntValue(0), "TAB[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(over(c.iterset)), c.result);
    // Checked once after the loop: none of the sets, the empty ones included, may report anything.
    EXPECT_TRUE(errors().empty());
}

TEST_F(ComprehensionTest, Ranges) {
    // The stop is excluded, so 1 to 10 by 3 ends at 7. Equal bounds give an empty tab whatever the
    // sign of a non-zero step, and so does a NaN bound. The last row must stay in integers: a
    // double would round 9223372036854775805 to 2^63, and one step beyond the stop would overflow
    // a long.
    struct Case {
        Expression *start, *stop, *step;
        const char* result;
    } cases[] = {
        {new IntValue(1), new IntValue(10), new IntValue(3), "TAB[1, 4, 7]"},
        {new IntValue(5), new IntValue(5), new IntValue(2), "TAB[]"},
        {new IntValue(5), new IntValue(5), new IntValue(-2), "TAB[]"},
        {new IntValue(0), new IntValue(1), new FloatValue(0.25), "TAB[0.0, 0.25, 0.5, 0.75]"},
        {new IntValue(3), new IntValue(0), nullptr, "TAB[3, 2, 1]"},
        {nullptr, new IntValue(3), nullptr, "TAB[0, 1, 2]"},
        {new FloatValue(std::nan("")), new IntValue(3), nullptr, "TAB[]"},
        {new IntValue(0), new FloatValue(std::nan("")), nullptr, "TAB[]"},
        {new IntValue(std::numeric_limits<long>::max() - 2),
         new IntValue(std::numeric_limits<long>::max()), nullptr,
         "TAB[9223372036854775805, 9223372036854775806]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(range(c.start, c.stop, c.step)), c.result);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ComprehensionTest, RangeErrors) {
    const double inf = std::numeric_limits<double>::infinity();
    const long big = std::numeric_limits<long>::max();
    // A zero step is refused even when start equals stop. The smallest long to the largest spans
    // 2^64 - 1, which does not fit a long, so the length must be judged without integer overflow.
    // Near 1e16 doubles are 2 apart, so adding 1 to 1e16 gives 1e16 again and the range would
    // never advance; it is refused as too long.
    struct Case {
        Expression *start, *stop, *step;
        const char* error;
    } cases[] = {
        {new IntValue(1), new IntValue(10), new IntValue(-3),
         "Tag Comprehension: step has not the right sign"},
        {new IntValue(5), new IntValue(5), new IntValue(0),
         "Tag Comprehension: step has not the right sign"},
        {new StringValue(std::make_shared<std::string>("a")), new IntValue(1), nullptr,
         "Tag Comprehension: start index must be numeric"},
        {new IntValue(0), new StringValue(std::make_shared<std::string>("a")), nullptr,
         "Tab Comprehension: stop index must be numeric"},
        {new IntValue(0), new IntValue(1), new StringValue(std::make_shared<std::string>("a")),
         "Tag Comprehension: step index must be numeric"},
        {new IntValue(0), new FloatValue(inf), nullptr,
         "Tab Comprehension: range too long (0 .. inf, step 1): a tab holds at most 16777216 "
         "elements"},
        {new FloatValue(-inf), new IntValue(0), nullptr,
         "Tab Comprehension: range too long (-inf .. 0, step 1): a tab holds at most 16777216 "
         "elements"},
        {new IntValue(-big - 1), new IntValue(big), nullptr,
         "Tab Comprehension: range too long (-9.22337e+18 .. 9.22337e+18, step 1): a tab holds "
         "at most 16777216 elements"},
        {new IntValue(0), new IntValue(1), new FloatValue(1e-300),
         "Tab Comprehension: range too long (0 .. 1, step 1e-300): a tab holds at most 16777216 "
         "elements"},
        {new IntValue(0), new IntValue(1), new FloatValue(std::nan("")),
         "Tab Comprehension: range too long (0 .. 1, step nan): a tab holds at most 16777216 "
         "elements"},
        {new FloatValue(1e16), new FloatValue(1e16 + 4), new FloatValue(1),
         "Tab Comprehension: range too long (1e+16 .. 1e+16, step 1): a tab holds at most "
         "16777216 elements"},
    };
    for (const Case& c : cases) {
        // Without this the errors of earlier rows would pile up, and the count of two below would
        // fail from the second row on.
        capture.clear();
        EXPECT_TRUE(range(c.start, c.stop, c.step)->is<UndefValue>());
        // An assertion rather than an expectation, because the next lines index both entries.
        ASSERT_EQ(errors().size(), 2u);
        EXPECT_EQ(errors()[0], c.error);
        EXPECT_EQ(errors()[1], "Tab comprehension (at unknown location)");
    }
    capture.clear();
    EXPECT_TRUE(over(new StringValue(std::make_shared<std::string>("s")))->is<UndefValue>());
    EXPECT_EQ(errors().front(),
              "Tab Comprehension: iterset is not a tab nor a numeric (got String)");
}

TEST_F(ComprehensionTest, TheBodyAndTheFilter) {
    // [ $i * 10 | $i in 6, $i % 2 == 0 ]
    auto* filter = new BinaryExpression(
        noloc, BINOP_EQ, new BinaryExpression(noloc, BINOP_MOD, var("$i"), new IntValue(2)),
        new IntValue(0));
    // The variable runs from 0 to 5. The filter sees $i before the multiplication, so 0, 2 and 4
    // pass and the body turns them into 0, 20 and 40.
    auto* c =
        bound(new TabComprehension(&core, I, new IntValue(6), times_ten(), nullptr, filter, noloc));
    EXPECT_EQ(show(c->eval()), "TAB[0, 20, 40]");
    EXPECT_EQ(show(own(c->clone())->eval()), "TAB[0, 20, 40]"); // the copy keeps the filter
    // A filter that rejects everything gives an empty tab, not undef.
    auto* never = bound(new TabComprehension(&core, I, new IntValue(6), times_ten(), nullptr,
                                             new BoolValue(false), noloc));
    EXPECT_EQ(show(never->eval()), "TAB[]");
}

TEST_F(ComprehensionTest, TheVariableIsItsOwn) {
    // A global with the same name as the comprehension variable. If the two shared storage, the
    // iteration would leave a 0 or 1 here instead of 99.
    set_global("$i", IntValue(99));
    EXPECT_EQ(show(over(new IntValue(2))), "TAB[0, 1]");
    EXPECT_EQ(global("$i")->get_int(), 99);
}

TEST_F(ComprehensionTest, WithoutVariableTheBodyRunsOncePerStep) {
    set_global("$n", IntValue(0));
    // [ $n := $n + 1 | (0.0 .. 10, 3) ]
    Expression* count = make_let_assignment(
        &core, var("$n"), new BinaryExpression(noloc, BINOP_PLUS, var("$n"), new IntValue(1)),
        OPASSIGN_SET, noloc);
    // In this form 10 is the stop and 3 the step, with the start left at 0. The steps are 0, 3, 6
    // and 9, hence four runs.
    auto* c = bound(new TabComprehension(&core, nullptr, new IntValue(10), count, new IntValue(3),
                                         nullptr, noloc));
    EXPECT_EQ(show(c->eval()), "TAB[1, 2, 3, 4]");
    EXPECT_EQ(global("$n")->get_int(), 4);
}

TEST_F(ComprehensionTest, PrintedForms) {
    // The printed text depends on the form: a range with neither start nor step prints as a bare
    // set, while a comprehension without variable shows its implicit start as 0.0.
    struct Case {
        Expression* e;
        const char* text;
    } cases[] = {
        {new TabComprehension(&core, I, var("$t"), times_ten(), nullptr, nullptr, noloc),
         "[$i * 10 | $i in $t]"},
        {new TabComprehension(&core, I, new IntValue(1), new IntValue(9), new IntValue(2),
                              times_ten(), nullptr, noloc),
         "[$i * 10 | $i in (1 .. 9, 2)]"},
        {new TabComprehension(&core, I, nullptr, new IntValue(9), nullptr, times_ten(), nullptr,
                              noloc),
         "[$i * 10 | $i in 9]"},
        {new TabComprehension(&core, nullptr, new IntValue(9), new IntValue(1), new IntValue(3),
                              nullptr, noloc),
         "[1 | (0.0 .. 9, 3)]"},
        {new TabComprehension(&core, I, var("$t"), var("$i"), nullptr,
                              new BinaryExpression(noloc, BINOP_GT, var("$i"), new IntValue(1)),
                              noloc),
         "[$i | $i in $t, $i > 1]"},
    };
    for (const Case& c : cases) {
        bound(c.e);
        EXPECT_EQ(text(*c.e), c.text);
        // The copy has to match in text and in compare(), so a part lost while cloning, such as a
        // filter or a step, is noticed.
        Expression* copy = own(c.e->clone());
        EXPECT_EQ(text(*copy), c.text);
        EXPECT_EQ(copy->compare(*c.e), 0);
    }
    EXPECT_NE(cases[0].e->compare(*cases[1].e), 0);
    // Made only of constants, a comprehension is still evaluated at run time.
    EXPECT_EQ(cases[1].e->reduce_static(), cases[1].e);
    EXPECT_STREQ(Expression::etag_name(cases[0].e->etag()), "TabComprehension");
}

} // namespace
