// "@to_num", "@base2i", "@i2base" and "@parse" called by name through the registry.
#include "Exp/Libraries/LibraryTestSupport.h"

#include <limits>

namespace {

using namespace lt;

// Converts between text and numbers through the library functions and compares values, kinds and
// reports. @to_num evaluates an arithmetic expression and answers NaN for text it cannot read,
// without a report. The base conversions and @parse instead answer undef with one report when an
// argument is refused. The checks on errors() after each table index the failing rows in their
// order.
class BasicTextTest : public LibraryTest {};

// Used as an expected value, so the comparison in check has to accept two NaNs as alike, which
// plain == does not.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

TEST_F(BasicTextTest, ToNum) {
    // An integral result becomes an Int however it was written: "1e3" gives 1000 and "2.0" gives
    // 2. The whole text must be used up, so "2 3" is NaN and not 2. In nested tabs each string is
    // converted in place, and an element that is not a string turns into undef.
    check({
        {"@to_num", {str("3")}, I(3)},
        {"@to_num", {str("3.5")}, F(3.5)},
        {"@to_num", {str(" 2 * (3 + 4) ")}, I(14)},
        {"@to_num", {str("1e3")}, I(1000)},
        {"@to_num", {str("0x10")}, I(16)},
        {"@to_num", {str("2.0")}, I(2)},
        {"@to_num", {str("1/4")}, F(0.25)},
        {"@to_num", {str("1/0")}, F(inf_value)},
        {"@to_num", {str("--3")}, I(3)},
        {"@to_num", {str("- 5")}, I(-5)},
        {"@to_num", {str("abc")}, F(nan_value)},
        {"@to_num", {str("")}, F(nan_value)},
        {"@to_num", {str("2 3")}, F(nan_value)},
        {"@to_num", {str("(1+2")}, F(nan_value)},
        {"@to_num", {str("5 -")}, F(nan_value)},
        {"@to_num", {str("2^3")}, F(nan_value)},
        // Beyond 64 bits the integral value stays a Float.
        {"@to_num", {str("1e19")}, F(1e19)},
        {"@to_num", {str("-9223372036854775808")}, I(std::numeric_limits<long>::min())},
        {"@to_num",
         {make_tab({make_tab({str("1")}), make_tab({str("2.5")}), I(3)})},
         make_tab({make_tab({I(1)}), make_tab({F(2.5)}), Value()})},
        {"@to_num", {I(3)}, Value()},
        {"@to_num", {}, Value(), 1},
    });
}

TEST_F(BasicTextTest, Base2I) {
    // The base comes first. "ff" is 15 * 16 + 15 = 255, letter case and inner spaces do not
    // matter, and a leading minus negates the result. A digit must be below the base, so "y",
    // worth 34, is the last one of base 35. The base may be a Float such as 2.0.
    check({
        {"@base2i", {I(16), str("ff")}, I(255)},
        {"@base2i", {I(16), str("F F")}, I(255)},
        {"@base2i", {F(2.0), str("-101")}, I(-5)},
        {"@base2i", {I(35), str("y")}, I(34)},
        {"@base2i", {I(10), str("")}, I(0)},
        {"@base2i", {I(10), str("a")}, Value(), 1},
        {"@base2i", {I(2), str("2")}, Value(), 1},
        {"@base2i", {I(36), str("1")}, Value(), 1},
        {"@base2i", {str("16"), str("1")}, Value(), 1},
        {"@base2i", {I(16), I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "@base2i: digit 'a' is not in base 10");
    // Index 2, because the two rows with a digit outside their base report first.
    EXPECT_EQ(errors()[2], "@base2i: base is  not between 2 and 35 (included): got 36");
    EXPECT_EQ(errors()[3], "@base2i: bad argument 1: String is not the expected type ");
}

TEST_F(BasicTextTest, I2Base) {
    // The inverse conversion, again with the base first. LONG_MIN has no positive counterpart
    // among the Ints, yet all sixteen hexadecimal digits of its magnitude, 2^63, must come out.
    check({
        {"@i2base", {I(16), I(255)}, str("ff")},
        {"@i2base", {I(2), I(-5)}, str("-101")},
        {"@i2base", {I(10), I(0)}, str("0")},
        {"@i2base", {I(35), I(34)}, str("y")},
        {"@i2base", {I(16), I(std::numeric_limits<long>::min())}, str("-8000000000000000")},
        {"@i2base", {I(36), I(1)}, Value(), 1},
        {"@i2base", {I(0), I(1)}, Value(), 1},
        // A base of one has no digits: refused, never an endless loop.
        {"@i2base", {I(1), I(5)}, Value(), 1},
        {"@i2base", {I(16), F(2.0)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0],
              "@i2base: negative base or base greater than 35 are not handled (got 36)");
    // Index 2 is the row with base 1, after those with bases 36 and 0. It gets the same message as
    // a base that is too large.
    EXPECT_EQ(errors()[2],
              "@i2base: negative base or base greater than 35 are not handled (got 1)");
    EXPECT_EQ(errors()[3], "@i2base: bad argument 2: Float is not the expected type ");
}

TEST_F(BasicTextTest, ParseThroughTheFunction) {
    // The result is one tab with an entry per directive, and a bracketed group gives a tab of its
    // own. %a evaluates an expression: "2 * (1 + 1) 5" yields 4 and leaves 5 for %i. The second
    // argument may also be a tab, whose elements are matched against the directives.
    check({
        {"@parse", {str("%i %i"), str("3 4")}, make_tab({I(3), I(4)})},
        {"@parse", {str("%[%i, %i%]"), str("[1, 2]")}, make_tab({make_tab({I(1), I(2)})})},
        {"@parse", {str("%a %i"), str("2 * (1 + 1) 5")}, make_tab({I(4), I(5)})},
        {"@parse", {str("%s=%,%s"), str("a,b")}, make_tab({str("a"), str("b")})},
        {"@parse", {str("%i %b"), make_tab({I(1), B(true)})}, make_tab({I(1), B(true)})},
        {"@parse", {I(1), str("1")}, Value(), 1},
        {"@parse", {str("%i"), I(1)}, Value(), 1},
        {"@parse", {str("%i")}, Value(), 1},
    });
    // %d gives a Float, so the text 3 is shown as 3.0; printing the tab makes the kind visible.
    EXPECT_EQ(show(call("@parse", {str("%d %s"), str("3 x")})), "TAB[3.0, \"x\"]");
    EXPECT_EQ(errors()[0], "@parse: bad argument 1: Int is not the expected type ");
    EXPECT_EQ(errors()[1], "@parse: 2nd argument must be a string or a tab (got Int)");
}

} // namespace
