// Matching "@parse" formats over strings and tabs: values read, reports, and inputs or
// formats meant to break the matcher.
#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Exp/Libraries/ParseMatcher.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

namespace {

// One call's outcome holds both what was returned and what was reported, so a test can tell a
// silent failure ("undef" with no errors) from an explained one.
struct Outcome {
    std::string result; // the printed Tab, or "undef"
    std::vector<std::string> errors;
};

// The capture is created before the matcher and is still alive when its error lines are copied
// out, so the outcome holds the reports of this call. A new matcher serves each call, and failure
// is recognised by the tag of the returned value.
Outcome run(const std::string& format, const Value& input) {
    Capture capture;
    ParseMatcher matcher;
    Value v = matcher.apply(format, input);
    std::string result = v.auto_tag() == UndefName::tag ? "undef" : show(v.forget());
    return {result, capture.texts(LineKind::error)};
}

using Errors = std::vector<std::string>;

// An expected outcome for one format and input. The errors are compared whole and in order, so an
// empty list demands silence even when the result is "undef".
struct Case {
    std::string format;
    Value input;
    const char* result;
    Errors errors;
};

// Uses EXPECT rather than ASSERT, so a failing row does not hide the rows after it. Since every
// row fails at the same two places, the format and input are added to the message to identify it.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Outcome o = run(c.format, c.input);
        std::string where = "'" + c.format + "' on " + show(c.input.forget());
        EXPECT_EQ(o.result, c.result) << where;
        EXPECT_EQ(o.errors, c.errors) << where;
    }
}

} // namespace

TEST(ParseMatcher, StringsAreCutIntoValues) {
    // Without a count, running out of input is no failure: "%i %i %i" on "3 4" gives two values.
    // Unread text is kept as a last string, so "%i %i" on "3 4 5" ends with " 5". In "%s=,%s" the
    // bare comma separates elements and the first string still stops at a blank, giving "a,b"
    // whole; "%s=%," makes the comma the stop, giving "a" and "b". Integers beyond 64 bits are
    // clamped by "%i", while "%a" turns them into a float.
    check({
        {"%i %i", str("3 4"), "TAB[3, 4]", {}},
        {"%i %i", str("3 4 5"), "TAB[3, 4, \" 5\"]", {}},
        {"%i %i %i", str("3 4"), "TAB[3, 4]", {}},
        {"%i%, %i", str("3, 4"), "TAB[3, 4]", {}},
        {"%[%i, %i%]", str("[1, 2]"), "TAB[TAB[1, 2]]", {}},
        {"%[%i, %i%]", str("[1"), "TAB[TAB[1]]", {}},
        {"%d", str("3"), "TAB[3.0]", {}},
        {"%a", str("3*2"), "TAB[6]", {}},
        {"%a", str("1/4"), "TAB[0.25]", {}},
        {"%a %i", str("2 * (1 + 1) 5"), "TAB[4, 5]", {}},
        {"%b %b", str("true false"), "TAB[true, false]", {}},
        {"%s %s", str("ab cd"), "TAB[\"ab\", \"cd\"]", {}},
        {"%s=,%s", str("a,b"), "TAB[\"a,b\"]", {}},
        {"%s=%,%s", str("a,b"), "TAB[\"a\", \"b\"]", {}},
        {"%s=%,%s", str(",b"), "TAB[\"\", \"b\"]", {}},
        {"%i;%s", str("x"), "TAB[\"x\"]", {}},
        {"%i;%s", str("12"), "TAB[12]", {}},
        {"%i", str(" +7"), "TAB[7]", {}},
        {"%i", str("99999999999999999999"), "TAB[9223372036854775807]", {}},
        {"%i", str("-99999999999999999999"), "TAB[-9223372036854775808]", {}},
        {"%d", str("0x1p4"), "TAB[16.0]", {}},
        {"%d", str("nan"), "TAB[nan]", {}},
        {"%a", str("1e400"), "TAB[inf]", {}},
        {"%a", str("99999999999999999999"), "TAB[1e+20.0]", {}},
        {"x=%i", str("x=5"), "TAB[5]", {}},
        {"%[%i;%b%]", str("[true, 2, false]"), "TAB[TAB[true, 2, false]]", {}},
        {"sep=%, %i;%b", str("1,true,2"), "TAB[1, true, 2]", {}},
        {"%[delim=( sep=| %i %i%]", str("(1|2)"), "TAB[TAB[1, 2]]", {}},
        {"%[delim=| sep=, %i%]", str("|7|"), "TAB[TAB[7]]", {}},
        {"%[%]", str("[]"), "TAB[TAB[]]", {}},
        {"%[%]", str("[a, b]"), "TAB[TAB[\"a, b\"]]", {}},
        {"%[%]", str("[a [b] c] d"), "TAB[TAB[\"a [b] c\"], \" d\"]", {}},
        {"*", str("anything at all"), "TAB[\"anything at all\"]", {}},
        {"", str(""), "TAB[]", {}},
    });
}

