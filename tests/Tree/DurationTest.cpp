#include "Tree/duration.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"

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
    EXPECT_EQ(beats.expression, nullptr);
    EXPECT_EQ(beats.number, 2.0);
    CorvDuration seconds(0.5, ABSOLUTE);
    std::ostringstream os;
    os << beats << "|" << seconds << "|" << static_cast<const CorvDuration*>(nullptr);
    EXPECT_EQ(os.str(), "2|0.5 s|<Null ptr to duration>");

    Capture capture;
    CorvDuration text(pstring_value("x"), RELATIVE);
    ASSERT_NE(text.expression, nullptr);
    EXPECT_EQ(capture.texts(LineKind::error).at(0),
              "Constant duration is not a number nor a tab: '\"x\"' evaluates to '\"x\"'");
    EXPECT_EQ(text.eval(), 0.0);
    EXPECT_EQ(capture.texts(LineKind::error).at(1), "Bad duration (not numeric, get \"x\")");

    CorvDuration copy(text);
    EXPECT_NE(copy.expression, text.expression);
    EXPECT_TRUE(CorvDuration(1e-4, RELATIVE).is_statically_less_than_epsilon());
    EXPECT_FALSE(CorvDuration(1.0001e-4, RELATIVE).is_statically_less_than_epsilon());
    CorvDuration none(static_cast<const CorvDuration*>(nullptr));
    EXPECT_EQ(none.unit, RELATIVE);
    EXPECT_EQ(none.eval(), 0.0);
}
