/*
 * Checks the conversions between interpolation type names, their numeric codes and their printed
 * forms. A table of names by code drives the round trip from name to code and back, and its size
 * is compared with that of the library's own table. The remaining tests cover names, numbers and
 * other values that must be refused, which fall back to linear, and codes that have no name.
 * Reports pile up in the fixture until forget() is called, so tests that check several failures
 * clear them in between.
 */
#include "Exp/Maps/InterpolationType.h"

#include "Exp/Maps/NimTestSupport.h"
#include "Exp/Values/ValueTestSupport.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// One code with the spellings that lead to it. Several names may share a code, but a code prints
// back as a single name.
struct Names {
    // A plain integer, so that the numbering itself is tested and not just the enumerators.
    int code;
    std::vector<const char*> names; // the first is the printed name
};

// Every name of the score language, by code.
const std::vector<Names>& all_names() {
    // Codes run from 1 to 37 without a gap. Linear has four spellings; ten families have four
    // names over three codes, the bare name meaning the "_in" form; six names stand alone. That
    // makes 4 + 40 + 6 = 50 names.
    static const std::vector<Names> table = {
        {1, {"linear", "linear_in", "linear_out", "linear_in_out"}},
        {2, {"back", "back_in"}},
        {3, {"back_out"}},
        {4, {"back_in_out"}},
        {5, {"bounce", "bounce_in"}},
        {6, {"bounce_out"}},
        {7, {"bounce_in_out"}},
        {8, {"cubic", "cubic_in"}},
        {9, {"cubic_out"}},
        {10, {"cubic_in_out"}},
        {11, {"circ", "circ_in"}},
        {12, {"circ_out"}},
        {13, {"circ_in_out"}},
        {14, {"elastic", "elastic_in"}},
        {15, {"elastic_out"}},
        {16, {"elastic_in_out"}},
        {17, {"exp", "exp_in"}},
        {18, {"exp_out"}},
        {19, {"exp_in_out"}},
        {20, {"quad", "quad_in"}},
        {21, {"quad_out"}},
        {22, {"quad_in_out"}},
        {23, {"quart", "quart_in"}},
        {24, {"quart_out"}},
        {25, {"quart_in_out"}},
        {26, {"quint", "quint_in"}},
        {27, {"quint_out"}},
        {28, {"quint_in_out"}},
        {29, {"sine", "sine_in"}},
        {30, {"sine_out"}},
        {31, {"sine_in_out"}},
        {32, {"poly3"}},
        {33, {"pinv"}},
        {34, {"plog"}},
        {35, {"pexp"}},
        {36, {"sqrt"}},
        {37, {"dsqrt"}},
    };
    return table;
}

std::string upper(std::string s) {
    // The lambda takes an unsigned char because std::toupper is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    return s;
}

using InterpolationTypeTest = NimTest;