TEST(ParseMatcher, StringMismatchesAreExplained) {
    // Reports run from the inside out: for "%[2 %i%]" on "[1]" the size mismatch comes first, then
    // the failure of the tab around it. A count makes a short match an error: "2 %i" on "1 2"
    // matches only 1 and reports " 2" as the rest, where "%i" alone would have returned it as a
    // string.
    check({
        {"%i, %i", str("3, 4"), "undef", {"@parse: cannot match a int in ', 4'. Format is: int"}},
        {"%b %b", str("true F"), "undef", {"@parse: cannot match a bool in 'F'. Format is: bool"}},
        {"%b", str("10"), "undef", {"@parse: cannot match a bool in '10'. Format is: bool"}},
        {"%a",
         str("(1+2"),
         "undef",
         {"@parse: cannot match a arithmetic in '(1+2'. Format is: arithmetic"}},
        {"x=%i", str("y=5"), "undef", {"@parse: cannot match the literal 'x=' in 'y=5'."}},
        {"%[%i%]",
         str("1"),
         "undef",
         {"@parse: cannot match a tab in '1'. Format is: tab{-3,bra=[,sep=, |int,END}"}},
        {"+",
         str("abc"),
         "undef",
         {"@parse: expect to match a strictly positive number of element, got 0",
          "     remaining string not matched is 'abc'"}},
        {"2 %i",
         str("1 2"),
         "undef",
         {"@parse: incorrect tab size: 2 element expected and 1 matched",
          "        current format is tab{2,bra=\\0,sep=|int,END}",
          "        current matching is [1]", "        remaining string not matched is ' 2'"}},
        {"%[2 %i%]",
         str("[1]"),
         "undef",
         {"@parse: tab size mismatch, expect 2 element, get 1",
          "@parse: cannot match a tab in '[1]'. Format is: tab{2,bra=[,sep=, |int,END}"}},
        {"%[%i;%b%]",
         str("[1x]"),
         "undef",
         {"@parse: no element separator in input string, expect ', ' or end of tab [2]",
          "@parse: cannot match a tab in '[1x]'. Format is: "
          "tab{-3;bra=[;sep=, |arithmetic;bool;END}"}},
        {"%[%]",
         str("[a [b"),
         "undef",
         {"@parse: unbalenced tab: try to match tab{-3,bra=[,sep=, |END} in \"a [b\"",
          "@parse: cannot match a tab in '[a [b'. Format is: tab{-3,bra=[,sep=, |END}"}},
        {"%[%i%]",
         Value(IntValue(12)),
         "undef",
         {"@parse: 2nd argument must be a string or a tab (got Int)"}},
        {"%[%i",
         str("x"),
         "undef",
         {"@parse: tab format not closed '%[%i'", "@parse: bad format specification"}},
        // A set that finds no element for its input fails without a report of its own.
        {"%i;%b", str("x"), "undef", {}},
    });
}

// A failed quiet attempt inside a set must not silence the explanation of a later,
// real failure of the call.
TEST(ParseMatcher, QuietAttemptsLeaveLaterFailuresExplained) {
    // On "(1 x)" the inner tab wants two integers, reads 1 and fails at x. The set then tries
    // "%s=)", which takes "(1 x" and passes the ")". The first row shows that the failed try
    // leaves no report, and the second that the final "%i" still explains itself when it meets y.
    check({
        {"%[%[2 delim=( %i%];%s=)%] %i", str("[(1 x)] 5"), "TAB[TAB[\"(1 x\"], 5]", {}},
        {"%[%[2 delim=( %i%];%s=)%] %i",
         str("[(1 x)] y"),
         "undef",
         {"@parse: cannot match a int in 'y'. Format is: int"}},
    });
}

