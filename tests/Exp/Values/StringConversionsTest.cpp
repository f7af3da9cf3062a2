// Numbers read from texts, integers read and written in a base.
#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Exp/Values/StringConversions.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

namespace {

// Checks how texts are read as arithmetic and how integers are read and written as digits in bases
// 2 to 35. Most arithmetic results are compared as kind plus printed form. Malformed arithmetic
// quietly answers NaN, whereas a bad base or digit answers undef and reports one error, so tests
// of both hold a Capture. The later tests repeat conversions under a comma locale and on several
// threads, where neither the locale nor a neighbouring thread may change a result.
Value to_num(const std::string& text) {
    return string_to_num(str(text));
}

// The kind and the printed form together: an Int 2 and a Float 2.0 must not pass for
// each other.
std::string typed(const Value& v) {
    return std::string(v->kindname()) + " " + show(v.forget());
}

// Wraps the core in balanced parentheses: depth 2 around "7" gives "((7))".
std::string nested(int depth, const std::string& core) {
    return std::string(depth, '(') + core + std::string(depth, ')');
}

} // namespace

// The value decides the kind, not the spelling: "1e3" and "2.0" are whole and come back as Int,
// while "1/4" stays a Float. Division by zero follows floating-point rules, so "1/0" is infinite
// and "0/0" is NaN. A text must be used up to its last character, which is why "2 3" and "1+2)"
// answer NaN.
TEST(StringConversions, ToNumReadsNumbersAndExpressions) {
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"3", "Int 3"},
        {"3.5", "Float 3.5"},
        {" 2 * (3 + 4) ", "Int 14"},
        {"1e3", "Int 1000"},
        {"0x10", "Int 16"},
        {"2.0", "Int 2"},
        {"1/4", "Float 0.25"},
        {"1/0", "Float inf"},
        {"--3", "Int 3"},
        {"- 5", "Int -5"},
        {"1 - -2", "Int 3"},
        {"10 - 2 - 3", "Int 5"},    // left to right
        {"8 / 2 / 2", "Int 2"},     // left to right
        {"1 + 2 * 3", "Int 7"},     // products first
        {"-(1 + 2) * 2", "Int -6"}, // the sign belongs to the atom
        {"1e-3 * 1000", "Int 1"},   // an exponent's sign is the number's
        {"-0", "Int 0"},
        {"inf", "Float inf"},
        {"-infinity", "Float -inf"},
        {"0x1p-2", "Float 0.25"},
        {"abc", "Float nan"},
        {"", "Float nan"},
        {"   ", "Float nan"},
        {"2 3", "Float nan"},
        {"(1+2", "Float nan"},
        {"1+2)", "Float nan"},
        {"5 -", "Float nan"},
        {"2^3", "Float nan"},
        {"nan", "Float nan"},
        {"0/0", "Float nan"},
        {"1 + nan", "Float nan"},
        {std::string("1\0", 2), "Float nan"}, // a NUL is a character left over
    };
    Capture capture;
    for (const Case& c : cases)
        EXPECT_EQ(typed(to_num(c.text)), c.expected) << "'" << c.text << "'";
    EXPECT_TRUE(capture.texts(LineKind::error).empty()) << "malformed texts answer NaN quietly";
}

TEST(StringConversions, IntegralValuesBeyondSixtyFourBitsStayFloats) {
    // This is 2 to the power 63, one more than the largest long.
    const double two63 = 9223372036854775808.0;
    // A double cannot hold this integer exactly and rounds it up to 2^63, which no longer fits a
    // long, so the result stays a Float.
    EXPECT_EQ(typed(to_num("9223372036854775807")), "Float " + show(FloatValue(two63)));
    // The lower bound is a power of two, exact as a double and still a valid long, so it becomes
    // an Int.
    EXPECT_EQ(typed(to_num("-9223372036854775808")), "Int -9223372036854775808");
    EXPECT_EQ(to_num("1e19")->get_double(), 1e19);
    EXPECT_TRUE(to_num("1e19")->is_double());
    EXPECT_TRUE(to_num("-1e300")->is_double());
    // Too large even for a double, so the reading overflows to infinity.
    EXPECT_TRUE(std::isinf(to_num("1e400")->get_double()));
    EXPECT_TRUE(to_num(std::string(400, '9'))->is_double());
    EXPECT_EQ(typed(numeric_value(-two63)), "Int -9223372036854775808");
    EXPECT_TRUE(numeric_value(two63)->is_double());
    // The next double towards zero is -2^63 + 1024, within the range of long. The next one
    // outwards, -2^63 - 2048, lies below it and stays a Float.
    EXPECT_TRUE(numeric_value(std::nextafter(-two63, 0.0))->is_int());
    EXPECT_TRUE(numeric_value(std::nextafter(-two63, -1e300))->is_double());
}