TEST_F(InterpolationTypeTest, EveryNameFindsItsCodeInAnyCaseAndPrintsBack) {
    size_t count = 0;
    for (const Names& entry : all_names()) {
        const auto code = static_cast<interpolate_type>(entry.code);
        for (const char* name : entry.names) {
            ++count;
            EXPECT_EQ(to_interpol(name), code) << name;
            EXPECT_EQ(to_interpol(upper(name)), code) << name;
            // Looks the name up in the table directly; at() throws if it is missing, which fails
            // the test.
            EXPECT_EQ(_interpol_type.at(name), code) << name;
        }
        EXPECT_EQ(interpol_to_str(code), entry.names[0]);
        EXPECT_EQ(interpol_to_pr_str(code), std::string("\"") + entry.names[0] + "\"");
        // Closes the circle: the printed name must lead back to the code it came from.
        EXPECT_EQ(to_interpol(interpol_to_str(code)), code);
    }
    EXPECT_EQ(count, 50u);
    // Since the names above were all found, equal sizes mean that the library's table holds no
    // further name.
    EXPECT_EQ(_interpol_type.size(), 50u);
    EXPECT_EQ(error_count(), 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(InterpolationTypeTest, TableWalksInCaseInsensitiveOrder) {
    std::vector<std::string> keys;
    for (const auto& [name, code] : interpol_type_table())
        keys.push_back(name);
    ASSERT_EQ(keys.size(), 50u);
    EXPECT_EQ(keys.front(), "back");
    EXPECT_EQ(keys.back(), "sqrt");
    // This compares bytes, which matches an order that ignores case as long as the keys are in
    // lower case.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(InterpolationTypeTest, UnknownNamesAreReportedAndGiveLinear) {
    // The cast selects the overload for C strings. A null pointer gives linear silently, while the
    // empty string below is reported.
    EXPECT_EQ(to_interpol(static_cast<const char*>(nullptr)), IT_LINEAR);
    EXPECT_EQ(error_count(), 0);

    EXPECT_EQ(to_interpol("expo"), IT_LINEAR);
    EXPECT_EQ(to_interpol(std::string("")), IT_LINEAR);
    EXPECT_EQ(errors(), (std::vector<std::string>{"Bad interpolation type 'expo' [it2]",
                                                  "Bad interpolation type '' [it2]"}));
    EXPECT_EQ(error_count(), 2);
}

TEST_F(InterpolationTypeTest, ValuesNameOrNumberTheirType) {
    EXPECT_EQ(to_interpol(IntValue(1L)), IT_LINEAR);
    EXPECT_EQ(to_interpol(IntValue(37L)), IT_DSQRT);
    // Floats are cut to an integer before the range check: 2.9 gives code 2, and 37.5 is still
    // accepted as 37.
    EXPECT_EQ(to_interpol(FloatValue(2.9)), IT_BACK_IN);
    EXPECT_EQ(to_interpol(FloatValue(37.5)), IT_DSQRT);
    EXPECT_EQ(to_interpol(vt::symb("quad").forget()), IT_QUAD_IN);
    EXPECT_EQ(to_interpol(vt::str("Bounce_Out").forget()), IT_BOUNCE_OUT);
    EXPECT_EQ(error_count(), 0);

    const Value tab = vt::make_tab({Value(IntValue(1L)), Value(IntValue(2L))});
    // A refused value with the text its report must quote.
    struct Case {
        Value value;
        std::string printed;
    } refused[] = {
        {Value(IntValue(0L)), "0"},
        {Value(IntValue(38L)), "38"},
        {Value(IntValue(4294967298L)), "4294967298"}, // would wrap to 2 in 32 bits
        {Value(FloatValue(0.5)), vt::show(FloatValue(0.5))},
        {Value(FloatValue(1e300)), vt::show(FloatValue(1e300))},
        {Value(FloatValue(std::nan(""))), vt::show(FloatValue(std::nan("")))},
        {tab, vt::show(tab.forget())},
    };
    for (const Case& c : refused) {
        // Clears the previous case's report, so that the comparison sees one line.
        forget();
        EXPECT_EQ(to_interpol(c.value.forget()), IT_LINEAR) << c.printed;
        EXPECT_EQ(errors(),
                  std::vector<std::string>{"Bad interpolation type '" + c.printed + "' [it1]"});
    }
    forget();
    EXPECT_EQ(to_interpol(vt::str("expo").forget()), IT_LINEAR);
    // A string that names no type is reported with the tag [it2], not with the [it1] of the values
    // above.
    EXPECT_EQ(errors(), std::vector<std::string>{"Bad interpolation type 'expo' [it2]"});
}

// The static check gives back the name as written, not its canonical spelling, and replaces a
// wrong one by "linear".
TEST_F(InterpolationTypeTest, StaticCheckKeepsTheWrittenCase) {
    const std::string written = "SINE_Out";
    EXPECT_EQ(check_static_interpol_type(&written), "SINE_Out");
    EXPECT_EQ(error_count(), 0);

    const std::string wrong = "expo";
    EXPECT_EQ(check_static_interpol_type(&wrong), "linear");
    EXPECT_EQ(errors(), std::vector<std::string>{"Bad interpolation type 'expo' [it4]"});

    forget();
    EXPECT_EQ(check_static_interpol_type(nullptr), "linear");
    const auto lines = errors();
    // Fatal, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Bad interpolation type [it3]");
    // Searching backwards from position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(lines[1].rfind("Internal Error (please report): ", 0), 0u) << lines[1];
}

TEST_F(InterpolationTypeTest, CodesWithoutNameHaveErrorTexts) {
    for (int code : {0, 38, -1, 1000}) {
        const auto t = static_cast<interpolate_type>(code);
        // The letter in the text tells which of the two functions was called. Neither one reports
        // an error.
        EXPECT_EQ(interpol_to_str(t), "<Error: Unknown interpolation type (a)>");
        EXPECT_EQ(interpol_to_pr_str(t), "<Error: Unknown interpolation type (b)>");
    }
    // Four letters and two quotes.
    EXPECT_EQ(interpol_to_pr_str(IT_PEXP).size(), 6u);
    EXPECT_EQ(error_count(), 0);
}

} // namespace