TEST(ParseMatcher, TabsAreCheckedAndConverted) {
    // Elements are converted where the format allows it: the string "12" becomes 12 and the
    // integer 0 becomes false under "%b". A format without a count accepts a tab longer or shorter
    // than itself, so "%i" on three integers returns all three. With a set, each element may match
    // either alternative, whatever the order in the format.
    check({
        {"%i %s", make_tab({IntValue(1), str("a")}), "TAB[1, \"a\"]", {}},
        {"%i", make_tab({str("12")}), "TAB[12]", {}},
        {"%i", make_tab({IntValue(1), IntValue(2), IntValue(3)}), "TAB[1, 2, 3]", {}},
        {"%b", make_tab({IntValue(0)}), "TAB[false]", {}},
        {"%b", make_tab({str("TRUE")}), "TAB[true]", {}},
        {"%d %a", make_tab({FloatValue(1.5), IntValue(2)}), "TAB[1.5, 2]", {}},
        {"%[%i %s%]", make_tab({make_tab({IntValue(1), str("a")})}), "TAB[TAB[1, \"a\"]]", {}},
        {"%i;%s", make_tab({str("a"), IntValue(2)}), "TAB[\"a\", 2]", {}},
        {"%i %i", make_tab({IntValue(1)}), "TAB[1]", {}},
        {"*", make_tab({IntValue(1)}), "TAB[1]", {}},
        {"%s2", make_tab({str("ab")}), "TAB[\"ab\"]", {}},
        {"%i", make_tab({}), "TAB[]", {}},
        {"%i", Value(TabValue::default_value), "TAB[]", {}},
    });
}

TEST(ParseMatcher, TabMismatchesAreExplained) {
    // Positions in these reports start at 0. With a count the size of the tab must agree, and the
    // wording differs between a sequence ("in a seq") and a set ("in a set"). The "%s2" row
    // expects two lines, the length mismatch before the element that failed because of it. In a
    // set "%i" is printed as arithmetic, which accepts numbers but not the boolean true.
    check({
        {"%i",
         make_tab({FloatValue(1.5)}),
         "undef",
         {"@parse: format specifies a int and got a Float at position 0"}},
        {"%i %i",
         make_tab({IntValue(1), str("x")}),
         "undef",
         {"@parse: format specifies a int and got a String at position 1"}},
        {"3 %i",
         make_tab({IntValue(1), IntValue(2)}),
         "undef",
         {"@parse: format defines 3 elements to match in a seq, input has 2"}},
        {"1 %i;%s",
         make_tab({IntValue(1), IntValue(2)}),
         "undef",
         {"@parse: format defines 1 elements to match in a set, input has 2"}},
        {"%s2",
         make_tab({str("abc")}),
         "undef",
         {"@parse: string format mismatch length expect 2 got 3",
          "@parse: format specifies a str and got a String at position 0"}},
        {"%i;%s",
         make_tab({BoolValue(true)}),
         "undef",
         {"@parse: an element 'true' cannot be matched by the given format "
          "'tab{-3;bra=\\0;sep=|arithmetic;str(= );END}'"}},
        {"%[%i%]",
         make_tab({IntValue(1)}),
         "undef",
         {"@parse: format specifies a tab and got a Int at position 0"}},
    });
}

TEST(ParseMatcher, HostileInputsEndCleanly) {
    // Input and format are both nested exactly max_nesting deep, the deepest level still accepted,
    // so this call must succeed without a report.
    std::string deep_brackets = std::string(ScanPattern::max_nesting, '[') + "1" +
                                std::string(ScanPattern::max_nesting, ']');
    std::string deep_format;
    for (int i = 0; i < ScanPattern::max_nesting; ++i)
        deep_format += "%[";
    deep_format += "%i";
    for (int i = 0; i < ScanPattern::max_nesting; ++i)
        deep_format += "%]";
    Outcome deep = run(deep_format, str(deep_brackets));
    EXPECT_TRUE(deep.errors.empty());
    std::string tabs;
    // The bound is inclusive because the result is itself a tab around the nested ones: one level,
    // "%[%i%]" on "[1]", already prints as TAB[TAB[1]]. The closing brackets below need the same
    // extra one.
    for (int i = 0; i <= ScanPattern::max_nesting; ++i)
        tabs += "TAB[";
    EXPECT_EQ(deep.result, tabs + "1" + std::string(ScanPattern::max_nesting + 1, ']'));

    // These rows state no expected result, since the test asks only that each call returns and
    // keeps its reports within bounds. The explicit length 4 keeps the NUL character inside "1\0
    // 2"; without it the string would end after the 1.
    const std::pair<std::string, std::string> cases[] = {
        {"%a", std::string(100000, '(') + "1"},
        {"%a", std::string(1000, '(') + "1" + std::string(1000, ')')},
        {"%i", std::string(100000, '9')},
        {"%d", std::string(100000, '9')},
        {"%d", "1e99999999999999999999"},
        {"%d;%s", "nan(" + std::string(10000, 'a')},
        {"%[%]", std::string(100000, '[')},
        {"%[%i;%s%]", std::string(100000, '[')},
        {"%[*%]", "[" + std::string(100000, ',')},
        {"%s=", std::string(100000, 'x')},
        {"%b;%s=", std::string(100000, 'x')},
        {"%i %i", std::string("1\0 2", 4)},
        {"%[delim=| sep= %i%]", "|1|2|3|"},
        {"% %i;%s=x", std::string(50000, ' ') + "x"},
    };
    for (const auto& [format, input] : cases) {
        Outcome o = run(format, str(input));
        // The comparison is strict because a report that has been cut holds at most
        // REPORT_BUFFER_SIZE - 1 characters, the last place being taken by the terminating NUL.
        for (const std::string& e : o.errors)
            EXPECT_LT(e.size(), static_cast<std::size_t>(REPORT_BUFFER_SIZE)) << format;
    }
}