TEST(StringConversions, ParenthesesNestOnlySoDeep) {
    // The limit is inclusive: max_open levels are read and one more answers NaN.
    EXPECT_EQ(typed(to_num(nested(ArithmeticReader::max_open, "7"))), "Int 7");
    EXPECT_EQ(typed(to_num(nested(ArithmeticReader::max_open + 1, "7"))), "Float nan");
    // Very deep texts, unclosed here and balanced on the next line, must be refused by the limit
    // and not exhaust the stack.
    EXPECT_EQ(typed(to_num(std::string(200000, '('))), "Float nan");
    EXPECT_EQ(typed(to_num(nested(100000, "1"))), "Float nan");
}

TEST(StringConversions, ReaderStopsAfterTheLastTerm) {
    std::string text = "1 + 2  rest";
    TextCursor cursor(text);
    ArithmeticReader reader;
    EXPECT_EQ(reader.parse_sum(cursor), 3.0);
    // The reader does not consume the blanks after the last term, nor judge what follows. Its
    // caller has to look at the rest to reject trailing text.
    EXPECT_EQ(cursor.rest(), "  rest");
    EXPECT_EQ(reader.open, 0);

    std::string open = "2 * (3 + 4";
    TextCursor at_open(open);
    ArithmeticReader unclosed;
    EXPECT_TRUE(std::isnan(unclosed.parse_sum(at_open)));
    // The count of open parentheses is left at 1 when the closing one is missing, while a complete
    // reading brings it back to 0.
    EXPECT_EQ(unclosed.open, 1);
}

TEST(StringConversions, ToNumOfTabsAndOtherKinds) {
    // Tabs are converted element by element and keep their nesting. Only texts and tabs are
    // accepted, so the Int 3 becomes undef although it is already a number, and "x" becomes NaN.
    Value converted = string_to_num(make_tab(
        {make_tab({str("1")}), make_tab({str("2.5")}), IntValue(3), make_tab({}), str("x")}));
    EXPECT_EQ(show(converted.forget()), "TAB[TAB[1], TAB[2.5], <undef>, TAB[], nan]");
    EXPECT_EQ(string_to_num(IntValue(3)).auto_tag(), UndefName::tag);
    EXPECT_EQ(string_to_num(Value()).auto_tag(), UndefName::tag);
}

// Letters of either case count as digits, and blanks between digits are skipped. A minus sign
// negates only in first place. Overflow wraps modulo 2^64: 18446744073709551617 is 2^64 + 1 and so
// reads as 1.
TEST(StringConversions, Base2IReadsDigits) {
    struct Case {
        long base;
        std::string digits;
        long expected;
    } cases[] = {
        {16, "ff", 255},
        {16, "F F", 255},
        {2, "-101", -5},
        {10, "", 0},
        {10, "-", 0},
        {35, "y", 34},
        {8, "+17", 15},  // a '+' is passed over
        {10, "1-2", 12}, // a '-' after the first place is passed over
        {10,
         "\xC3\xA9"
         "7",
         7}, // bytes outside ASCII are passed over
        {2, "1000000000000000000000000000000000000000000000000000000000000000",
         std::numeric_limits<long>::min()}, // wraps
        {10, "18446744073709551617", 1},    // wraps
        {16, "-8000000000000000", std::numeric_limits<long>::min()},
    };
    Capture capture;
    for (const Case& c : cases) {
        Value v = base_digits_to_int(c.base, c.digits);
        ASSERT_TRUE(v->is_int()) << c.digits;
        EXPECT_EQ(v->get_int(), c.expected) << c.base << " '" << c.digits << "'";
    }
    EXPECT_TRUE(capture.texts(LineKind::error).empty());
}

