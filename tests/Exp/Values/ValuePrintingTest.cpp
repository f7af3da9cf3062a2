// Printing of values, JSON output and C++ emission, with the exact form of
// floats.
#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <regex>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Returns whatever text was written even when compil reports failure, so a test can check both.
// The success flag goes to ok when the caller passes a pointer.
std::string compil(const TaggedValue& v, TypEnv& env, bool* ok = nullptr) {
    std::ostringstream os;
    bool r = v.compil(os, env, Tabulation(), 0);
    if (ok) *ok = r;
    return os.str();
}

// A strict JSON checker (RFC 8259 grammar), enough to tell valid output from invalid.
class JsonChecker {
public:
    // Keeps a reference, not a copy: the string must outlive the checker. valid_json uses the
    // checker within a single expression for that reason.
    explicit JsonChecker(const std::string& s) : s_(s) {}
    // Valid means one value with nothing but white space around it: "1 2" fails because the
    // position stops before the 2. The position is not reset, so a checker serves for one call.
    bool valid() {
        ws();
        if (!value()) return false;
        ws();
        return i_ == s_.size();
    }

private:
    // The first character selects the rule. A rule that succeeds leaves the position just past
    // what it read; after a failure the position has no meaning, and the callers give up at once.
    bool value() {
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') return string();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return literal("true") || literal("false") || literal("null");
    }
    // Moves on only when the whole word matches; a text that ends early, such as "tru", compares
    // unequal. What follows is not examined here: for "nullx" the word is accepted and the
    // leftover x makes the caller fail.
    bool literal(const char* w) {
        size_t n = std::strlen(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    void ws() {
        while (i_ < s_.size() && std::strchr(" \t\n\r", s_[i_]))
            ++i_;
    }
    // Entered with the position on the opening brace. Once a comma is read another key must
    // follow, so {"a":1,} fails when string() finds the closing brace.
    bool object() {
        ++i_;
        ws();
        // The comma operator steps over the closing brace and then returns true; the same form is
        // used wherever a closing mark ends a rule.
        if (peek('}')) return ++i_, true;
        for (;;) {
            ws();
            if (!string()) return false;
            ws();
            if (!peek(':')) return false;
            ++i_;
            ws();
            if (!value()) return false;
            ws();
            if (peek('}')) return ++i_, true;
            if (!peek(',')) return false;
            ++i_;
        }
    }
    // Same shape as object() without keys. The empty array is recognised before the loop, so
    // inside it a closing bracket right after a comma, as in [1,], is no value and fails.
    bool array() {
        ++i_;
        ws();
        if (peek(']')) return ++i_, true;
        for (;;) {
            ws();
            if (!value()) return false;
            ws();
            if (peek(']')) return ++i_, true;
            if (!peek(',')) return false;
            ++i_;
        }
    }
    bool string() {
        if (!peek('"')) return false;
        ++i_;
        while (i_ < s_.size()) {
            // Unsigned, because bytes of UTF-8 text from 0x80 up would be negative as signed char
            // and would fail the control-character test below.
            unsigned char c = s_[i_];
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return false;
                char e = s_[i_];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i_ + k >= s_.size() ||
                            !std::isxdigit(static_cast<unsigned char>(s_[i_ + k])))
                            return false;
                    i_ += 4;
                } else if (!std::strchr("\"\\/bfnrt", e)) {
                    return false;
                }
            }
            ++i_;
        }
        // The text ended before a closing quote.
        return false;
    }
    bool number() {
        // The integer part is 0 alone or starts with 1 to 9. For "01" the match is just the 0, and
        // the leftover 1 is then rejected by whichever rule called. Static, so the pattern is
        // compiled once.
        static const std::regex re("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
        std::smatch m;
        // Needs a name of its own because the match results point into this string while the
        // length is read.
        std::string rest = s_.substr(i_);
        // match_continuous ties the match to the start of the rest; without it a number further on
        // in the text would be accepted.
        if (!std::regex_search(rest, m, re, std::regex_constants::match_continuous)) return false;
        i_ += m.length(0);
        return true;
    }
    // Includes the bounds check, so callers may ask at the end of the text and get false.
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

    const std::string& s_;
    size_t i_ = 0;
};

bool valid_json(const std::string& s) {
    return JsonChecker(s).valid();
}

} // namespace