// Sets of nested sets retry each other's input: the work grows as a power of the input
// length with the nesting depth. The matcher gives up within its budget.
TEST(ParseMatcher, CostlyFormatsAreAbandoned) {
    // Each pass wraps the format in a tab with no delimiter, a blank as separator, and a set of
    // the previous format or "%i". Six passes give six nested sets in which every integer can be
    // read at several levels.
    std::string format = "%i";
    for (int level = 0; level < 6; ++level)
        format = "%[delim= sep=%  " + format + ";%i%]";
    std::string input;
    // This makes 300 integers followed by an x that no alternative can read, 601 characters in
    // all. The failure shows only at the very end, so the readings tried before it are all in
    // vain.
    for (int i = 0; i < 300; ++i)
        input += "1 ";
    input += "x";
    // A steady clock is used because the system clock may be adjusted during the run, which would
    // falsify the difference.
    auto started = std::chrono::steady_clock::now();
    Outcome o = run(format, str(input));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(o.result, "undef");
    // The budget has a fixed floor and grows with the combined length of format and input. The
    // limit is computed from the matcher's own constants, so changing them does not break the
    // expected text, but changing the formula does. The cast keeps the sum in signed long.
    long limit = ParseMatcher::work_floor +
                 ParseMatcher::work_per_character * static_cast<long>(format.size() + input.size());
    EXPECT_EQ(o.errors, Errors{"@parse: matching abandoned after " + std::to_string(limit) +
                               " steps: the format tries too many ways to read this input"});
    // The step count is the exact check; the elapsed time is only a loose ceiling, so that slow
    // machines still pass.
    EXPECT_LT(seconds.count(), 60.0);

    // An expression that fails only at its end, retried from every place of the input.
    std::string sums;
    // The sum ends in a "+", so "%a" fails after reading all of it. The other alternative then
    // takes one "1" and passes its "+", and "%a" starts again on the rest. Run to the end, that
    // would be 20000 + 19999 + ... + 1, about 200 million terms.
    for (int i = 0; i < 20000; ++i)
        sums += "1+";
    Outcome rescanned = run("%a;%s=+", str(sums));
    EXPECT_EQ(rescanned.result, "undef");
    // This must be an ASSERT, because the next line reads the first error and an empty vector has
    // none.
    ASSERT_EQ(rescanned.errors.size(), 1u);
    EXPECT_TRUE(rescanned.errors[0].starts_with("@parse: matching abandoned after "));
}

TEST(ParseMatcher, CallsOnSeveralThreadsDoNotShareTheirState) {
    std::vector<std::thread> threads;
    // Each thread writes only its own counter, and the counters are read after the joins, so they
    // need no lock.
    std::vector<int> wrong(4, 0);
    // The thread number is captured by value because the loop variable changes and is gone while
    // the threads still run. The counters are captured by reference and outlive the threads.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 300; ++i) {
                ParseMatcher matcher;
                // Adding t shifts the failing calls between threads: at i = 0 threads 0 and 3 fail
                // while 1 and 2 succeed. Matches and failures thus mix across threads, and leaked
                // state would show as a wrong outcome.
                bool fail = (i + t) % 3 == 0;
                Value v = matcher.apply("%i; %b", str(fail ? "x" : std::to_string(i) + " true"));
                bool ok = v.auto_tag() == TabValue::TAG;
                // Equality is the error here: either a tab came back where "x" should have failed,
                // or a valid input such as "1 true" was refused.
                if (ok == fail) ++wrong[t];
            }
        });
    // Every thread has to be joined before the vector goes away, since destroying a joinable
    // std::thread terminates the program. The joins also make the counters' final values visible
    // here.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ParseMatcher, PrintsValuesBetweenMarks) {
    std::ostringstream os;
    // The three strings are the opening mark, the separator and the closing mark. Strings keep
    // their quotes and a whole float keeps its ".0", as in printed tabs.
    ParseMatcher::print(os, {IntValue(1), str("a"), FloatValue(2.0)}, "[", ", ", "]");
    EXPECT_EQ(os.str(), "[1, \"a\", 2.0]");
}
