// The format language of "@parse": compiled forms, failures, and the readers of booleans
// and strings.
#include "Exp/Libraries/ParseScanPattern.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using host_console::Capture;
using host_console::LineKind;

namespace {

// A failed build gives a marker that resembles no printed form, so in a table of expected forms it
// shows up as an ordinary mismatch.
std::string compiled(const std::string& format) {
    ScanPattern p;
    if (!p.build_format(format, true)) return "<failed>";
    return p.printed();
}

// Puts depth pairs of tab marks around the core: depth 2 around "%i" gives "%[%[%i%]%]", and depth
// 0 gives the core itself.
std::string nested_format(int depth, const std::string& core) {
    std::string f;
    for (int i = 0; i < depth; ++i)
        f += "%[";
    f += core;
    for (int i = 0; i < depth; ++i)
        f += "%]";
    return f;
}

} // namespace

// The printed form shows the count, the opening bracket, the separator and then the elements up to
// END. Commas between the parts mean a sequence, semicolons a set.
TEST(ParseScanPattern, FormatsCompileToTheirPrintedForms) {
    // In a set, "%i" and "%d" both become arithmetic and equal elements are merged, so
    // "%i;%d;%i;%s;%s" keeps two. Tabs in a set are reordered, those with a fixed count first and
    // "*" last. An unknown conversion ends the format there: "%i %f %i" keeps only the integer and
    // the blank. Numbers too large are clamped, string lengths to 2147483647 and counts to
    // 9223372036854775807.
    struct Case {
        std::string format;
        const char* printed;
    } cases[] = {
        {"%i %s", "tab{-3,bra=\\0,sep=|int,space,str(= ),END}"},
        {"%i, %i", "tab{-3,bra=\\0,sep=|int,space,int,END}"},
        {"%i;%s", "tab{-3;bra=\\0;sep=|arithmetic;str(= );END}"},
        {"%i %f %i", "tab{-3,bra=\\0,sep=|int,space,END}"},
        {"%[3 %i%]", "tab{-3,bra=\\0,sep=|tab{3,bra=[,sep=, |int,END},END}"},
        {"%[delim=( sep=; %i%]",
         "tab{-3,bra=\\0,sep=|tab{-3;bra=(;sep=|arithmetic;space;END},END}"},
        {"%[sep=%; %i%]", "tab{-3,bra=\\0,sep=|tab{-3,bra=[,sep=;|int,END},END}"},
        {"%[delim= %i%]", "tab{-3,bra=\\0,sep=|tab{-3,bra=\\0,sep=, |space,int,END},END}"},
        {"%i%,;%i", "tab{-3;bra=\\0;sep=|lit(,);arithmetic;END}"},
        {"%s=%,x", "tab{-3,bra=\\0,sep=|str(=,x),END}"},
        {"%s5", "tab{-3,bra=\\0,sep=|str(5),END}"},
        {"%s", "tab{-3,bra=\\0,sep=|str(= ),END}"},
        {"%s=,%s", "tab{-3,bra=\\0,sep=|str(= ),str(= ),END}"},
        {"12 %i", "tab{12,bra=\\0,sep=|int,END}"},
        {"a%%b", "tab{-3,bra=\\0,sep=|lit(a%b),END}"},
        {"x%", "tab{-3,bra=\\0,sep=|lit(x),END}"},
        {"*", "tab{*,bra=\\0,sep=|END}"},
        {"+ %i", "tab{+,bra=\\0,sep=|int,END}"},
        {"", "tab{-3,bra=\\0,sep=|END}"},
        {"0 %i %i", "tab{0,bra=\\0,sep=|END}"},
        {"%d%b%a", "tab{-3,bra=\\0,sep=|float,bool,arithmetic,END}"},
        {"%i  ,, %i", "tab{-3,bra=\\0,sep=|int,space,int,END}"},
        {"%i  ,; %i", "tab{-3;bra=\\0;sep=|arithmetic;space;END}"},
        {"%i\t, %i", "tab{-3,bra=\\0,sep=|int,lit(\t, ),int,END}"},
        {"%i\r%i", "tab{-3,bra=\\0,sep=|int,END}"},
        {"%]%i", "tab{-3,bra=\\0,sep=|int,END}"},
        {"%i% %i", "tab{-3,bra=\\0,sep=|int,space,int,END}"},
        {"% abc", "tab{-3,bra=\\0,sep=|space,lit(abc),END}"},
        {"a%\tb", "tab{-3,bra=\\0,sep=|lit(a\tb),END}"},
        {"%i;%d;%i;%s;%s", "tab{-3;bra=\\0;sep=|arithmetic;str(= );END}"},
        {"%i; %i", "tab{-3;bra=\\0;sep=|arithmetic;space;END}"},
        {"%[*%i%];%[+%i%];%[%i%];%[2%i%];%[0%]",
         "tab{-3;bra=\\0;sep=|tab{0,bra=[,sep=, |END};tab{2,bra=[,sep=, |int,END};"
         "tab{-3,bra=[,sep=, |int,END};tab{+,bra=[,sep=, |int,END};"
         "tab{*,bra=[,sep=, |int,END};END}"},
        {"%[%i;%b%]", "tab{-3,bra=\\0,sep=|tab{-3;bra=[;sep=, |arithmetic;bool;END},END}"},
        {"%[%[%i%]%]",
         "tab{-3,bra=\\0,sep=|tab{-3,bra=[,sep=, |tab{-3,bra=[,sep=, |int,END},END},END}"},
        {"delim=< sep=| %i", "tab{-3,bra=<,sep=||int,END}"},
        {"sep=| delim=< %i", "tab{-3,bra=<,sep=||space,int,END}"},
        {"delim=%, %i", "tab{-3,bra=,,sep=|int,END}"},
        {"delim=%i", "tab{-3,bra=\\0,sep=|int,END}"},
        {"sep=%%%, %i", "tab{-3,bra=\\0,sep=%,|int,END}"},
        {"2 sep=; %i %i", "tab{2;bra=\\0;sep=|arithmetic;space;END}"},
        {"%s=%%", "tab{-3,bra=\\0,sep=|str(=),END}"},
        {"%s0", "tab{-3,bra=\\0,sep=|str(= ),END}"},
        {"%s99999999999", "tab{-3,bra=\\0,sep=|str(2147483647),END}"},
        {"99999999999999999999999 %i", "tab{9223372036854775807,bra=\\0,sep=|int,END}"},
    };
    // One capture spans the whole table, so the check after the loop also covers the odd formats:
    // "%i %f %i" or a stray "%]" must compile without any report.
    Capture capture;
    for (const Case& c : cases)
        EXPECT_EQ(compiled(c.format), c.printed) << "'" << c.format << "'";
    EXPECT_TRUE(capture.texts(LineKind::error).empty());
}