// ---------------------------------------------------------------------------------------
// show
// ---------------------------------------------------------------------------------------

TEST(ValuePrinting, ShowOfEveryKind) {
    // Declared ahead of the table, whose rows take its address.
    TestFunction f("@sin", false);
    // A whole finite Float gets ".0" after whatever the stream writes, even after an exponent:
    // 1e20 is written 1e+20 and shows as 1e+20.0. The smallest Int is spelled as a subtraction
    // because 9223372036854775808 does not fit a long. Default objects of the compound kinds have
    // texts of their own: Undef for Paf and Nim, an empty TAB or MAP for the others.
    struct Case {
        Value v;
        const char* printed;
    } cases[] = {
        {Value(), "<undef>"},
        {BoolValue(true), "true"},
        {BoolValue(false), "false"},
        {IntValue(3), "3"},
        {IntValue(-9223372036854775807L - 1), "-9223372036854775808"},
        {FloatValue(3.0), "3.0"},
        {FloatValue(3.5), "3.5"},
        {FloatValue(2.5), "2.5"},
        {FloatValue(-0.0), "-0.0"},
        {FloatValue(1e20), "1e+20.0"},
        {FloatValue(1234567), "1.23457e+06.0"},
        {FloatValue(inf), "inf"},
        {FloatValue(-inf), "-inf"},
        {FloatValue(nan_), "nan"},
        {str("abc"), "\"abc\""},
        {StringValue::default_value, "<nullstring>"},
        {symb("show_symbol"), "show_symbol"},
        {FctValue(&f), "@sin"},
        {ProcValue(proc_t{nullptr, unique_id("::show_proc")}), "::show_proc"},
        {ExeValue(12), "`12"},
        {make_tab({}), "TAB[]"},
        {make_map({}), "MAP{  }"},
        {make_tab({IntValue(1), str("a"), make_tab({IntValue(2)})}), "TAB[1, \"a\", TAB[2]]"},
        {make_map({{IntValue(2), FloatValue(3.5)}, {IntValue(1), str("a")}}),
         "MAP{ (1, \"a\"), (2, 3.5) }"},
        {PafValue(std::make_shared<PartiallyAppliedFunction>(&f)), "@sin"},
        {PafValue::default_value, "<undef>"},
        {NimValue::default_value, "<undef>"},
        {TabValue::default_value, "TAB[]"},
        {MapValue::default_value, "MAP{  }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.v), c.printed);
        // show(os, int) ignores its argument; ARoot::show() gives the same text.
        std::ostringstream os;
        c.v->show(os, 17);
        EXPECT_EQ(os.str(), c.printed);
        EXPECT_EQ(c.v->ARoot::show(), c.printed);
    }
}

// In a listing a map prints as the literal it reads back as, and so does a tab holding one
// at any depth; a tab of plain values keeps the form its folded literal prints.
TEST(ValuePrinting, ListingsWriteMapsAndTabsHoldingThemAsLiterals) {
    const struct Case {
        Value v;
        const char* plain;
        const char* listed;
    } cases[] = {
        {make_map({}), "MAP{  }", "MAP {}"},
        {make_map({{IntValue(1), str("a")}, {str("k"), make_tab({IntValue(2)})}}),
         "MAP{ (1, \"a\"), (\"k\", TAB[2]) }", "MAP {(1, \"a\"), (\"k\", TAB[2])}"},
        {make_tab({IntValue(1), make_tab({IntValue(2)})}), "TAB[1, TAB[2]]", "TAB[1, TAB[2]]"},
        {make_tab({str("p"), make_tab({make_map({})}), Value()}),
         "TAB[\"p\", TAB[MAP{  }], <undef>]", "TAB [\"p\", TAB [MAP {}], <undef>]"},
        // Floats keep every digit, and an exponent reads back as one number.
        {FloatValue(1e17), "1e+17.0", "1.0e+17"},
        {FloatValue(1234567), "1.23457e+06.0", "1234567.0"},
        {make_tab({FloatValue(0.123456789), FloatValue(2.0)}), "TAB[0.123457, 2.0]",
         "TAB[0.123456789, 2.0]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.v), c.plain);
        {
            // The object switches the listing form on for as long as it lives. show takes no
            // argument for this, so the inner braces matter: they end its life before the check
            // that the plain form is back.
            const LiteralCompounds listing;
            EXPECT_EQ(show(c.v), c.listed);
        }
        EXPECT_EQ(show(c.v), c.plain) << "after the listing";
    }
}

TEST(ValuePrinting, StringEscapesReadBackThroughNormalizeString) {
    // Holds a quote, a backslash and a tab, each of which must be printed as a backslash pair.
    const std::string s = std::string("a\"\\\tb");
    Value v = str(s);
    EXPECT_EQ(show(v), "\"a\\\"\\\\\\tb\"");
    std::string printed = show(v);
    // normalize_string must give the same text with the surrounding quotes removed, as here, and
    // with them left on, as in the next check.
    EXPECT_EQ(normalize_string(printed.substr(1, printed.size() - 2)), s);
    EXPECT_EQ(normalize_string(printed), s);
    EXPECT_EQ(show(str("l1\nl2")), "\"l1\\nl2\"");
}

TEST(ValuePrinting, CurlyQuotesGetABackslashOtherThreeByteFormsDoNot) {
    // The three marks share their first two bytes, E2 80, so the third byte has to be looked at
    // before a backslash is written. The dash checks that sharing the prefix is not enough.
    const std::string open = "\xE2\x80\x9C", close = "\xE2\x80\x9D", dash = "\xE2\x80\x94";
    EXPECT_EQ(show(str(open + "x" + close)), "\"\\" + open + "x\\" + close + "\"");
    EXPECT_EQ(show(str(dash)), "\"" + dash + "\"");
    // A truncated form at the end of the text is written unchanged.
    EXPECT_EQ(show(str("\xE2\x80")), "\"\xE2\x80\"");
    Capture capture; // normalize_string warns about unescaped marks only
    std::string printed = show(str(open + "x" + close));
    EXPECT_EQ(normalize_string(printed), open + "x" + close);
    // Stays empty because show put a backslash before both marks.
    EXPECT_TRUE(capture.texts().empty());
}

TEST(ValuePrinting, DisplayFormFollowsTheStreamSettings) {
    std::ostringstream os;
    // With three significant digits 3.14159 becomes 3.14, while 2.0 still gets its ".0", which
    // does not come from the precision.
    os << std::setprecision(3);
    FloatValue(2.0).show(os);
    os << " ";
    FloatValue(3.14159).show(os);
    EXPECT_EQ(os.str(), "2.0 3.14");
}

// ---------------------------------------------------------------------------------------
// exact form
// ---------------------------------------------------------------------------------------

TEST(ValuePrinting, ExactFormOfFloats) {
    // The exact form writes as many digits as the value needs to read back: 0.1 takes one, while
    // 0.30000000000000004 takes seventeen. With an exponent the ".0" goes before the e, unlike the
    // display form, so 1e20 is 1.0e+20. Infinity is written as 1.0e999, a number too large for a
    // double, and NaN as a call.
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {3.0, "3.0"},           {3.5, "3.5"},         {0.1, "0.1"},
        {-0.0, "-0.0"},         {0.0, "0.0"},         {1e20, "1.0e+20"},
        {1234567, "1234567.0"}, {1e-7, "1.0e-07"},    {0.30000000000000004, "0.30000000000000004"},
        {-2.5e-8, "-2.5e-08"},  {5e-324, "5.0e-324"}, {inf, "1.0e999"},
        {-inf, "-1.0e999"},     {nan_, "@nan()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_exact_text(c.x), c.text) << c.x;
}

// The float form of the score scanner (form 32) with an optional sign.
TEST(ValuePrinting, ExactFormReadsBackAsTheSameFloat) {
    // A decimal point is required: 1e+20 would not match, 1.0e+20 does. That is why the exact form
    // adds ".0" to whole mantissas.
    const std::regex score_float("-?([0-9]+\\.[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    // The fixed seed lets a failing run be repeated with the same build.
    std::mt19937_64 rng(20240611);
    // Extremes of the range, the smallest subnormal, whole numbers around and above 2^53, and
    // fractions with no finite binary form.
    std::vector<double> samples = {DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   DBL_TRUE_MIN,
                                   1.0 / 3,
                                   2.0 / 3,
                                   1e15,
                                   1e16,
                                   1e17,
                                   123456789012345678.0,
                                   9007199254740993.0,
                                   0.1 + 0.2,
                                   100.0,
                                   1e-300};
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = rng();
        double x;
        // Random bits taken as a double spread the samples over the whole range of exponents.
        // Copying the bytes avoids reading an integer through a pointer to double.
        std::memcpy(&x, &bits, sizeof x);
        // Infinities and NaN are left out: the infinite forms are checked after the loop, and the
        // text of NaN is not a number.
        if (std::isfinite(x)) samples.push_back(x);
        // Adds less extreme numbers: a whole number below one million, scaled by a power of two
        // from 2^-40 to 2^39.
        samples.push_back(
            std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 80) - 40));
    }
    for (double x : samples) {
        std::string text = float_exact_text(x);
        EXPECT_TRUE(std::regex_match(text, score_float)) << text;
        double back = std::strtod(text.c_str(), nullptr);
        // Compares bytes because == would accept 0.0 for -0.0 and miss a lost sign.
        EXPECT_EQ(std::memcmp(&back, &x, sizeof x), 0) << text;
    }
    // 1.0e999 overflows when read, and strtod returns infinity with the matching sign.
    EXPECT_EQ(std::strtod(float_exact_text(inf).c_str(), nullptr), inf);
    EXPECT_EQ(std::strtod(float_exact_text(-inf).c_str(), nullptr), -inf);
}

TEST(ValuePrinting, ShowExactReachesNestedFloatsAndRestoresTheStream) {
    // The 0.1 sits in a map inside a tab, and 1e20 is written differently in the two forms, so the
    // output shows which form was in use.
    Value v = make_tab({FloatValue(1e20), make_map({{str("k"), FloatValue(0.1)}}), IntValue(3)});
    EXPECT_EQ(show_exact(v), "TAB[1.0e+20, MAP{ (\"k\", 0.1) }, 3]");
    EXPECT_EQ(show(v), "TAB[1e+20.0, MAP{ (\"k\", 0.1) }, 3]");

    // One stream takes both calls: if show_exact left its setting behind, the second text would
    // also come out exact.
    std::ostringstream os;
    v->show_exact(os);
    os << " ";
    v->show(os);
    EXPECT_EQ(os.str(),
              "TAB[1.0e+20, MAP{ (\"k\", 0.1) }, 3] TAB[1e+20.0, MAP{ (\"k\", 0.1) }, 3]");

    std::ostringstream os2;
    // Used by hand, the setting stays on the stream until display_floats removes it, so a caller
    // who sets it has to undo it.
    os2 << exact_floats;
    EXPECT_TRUE(writes_exact_floats(os2));
    FloatValue(3).show(os2);
    os2 << display_floats;
    EXPECT_FALSE(writes_exact_floats(os2));
    os2 << " ";
    FloatValue(1e20).show(os2);
    EXPECT_EQ(os2.str(), "3.0 1e+20.0");
}

// ---------------------------------------------------------------------------------------
// JSON
// ---------------------------------------------------------------------------------------

TEST(ValuePrinting, JsonOfScalars) {
    TestFunction f("@sin", false);
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {Value(), "null"},
        {BoolValue(true), "true"},
        {BoolValue(false), "false"},
        {IntValue(-42), "-42"},
        {FloatValue(1.5), "1.50000000000000000"},
        {FloatValue(-0.0), "-0.00000000000000000"},
        {FloatValue(nan_), "null"},
        {FloatValue(inf), "null"},
        {FloatValue(-inf), "null"},
        {str("a\"b\\c\n\td"), "\"a\\\"b\\\\c\\n\\td\""},
        {str(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\""},
        {str("\xE2\x80\x9Cq\xE2\x80\x9D"), "\"\xE2\x80\x9Cq\xE2\x80\x9D\""},
        {StringValue::default_value, "null"},
        {symb("json_symbol"), "\"Symb not handled in Json\""},
        {FctValue(&f), "\"Fct not handled in Json\""},
        {ProcValue::default_value, "\"Proc not handled in Json\""},
        {ExeValue(3), "\"Exe not handled in Json\""},
        {nim(1), "\"Nim not handled in Json\""},
        {PafValue::default_value, "\"Paf not handled in Json\""},
    };
    for (const Case& c : cases) {
        std::string j = json(c.v);
        EXPECT_EQ(j, c.text);
        EXPECT_TRUE(valid_json(j)) << j;
    }
}

TEST(ValuePrinting, JsonOfATabFollowsTheLayout) {
    // The layout level is shared state that the expected texts depend on: at any other level the
    // indentation would differ. Fatal for that reason, and checked again at the end, since each
    // nested tab must give back the level it took.
    ASSERT_EQ(tab.level, 0);
    EXPECT_EQ(json(make_tab({IntValue(1), IntValue(2)})), "[\n    1, \n    2\n]");
    EXPECT_EQ(json(make_tab({})), "[\n]");
    EXPECT_EQ(json(make_tab({make_tab({IntValue(1)})})), "[\n    [\n        1\n    ]\n]");
    EXPECT_EQ(tab.level, 0);
}

TEST(ValuePrinting, JsonOfAMapHasStringKeys) {
    EXPECT_EQ(json(make_map({{str("a"), FloatValue(1.5)}})),
              "{ \n    \"a\" : 1.50000000000000000\n}");
    EXPECT_EQ(json(make_map({})), "{ \n}");
    // Keys that are not strings are the JSON strings of their show forms.
    Value m = make_map({{IntValue(1), BoolValue(true)},
                        {FloatValue(2.5), Value()},
                        {symb("json_key"), str("s")},
                        {str("q\"uote"), IntValue(0)},
                        {make_tab({IntValue(1), str("x")}), IntValue(2)}});
    // The entries are looked up by text, so the checks do not depend on the order of the keys.
    std::string j = json(m);
    EXPECT_TRUE(valid_json(j)) << j;
    EXPECT_NE(j.find("\"1\" : true"), std::string::npos) << j;
    EXPECT_NE(j.find("\"2.5\" : null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"json_key\" : \"s\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"q\\\"uote\" : 0"), std::string::npos) << j;
    // The key goes through two steps: show gives TAB[1, "x"], then the quotes inside it are
    // escaped to make a JSON string.
    EXPECT_NE(j.find("\"TAB[1, \\\"x\\\"]\" : 2"), std::string::npos) << j;
}

TEST(ValuePrinting, JsonOfNestedValuesIsValid) {
    TestFunction f("@f", false);
    Value v = make_map(
        {{str("numbers"), make_tab({IntValue(1), FloatValue(nan_), FloatValue(-inf),
                                    FloatValue(1e300), FloatValue(5e-324)})},
         {str("texts"), make_tab({str("\x02\\\""), StringValue::default_value, symb("s")})},
         {str("empty"), make_tab({make_map({}), make_tab({})})},
         {IntValue(7), make_map({{FctValue(&f), ExeValue(1)}})}});
    std::string j = json(v);
    EXPECT_TRUE(valid_json(j)) << j;
    // These searches cover the whole output, texts and keys included. A new row whose text
    // contains nan or inf would fail here although the JSON is valid.
    EXPECT_EQ(j.find("nan"), std::string::npos);
    EXPECT_EQ(j.find("inf"), std::string::npos);
    EXPECT_EQ(j.find("<nullstring>"), std::string::npos);
}

TEST(ValuePrinting, JsonRestoresPrecisionAndNotation) {
    std::ostringstream os;
    // The caller's precision of 4 must be back after showJson: 2.0 / 3 then prints 0.6667, and
    // 1e20 prints with an exponent, which shows that fixed notation is gone too.
    os << std::setprecision(4);
    FloatValue(1.5).showJson(os);
    os << " " << 2.0 / 3 << " " << 1e20;
    EXPECT_EQ(os.str(), "1.50000000000000000 0.6667 1e+20");

    std::ostringstream sci;
    // The reverse case: the stream starts in scientific notation, which must not reach the JSON
    // number and must be back for the next one.
    sci << std::scientific << std::setprecision(2);
    FloatValue(1.5).showJson(sci);
    sci << " " << 1.5;
    EXPECT_EQ(sci.str(), "1.50000000000000000 1.50e+00");
}

// ---------------------------------------------------------------------------------------
// compil
// ---------------------------------------------------------------------------------------

TEST(ValuePrinting, CompilOfEveryKindButFunctions) {
    TypEnv env;
    TestFunction f("@f", false);
    // In corvala_string the length counts the bytes of the value, not the characters of its
    // escapes: a"b is 3, though the quote takes four characters. An octal escape ends after three
    // digits, so \0152 is a carriage return followed by the digit 2. One Float makes a whole tab
    // double, turning Int 1 into 1.0. The sign of a NaN is dropped, that of an infinity kept.
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {Value(), "<undef>"},
        {BoolValue(true), "true"},
        {IntValue(-3), "-3"},
        {FloatValue(0.1), "0.1"},
        {FloatValue(2.0 / 3), "0.6666666666666666"},
        {FloatValue(3.0), "3.0"},
        {FloatValue(-2e20), "-2e+20"},
        {FloatValue(std::nan("")), "__builtin_nan(\"\")"},
        {FloatValue(-std::nan("")), "__builtin_nan(\"\")"},
        {FloatValue(HUGE_VAL), "__builtin_inf()"},
        {FloatValue(-HUGE_VAL), "(-__builtin_inf())"},
        // A String is the shared text of generated code; every byte but printable ASCII
        // is an octal escape, so that none ends or changes the literal.
        {str("a\"b"), "corvala_string(\"a\\042b\", 3UL)"},
        {str(std::string("1\r2\x01"
                         "3\\?\x7f\xE2",
                         9)),
         "corvala_string(\"1\\0152\\0013\\134\\077\\177\\342\", 9UL)"},
        {symb("compil_symbol"), "compil_symbol"},
        {ProcValue(proc_t{nullptr, unique_id("::compil_proc")}), "::compil_proc"},
        {ExeValue(5), "`5"},
        {make_map({{IntValue(1), str("a")}}), "MAP{ (1, \"a\") }"},
        // A constant tab is the literal the generated code makes, of one C++ type named
        // for its numbers; an empty tab among tabs has their type.
        {make_tab({IntValue(1), FloatValue(2.5)}),
         "corvala_make_litteral_tab< double >({1.0, 2.5})"},
        {make_tab({make_tab({IntValue(1)}), make_tab({IntValue(2), IntValue(3)})}),
         "corvala_make_litteral_tab({corvala_make_litteral_tab< long >({1}), "
         "corvala_make_litteral_tab< long >({2, 3})})"},
        {make_tab({make_tab({}), make_tab({FloatValue(0.5)})}),
         "corvala_make_litteral_tab({corvala_tab_fresh< double >(new vector< double >()), "
         "corvala_make_litteral_tab< double >({0.5})})"},
        {make_tab({str("a")}), "corvala_make_litteral_tab< string >({corvala_string(\"a\", 1UL)})"},
        {NimValue::default_value, "<undef>"},
    };
    for (const Case& c : cases) {
        // Starts false, so the check below passes only if compil returned true.
        bool ok = false;
        EXPECT_EQ(compil(c.v, env, &ok), c.text);
        EXPECT_TRUE(ok) << c.text;
    }
    bool ok = true;
    // Text and result are separate: the default Paf still writes something but reports that it
    // cannot be compiled.
    EXPECT_EQ(compil(PafValue::default_value, env, &ok), "<undef>");
    EXPECT_FALSE(ok);
    // An empty tab has a type only where its context gives one: nothing to write, and the
    // compilation stops before any compiler runs.
    Capture capture;
    // Set again because the call above left it false; otherwise the next check would prove
    // nothing.
    ok = true;
    EXPECT_EQ(compil(make_tab({}), env, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(capture.texts(LineKind::error).empty());
}

TEST(ValuePrinting, CompilOfAFloatRestoresThePrecision) {
    TypEnv env;
    std::ostringstream os;
    // The constant 1.0 / 3 needs sixteen digits whatever the stream says, and the plain number
    // after it must again be cut to three.
    os << std::setprecision(3);
    FloatValue(1.0 / 3).compil(os, env, Tabulation(), 0);
    os << " " << 1.0 / 3;
    EXPECT_EQ(os.str(), "0.3333333333333333 0.333");
}

TEST(ValuePrinting, CompilOfFunctionValues) {
    // The counter is global and the last check expects exactly 1, so errors counted by earlier
    // tests have to be cleared.
    reset_global_error_counter();
    Capture capture;
    TypEnv env;

    TestFunction print("@_print_compil_test", false);
    // The table is global, so the entry is erased again below. The checks in between are not
    // fatal, so the erase is reached even when one of them fails.
    GlobalEnvironment::compiled_predefined_function["@_print_compil_test"] = "generic_cerr_print";
    bool ok = false;
    EXPECT_EQ(compil(FctValue(&print), env, &ok), "generic_cerr_print");
    EXPECT_TRUE(ok);
    GlobalEnvironment::compiled_predefined_function.erase("@_print_compil_test");

    TestFunction same_unit("$g", true);
    // A function known to the environment is written as f_ followed by its name without the sigil.
    env.define("$g", cType::integer());
    EXPECT_EQ(compil(FctValue(&same_unit), env, &ok), "f_g");
    EXPECT_TRUE(ok);

    ExternalFunction compiled(nullptr, "$h_compiled", 0, noloc); // "h": sigil + nine characters
    TestFunction earlier("$h", true, &compiled);
    EXPECT_EQ(compil(FctValue(&earlier), env, &ok), "f_h");
    EXPECT_TRUE(ok);
    // Using an already compiled function also records it in the environment, besides writing its
    // name as f_h.
    EXPECT_EQ(env.external_functions_used.count(&compiled), 1u);
    // None of the three resolved names above may have reported an error; the one error checked
    // later belongs to the unknown function.
    EXPECT_TRUE(capture.texts(LineKind::error).empty());

    TestFunction unknown("$nowhere", true);
    // No source supplies this name. A placeholder is still written in its place, but the result is
    // false and an error is reported.
    EXPECT_EQ(compil(FctValue(&unknown), env, &ok), "__unknow__nowhere");
    EXPECT_FALSE(ok);
    auto errors = capture.texts(LineKind::error);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "compilation: no pedefined type for function $nowhere: compilation will fail");
    EXPECT_EQ(get_global_error_counter(), 1);
}

// ---------------------------------------------------------------------------------------
// NaN has no printed sign
// ---------------------------------------------------------------------------------------

TEST(ValuePrinting, ANanPrintsWithoutItsSignOnEveryRoad) {
    // The C library may print a NaN whose sign bit is set as "-nan", which would make the text
    // depend on how the NaN arose.
    const double negative_nan = std::copysign(nan_, -1.0);
    // Checks the premise: without the sign bit the rows below would pass without testing anything.
    ASSERT_TRUE(std::signbit(negative_nan));
    // The operators that produce a NaN with its sign bit set on common hardware.
    const Value produced[] = {
        FloatValue(negative_nan),
        FloatValue(1.0).execute(BINOP_MOD, FloatValue(0.0)),
        FloatValue(inf).execute(BINOP_MOD, IntValue(1)),
    };
    TypEnv env;
    for (const Value& v : produced) {
        // The operator rows must really yield a Float NaN. These two checks are fatal so that the
        // texts below are compared for the intended input.
        ASSERT_TRUE(v->is<FloatValue>());
        ASSERT_TRUE(std::isnan(v->get_double()));
        EXPECT_EQ(show(v), "nan");
        EXPECT_EQ(v->get_string(), "nan");
        EXPECT_EQ(show(make_tab({v, v})), "TAB[nan, nan]");
        EXPECT_EQ(show_exact(v), "@nan()");
        EXPECT_EQ(json(v), "null");
        EXPECT_EQ(compil(v, env), "__builtin_nan(\"\")");
        // Concatenation makes its own text of the operand, so it is checked apart from show and
        // get_string.
        EXPECT_EQ(str("x")->execute(BINOP_PLUS, v)->get_string(), "xnan");
    }
    std::ostringstream os;
    // An ordinary negative number keeps its sign; dropping it is for NaN alone.
    os << double_text(negative_nan) << ' ' << double_text(-1.5);
    EXPECT_EQ(os.str(), "nan -1.5");
}

TEST(ValuePrinting, ANanInsideAnInterpolatedMapPrintsWithoutItsSign) {
    ScalarInterpolatedMap dim(std::copysign(nan_, -1.0), 0.0, 1.0);
    auto m = std::make_shared<NewInterpolatedMap>();
    m->push_back_sim(dim);
    const std::string text = show(NimValue(m));
    EXPECT_EQ(text.find("-nan"), std::string::npos) << text;
    // Without this check the one above would also pass if the NaN were not printed at all.
    EXPECT_NE(text.find("nan"), std::string::npos) << text;
}