// After 9 the digits go on with lower-case letters, so 34 in base 35 is "y" and 35 is "10". The
// smallest long needs care because its magnitude, 2^63, is not itself a long.
TEST(StringConversions, I2BaseWritesDigits) {
    struct Case {
        long base;
        long number;
        const char* expected;
    } cases[] = {
        {16, 255, "ff"},
        {2, -5, "-101"},
        {10, 0, "0"},
        {35, 34, "y"},
        {35, 35, "10"},
        {10, std::numeric_limits<long>::max(), "9223372036854775807"},
        {10, std::numeric_limits<long>::min(), "-9223372036854775808"},
        {2, std::numeric_limits<long>::min(),
         "-1000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        Value v = int_to_base_digits(c.base, c.number);
        ASSERT_EQ(v.auto_tag(), StringName::tag);
        EXPECT_EQ(v->get_ustring(), c.expected);
        // Reading the digits back must restore the number, the smallest long included, where the
        // reader's wrapping is needed.
        EXPECT_EQ(base_digits_to_int(c.base, v->get_ustring())->get_int(), c.number);
    }
}

TEST(StringConversions, BadBasesAndDigitsAreReported) {
    struct Case {
        const char* what;
        // Storing functions instead of results delays each failing call until the loop has reset
        // the error counter and opened a Capture.
        Value (*call)();
        const char* message;
    } cases[] = {
        {"base2i 36", [] { return base_digits_to_int(36, "1"); },
         "@base2i: base is  not between 2 and 35 (included): got 36"},
        {"base2i 1", [] { return base_digits_to_int(1, "1"); },
         "@base2i: base is  not between 2 and 35 (included): got 1"},
        {"base2i -2147483648", [] { return base_digits_to_int(-2147483648L, "1"); },
         "@base2i: base is  not between 2 and 35 (included): got -2147483648"},
        {"digit a in 10", [] { return base_digits_to_int(10, "1a"); },
         "@base2i: digit 'a' is not in base 10"},
        {"digit 2 in 2", [] { return base_digits_to_int(2, "2"); },
         "@base2i: digit '2' is not in base 2"},
        {"digit Z in 35", [] { return base_digits_to_int(35, "Z"); },
         "@base2i: digit 'Z' is not in base 35"},
        {"i2base 36", [] { return int_to_base_digits(36, 5); },
         "@i2base: negative base or base greater than 35 are not handled (got 36)"},
        {"i2base 0", [] { return int_to_base_digits(0, 5); },
         "@i2base: negative base or base greater than 35 are not handled (got 0)"},
        {"i2base 1", [] { return int_to_base_digits(1, 5); },
         "@i2base: negative base or base greater than 35 are not handled (got 1)"},
        {"i2base -3", [] { return int_to_base_digits(-3, 5); },
         "@i2base: negative base or base greater than 35 are not handled (got -3)"},
    };
    for (const Case& c : cases) {
        reset_global_error_counter();
        Capture capture;
        Value v = c.call();
        EXPECT_EQ(v.auto_tag(), UndefName::tag) << c.what;
        // Comparing the whole vector checks the wording and also that nothing else was reported.
        EXPECT_EQ(capture.texts(LineKind::error), std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(get_global_error_counter(), 1) << c.what;
    }
}

// The host may run in a locale whose decimal mark is a comma; texts of the language keep
// their '.'. Switched on this thread only, and skipped where no such locale is installed.
TEST(StringConversions, NumbersIgnoreTheLocale) {
    locale_t comma = static_cast<locale_t>(0);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
        if ((comma = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0)))) break;
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    locale_t previous = uselocale(comma);
    // Makes sure the comma is really in force, since otherwise the checks below would pass without
    // testing anything.
    EXPECT_EQ(*localeconv()->decimal_point, ',');
    // Reading and printing both happen under the comma locale. The expectations wait until the
    // previous locale is back.
    std::string half = typed(to_num("3.5"));
    std::string comma_text = typed(to_num("3,5"));
    std::string sum = typed(to_num("0.5 + 0.25"));
    // A locale must not be freed while a thread still uses it, so the switch back comes first.
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(half, "Float 3.5");
    EXPECT_EQ(comma_text, "Float nan");
    EXPECT_EQ(sum, "Float 0.75");
}

TEST(StringConversions, ThreadsConvertIndependently) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector is never resized, so no lock is needed.
    // The slots are read after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                std::string text = std::to_string(t) + ".5 * 2 + " + std::to_string(i);
                Value v = to_num(text);
                // For t = 3 and i = 10 the text is "3.5 * 2 + 10", which is 17, or 2 * 3 + 1 + 10.
                if (!v->is_int() || v->get_int() != 2 * t + 1 + i) ++wrong[t];
                // The four threads use bases 2 to 5, so a state shared between conversions would
                // show up as a wrong number.
                Value digits = int_to_base_digits(2 + t, i);
                if (base_digits_to_int(2 + t, digits->get_ustring())->get_int() != i) ++wrong[t];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