TEST(ParseScanPattern, UnclosedOrTooDeepTabsFail) {
    // The quoted text starts at the tab left open, not at the start of the format: "%i %[ %[%i%]"
    // is reported from its first "%[", because the inner tab is closed. For nesting, the text
    // quoted is the first tab beyond the limit, here the innermost "%[%i%]". The message spells
    // out 100, so it has to change together with max_nesting.
    struct Case {
        std::string format;
        std::string message;
    } cases[] = {
        {"%[%i", "@parse: tab format not closed '%[%i'"},
        {"%i %[ %[%i%]", "@parse: tab format not closed '%[ %[%i%]'"},
        {"%[%%[%]", "@parse: tab format not closed '%[%%[%]'"}, // '%%' is no escape there
        {"%[%[%i%]", "@parse: tab format not closed '%[%[%i%]'"},
        {nested_format(ScanPattern::max_nesting + 1, "%i"),
         "@parse: tab format nested deeper than 100 levels '" + nested_format(1, "%i") + "'"},
    };
    for (const Case& c : cases) {
        // The error counter is global and keeps its value between cases. Without this reset, the
        // check for exactly one error would fail from the second case on.
        reset_global_error_counter();
        Capture capture;
        ScanPattern p;
        EXPECT_FALSE(p.build_format(c.format, true)) << c.format;
        EXPECT_EQ(capture.texts(LineKind::error), std::vector<std::string>{c.message});
        EXPECT_EQ(get_global_error_counter(), 1);
    }
}

TEST(ParseScanPattern, HostileFormatsCompileOrFailCleanly) {
    // This capture also covers the deepest build below. The later check for a single error
    // therefore proves that nesting at the limit is accepted silently too.
    Capture capture;
    ScanPattern deepest;
    EXPECT_TRUE(deepest.build_format(nested_format(ScanPattern::max_nesting, "%i"), true));

    // Long texts are cut in the report, not overflowing it.
    ScanPattern open;
    // The 5000 characters must make the message longer than the report buffer. If
    // REPORT_BUFFER_SIZE grew past that length, nothing would be cut and the exact size expected
    // below would no longer hold.
    EXPECT_FALSE(open.build_format("%[" + std::string(5000, 'x'), true));
    ASSERT_EQ(capture.texts(LineKind::error).size(), 1u);
    EXPECT_EQ(capture.texts(LineKind::error)[0].size(),
              static_cast<std::size_t>(REPORT_BUFFER_SIZE - 1));

    // In the first format replace() turns the first two percent signs into an opening "%[". The
    // length 5 in the NUL format keeps the "%i" that follows the NUL character.
    const std::string formats[] = {
        std::string(100000, '%').replace(0, 2, "%["), // never closed
        std::string(300000, ';'),
        std::string(50000, '%') + "%s=",
        "delim=",
        "sep=",
        "sep=%",
        "delim=%",
        "%s=",
        "%",
        std::string("%i\0%i", 5),
        std::string(100000, ' ') + "%i",
    };
    for (const std::string& f : formats) {
        ScanPattern p;
        // Both outcomes are accepted here. What must hold is that a format which does compile ends
        // with END; the check for emptiness comes first because back() on an empty container is
        // undefined.
        if (p.build_format(f, true)) {
            ASSERT_FALSE(p.elements.empty());
            EXPECT_EQ(p.elements.back().kind, ScanPattern::END);
        }
    }
}

