/*
 * Checks how durations are printed, built, added and compared. A duration pairs a unit with either
 * a known number or an expression evaluated on demand, and much of the behaviour depends on which
 * of the two it holds. Results are read from the printed text, and errors from a capture opened
 * before the operation, where they stay in the order they were reported.
 */
#include "Tree/duration.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"
#include "Tree/TreeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

using host_console::Capture;
using host_console::LineKind;

namespace {

std::string smart(double x) {
    std::ostringstream os;
    smart_print(os, x);
    return os.str();
}

} // namespace

TEST(Duration, SmartPrintWritesFractions) {
    // Fractions come out in lowest terms with the sign in front. A difference of half a thousandth
    // or less disappears: 0.0004 prints as 0 and 0.9995 as 1, while 0.999 is still 999/1000.
    const std::pair<double, const char*> cases[] = {
        {0.5, "1/2"},        {0.75, "3/4"}, {2.0, "2"},       {0.0004, "0"},
        {1.0 / 3, "1/3"},    {0.3, "3/10"}, {-0.25, "-1/4"},  {1.25, "5/4"},
        {0.999, "999/1000"}, {0.9995, "1"}, {2.0 / 3, "2/3"},
    };
    for (auto [x, text] : cases)
        EXPECT_EQ(smart(x), text) << x;
    // Values beyond any beat count print without failing.
    EXPECT_FALSE(smart(1e300).empty());
    EXPECT_FALSE(smart(std::nan("")).empty());
    EXPECT_FALSE(smart(1e12 + 1.0 / 7).empty());
}

TEST(Duration, ConstantsFoldAndPrintWithTheirUnit) {
    CorvDuration beats(new IntValue(2), RELATIVE);
    // A numeric constant is folded into number at construction, and a null expression marks the
    // value as known.
    EXPECT_EQ(beats.expression, nullptr);
    EXPECT_EQ(beats.number, 2.0);
    CorvDuration seconds(0.5, ABSOLUTE);
    std::ostringstream os;
    os << beats << "|" << seconds << "|" << static_cast<const CorvDuration*>(nullptr);
    EXPECT_EQ(os.str(), "2|0.5 s|<Null ptr to duration>");

    Capture capture;
    // A text cannot be folded, so the constructor reports it and keeps the expression. Each later
    // eval that meets it can then report a bad duration and answer 0, hence the second error
    // below.
    CorvDuration text(pstring_value("x"), RELATIVE);
    ASSERT_NE(text.expression, nullptr);
    EXPECT_EQ(capture.texts(LineKind::error).at(0),
              "Constant duration is not a number nor a tab: '\"x\"' evaluates to '\"x\"'");
    EXPECT_EQ(text.eval(), 0.0);
    EXPECT_EQ(capture.texts(LineKind::error).at(1), "Bad duration (not numeric, get \"x\")");

    CorvDuration copy(text);
    // A copy gets an expression of its own, so neither duration depends on the lifetime of the
    // other.
    EXPECT_NE(copy.expression, text.expression);
    // The bound is inclusive: 1e-4 counts as below epsilon, 1.0001e-4 does not.
    EXPECT_TRUE(CorvDuration(1e-4, RELATIVE).is_statically_less_than_epsilon());
    EXPECT_FALSE(CorvDuration(1.0001e-4, RELATIVE).is_statically_less_than_epsilon());
    CorvDuration none(static_cast<const CorvDuration*>(nullptr));
    EXPECT_EQ(none.unit, RELATIVE);
    EXPECT_EQ(none.eval(), 0.0);
}

TEST(Duration, DelaysAddAndSubtractInOneUnit) {
    struct Case {
        const char* what;
        CorvDuration a, b;
        bool subtract;
        const char* result;
        const char* error;
    };
    // Every call allocates a new variable, so no two durations in the table are built on the same
    // expression.
    auto dyn = [] { return CorvDuration(new tt::Variable(IntValue(1)), RELATIVE); };
    // Two known numbers fold into one, 1 + 2 = 3. If either side is an expression, the result is a
    // new expression joining both. With different units the left side keeps its value and a single
    // error is reported.
    const Case cases[] = {
        {"numbers", {1.0, RELATIVE}, {2.0, RELATIVE}, false, "3", nullptr},
        {"number then expression", {1.0, RELATIVE}, dyn(), false, "(1.0 + $v)", nullptr},
        {"expression minus number", dyn(), {2.0, RELATIVE}, true, "($v - 2.0)", nullptr},
        {"units differ",
         {1.0, RELATIVE},
         {2.0, ABSOLUTE},
         false,
         "1",
         "Cannot sum two delays with different types: 1 and 2 s"},
        {"units differ, subtracting",
         {1.0, ABSOLUTE},
         {2.0, RELATIVE},
         true,
         "1 s",
         "Unable to manage date-delay with mixing relative and absolute delay"},
    };
    for (const auto& c : cases) {
        Capture capture;
        CorvDuration d(c.a);
        if (c.subtract)
            d -= c.b;
        else
            d.incr_delay(c.b);
        std::ostringstream os;
        os << d;
        EXPECT_EQ(os.str(), c.result) << c.what;
        auto errors = capture.texts(LineKind::error);
        if (c.error) {
            ASSERT_EQ(errors.size(), 1u) << c.what;
            EXPECT_EQ(errors[0], c.error);
        } else {
            EXPECT_TRUE(errors.empty()) << c.what;
        }
    }
}

TEST(Duration, ComparisonsNeedKnownDelaysOfOneUnit) {
    struct Case {
        CorvDuration a, b;
        bool lt, le, eq, ne, comparable;
    };
    // Zero is the same delay in both units, so 0 s equals 0 beats, but 1 s and 1 beat cannot be
    // compared. Then every operator answers false, even !=, so != is not the negation of ==. An
    // expression is not comparable either, whatever it would evaluate to.
    const Case cases[] = {
        {{1.0, RELATIVE}, {2.0, RELATIVE}, true, true, false, true, true},
        {{0.0, ABSOLUTE}, {0.0, RELATIVE}, false, true, true, false, true},
        {{1.0, ABSOLUTE}, {1.0, RELATIVE}, false, false, false, false, false},
        {CorvDuration(new tt::Variable(IntValue(0)), RELATIVE),
         {1.0, RELATIVE},
         false,
         false,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a <= c.b, c.le);
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, c.ne);
        EXPECT_EQ(c.a.comparable(c.b), c.comparable);
    }
}