TEST(ParseScanPattern, SetOrderAndEquality) {
    // The pattern b differs from a only in its first argument and c only in its second, so
    // equality has to look at both.
    ScanPattern a(-1, " "), b(5, " "), c(-1, ",");
    EXPECT_TRUE(ScanPattern::eq(a, ScanPattern(-1, " ")));
    EXPECT_FALSE(ScanPattern::eq(a, b));
    EXPECT_FALSE(ScanPattern::eq(a, c));
    EXPECT_TRUE(ScanPattern::eq(ScanPattern("x"), ScanPattern("x")));
    EXPECT_FALSE(ScanPattern::eq(ScanPattern("x"), ScanPattern("y")));
    EXPECT_TRUE(ScanPattern::compare(ScanPattern("z"), a)); // lit before str
    EXPECT_FALSE(ScanPattern::compare(a, b));               // same kind: kept in order
    // Together with the line above, this shows that neither pattern comes before the other. An
    // ordering used for sorting must be strict in this way: answering true in both directions
    // would break the sort.
    EXPECT_FALSE(ScanPattern::compare(b, a));

    ScanPattern odd;
    // No pattern has the kind 'q', so name() must fall back to its placeholder text and compare()
    // must report and answer false.
    odd.kind = 'q';
    EXPECT_EQ(odd.name(), "<UNKNOWN PATTERN: q >");
    // The capture starts after name() has been checked, so the single error counted below comes
    // from compare().
    Capture capture;
    EXPECT_FALSE(ScanPattern::compare(odd, a));
    ASSERT_EQ(capture.texts(LineKind::error).size(), 1u);
    EXPECT_TRUE(capture.texts(LineKind::error)[0].starts_with("Internal Error (please report): "));
}

TEST(ParseScanPattern, BracketsCloseWithTheirPair) {
    EXPECT_EQ(ScanPattern::end_bra('('), ')');
    EXPECT_EQ(ScanPattern::end_bra('<'), '>');
    EXPECT_EQ(ScanPattern::end_bra('['), ']');
    EXPECT_EQ(ScanPattern::end_bra('{'), '}');
    // A character without a mirrored partner closes itself, which is how a tab written with
    // "delim=|" can read "|7|".
    EXPECT_EQ(ScanPattern::end_bra('|'), '|');
}

TEST(ParseScanPattern, BooleansAreReadWithoutPassingBlanks) {
    // Here read is the number of characters consumed, and 0 means that no boolean was recognised.
    // A digit is refused when another digit follows ("10"), and a word when a letter follows
    // ("truex"), but "true1" is read up to the 1.
    struct Case {
        const char* input;
        bool value;
        std::size_t read;
    } cases[] = {
        {"1", true, 1},       {"0,", false, 1},   {"10", false, 0},    {"TRUE", true, 4},
        {"False;", false, 5}, {"true1", true, 4}, {"truex", false, 0}, {"t", false, 0},
        {" true", false, 0},  {"fals", false, 0}, {"", false, 0},      {"yes", false, 0},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        TextCursor cursor(text);
        bool b = ScanPattern::eat_bool(cursor);
        // The subtraction works because the cursor points into the buffer of text, so text has to
        // stay alive and unchanged while the cursor is used.
        EXPECT_EQ(static_cast<std::size_t>(cursor.at - text.c_str()), c.read) << c.input;
        // When nothing was read the returned boolean means nothing, so only the unmoved cursor is
        // checked.
        if (c.read) {
            EXPECT_EQ(b, c.value) << c.input;
        }
    }
}

TEST(ParseScanPattern, StringsStopAtAStopCharacter) {
    // The stops are single characters, not a sequence: with ",x" the input "abxc" ends at the x.
    // The stop itself is consumed but belongs to neither part, so "ab cd" gives "ab" and leaves
    // "cd". With no stops the whole input is taken.
    struct Case {
        const char* input;
        const char* stops;
        const char* value;
        const char* rest;
    } cases[] = {
        {"ab cd", " ", "ab", "cd"}, {"abc", " ", "abc", ""},   {" x", " ", "", "x"},
        {"a,b", ",x", "a", "b"},    {"abxc", ",x", "ab", "c"}, {"a b", "", "a b", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        TextCursor cursor(text);
        EXPECT_EQ(ScanPattern::eat_string(cursor, c.stops), c.value) << c.input;
        // This has to follow eat_string(), which moves the cursor; the order of the two checks
        // matters.
        EXPECT_EQ(cursor.rest(), c.rest) << c.input;
    }
}
