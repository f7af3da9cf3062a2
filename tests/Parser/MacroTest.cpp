// Macro definitions and calls, unique names, and the state each driver keeps for itself.
#include "ScanFixture.h"

#include <sstream>
#include <thread>

namespace {

struct Case {
    std::string text;
    std::vector<std::string> tokens;
};

class MacroTest : public ScanTest {
protected:
    static std::size_t count(const std::vector<std::string>& lines, const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    }
};

TEST_F(MacroTest, DefinitionsAndCalls) {
    const Case cases[] = {
        {"@macro_def @m($a, $b) { $a + $b } @m(1, 2)", {"<integer> '1'", "+", "<integer> '2'"}},
        {"@macro_def m { print 1 } @m @m",
         {"id 'print'", "<integer> '1'", "id 'print'", "<integer> '1'"}},
        {"@macro_def @m { {a} } @m", {"{", "id 'a'", "}"}},
        {"@macro_def @m { a ; c\n b // d\n c /* e */ f } @m",
         {"id 'a'", "id 'b'", "id 'c'", "id 'f'"}},
        {"@macro_def @m($a, $b) { [$a|$b] } @m(f(1, 2), 3)",
         {"[", "id 'f'", "(", "<integer> '1'", "\",\"", "<integer> '2'", ")", "|", "<integer> '3'",
          "]"}},
        {"@macro_def @m { 1 } @macro_def @m { 2 } @m", {"<integer> '2'"}},
        {"@macro_def @m($x) { $xy } @m(1)", {"id '1y'"}},
        {"@macro_def @m($x, $xy) { $xy $x } @m(1, 2)", {"<integer> '2'", "<integer> '1'"}},
        {"@macro_def @m($a) { [$a] } @m( )", {"[", "]"}},
        {"@macro_def @m($a $b) { $b } @m(1, 2)", {"<integer> '2'"}},
        {"@macro_def @m\n\n{ x } @m", {"id 'x'"}},
        // keywords are found first, and macro names keep their letter case
        {"@macro_def @local { 1 } @local @M", {"@local", "@ident '@M'"}},
        {"@uid(v) @lid(v) @uid(v)", {"id 'v_2'", "id 'v_2'", "id 'v_3'"}},
        {"@UID($v) @lid(@w)", {"$var '$v_2'", "@ident '@w_2'"}},
        {"@macro_def @m { @uid(t) } @m @m", {"id 't_2'", "id 't_3'"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_and_values(dump(c.text)), c.tokens) << c.text;
        EXPECT_TRUE(errors().empty()) << c.text;
    }
}

TEST_F(MacroTest, AnExpansionIsAnInputNamedAfterTheMacro) {
    // Back in the caller, columns have run on over the definition's lines: only a line
    // end read as such starts a new column count.
    EXPECT_EQ(lines_of(scan_text("@macro_def @m($a) {\n  x $a\n} @m(1) y"), true),
              (std::vector<std::string>{"id 'x' @m:2.2-2.3", "<integer> '1' @m:2.4-2.5",
                                        "id 'y' <parse from string>:3.35-3.36"}));

    // An error in an expansion names the macro, shows the expansion and the call site.
    capture.clear();
    scan_text("@macro_def @m { a & b }\n @m");
    EXPECT_EQ(errors(), (std::vector<std::string>{"invalid character (38):  '&' ",
                                                  "in macro '@m' line 1, characters 3-4"}));
    EXPECT_EQ(posts(),
              (std::vector<std::string>{
                  "expanded as\n'a & b'", "in macro '<parse from string>' line 2, characters 3-3",
                  "expanded as\n'<parse from string>'", "line: 1",
                  "\t from macro '@m' : <parse from string>:2.3-2",
                  "\t from macro '<parse from string>' : <parse from string>:1.1"}));
}

TEST_F(MacroTest, MacrosOutliveTheParseThatDefinedThem) {
    ParseDriver d;
    dump(d, "@macro_def @twice($x) { $x $x }");
    EXPECT_EQ(names_and_values(dump(d, "@twice(7)")),
              (std::vector<std::string>{"<integer> '7'", "<integer> '7'"}));
    std::ostringstream shown;
    d.macros->at("@twice")->show(shown);
    EXPECT_EQ(shown.str(), "@macro_def @twice($arg1) { $arg1 $arg1\n}\n");
}

TEST_F(MacroTest, WrongNumberOfArguments) {
    EXPECT_EQ(
        names_and_values(lines_of(scan_text("@macro_def @m($a, $b) { $a } @m(1)"))),
        (std::vector<std::string>{"< '5'", "< '5'", "id 'invalid'", "id 'macro'", "id 'call>>'"}));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Invalid macro call '@m' line 1: bad argument number 2 expected, got 1"}));
    EXPECT_GE(get_global_error_counter(), 1);
}

TEST_F(MacroTest, CallWithoutArguments) {
    EXPECT_EQ(names_and_values(lines_of(scan_text("@macro_def @m($a) { $a } @m x @m(2)"))),
              (std::vector<std::string>{"id 'x'", "<integer> '2'"}));
    // The pending call is still there when the next one starts.
    EXPECT_EQ(errors(), (std::vector<std::string>{"Error: macro call '@m' expects arguments",
                                                  "bad macro call line 1: '@m' and '@m'"}));
    EXPECT_EQ(posts(),
              (std::vector<std::string>{
                  "line: 1", "\t from macro '<parse from string>' : <parse from string>:1.1"}));
    EXPECT_FALSE(usable());
}

TEST_F(MacroTest, EmptyExpansionFailsTheLoadEvenWhenLaterCallsSucceed) {
    EXPECT_EQ(names_and_values(lines_of(
                  scan_text("@macro_def @e { ; nothing\n }\n@macro_def @g { g }\n@e x @g"))),
              (std::vector<std::string>{"id 'x'", "id 'g'"}));
    // The failed call stays pending, so the next call is reported as well.
    EXPECT_EQ(errors(), (std::vector<std::string>{"bad macro call line 4: '@e' and '@g'"}));
    EXPECT_EQ(posts(),
              (std::vector<std::string>{
                  "line: 4", "\t from macro '<parse from string>' : <parse from string>:1.1"}));
    EXPECT_FALSE(usable());
}

TEST_F(MacroTest, RecursiveMacroStopsTheParseAtTheLimit) {
    // Three calls per level: going on after the limit would take 3^16 expansions.
    EXPECT_EQ(names_and_values(lines_of(scan_text("@macro_def @m { x @m @m @m } @m y"))),
              std::vector<std::string>(Scanner::max_inputs - 1, "id 'x'"));
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Too much inclusion or too much nested macro calls: abort"}));
    EXPECT_FALSE(usable());
}

TEST_F(MacroTest, TotalExpansionIsBounded) {
    // Each level calls the one below ten times: 10^4 copies of the innermost body.
    std::string text = "@macro_def @a { " + std::string(1000, 'x') + " }\n";
    const char* levels[] = {"a", "b", "c", "d", "e"};
    for (int i = 1; i < 5; ++i) {
        text += std::string("@macro_def @") + levels[i] + " {";
        for (int k = 0; k < 10; ++k)
            text += std::string(" @") + levels[i - 1];
        text += " }\n";
    }
    text += "@e after";
    scanner = std::make_unique<Scanner>(text, &driver, SCORE_SYNTAX);
    scanner->max_total_expansion = 1 << 20;
    driver.scanner = scanner.get();
    auto tokens = scan_all(driver);
    EXPECT_LT(tokens.size(), 1100u);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Too much macro expansion (more than 1048576 bytes): abort at macro '@a'"}));
    EXPECT_FALSE(usable());
}

// Ten macros, each calling the one before ten times: a short text asking for 10^9
// tokens. Depth stays at eleven inputs, so only the work budget stops it.
std::string fan_out_score(const std::string& innermost_body) {
    std::string text = "@macro_def @a0 {" + innermost_body + "}\n";
    for (int level = 1; level < 10; ++level) {
        text += "@macro_def @a" + std::to_string(level) + " {";
        for (int k = 0; k < 10; ++k)
            text += " @a" + std::to_string(level - 1);
        text += " }\n";
    }
    return text + "@a9 after";
}

TEST_F(MacroTest, FanOutEndsAtTheWorkBudgetOfTheLoad) {
    const struct {
        std::size_t max_matches, max_inputs;
        std::string error_start;
    } cases[] = {
        {5000, 1000000,
         "Too much work from macros in one load (more than 5000 tokens): abort in macro '@a"},
        {1000000, 500,
         "Too many inclusions and macro expansions in one load (more than 500): abort at "
         "macro '@a0'"},
    };
    for (const auto& c : cases) {
        capture.clear();
        std::string text = fan_out_score(" x ");
        ASSERT_LT(text.size(), 600u);
        scanner = std::make_unique<Scanner>(text, &driver, SCORE_SYNTAX);
        scanner->max_macro_matches = c.max_matches;
        scanner->max_entered_inputs = c.max_inputs;
        driver.scanner = scanner.get();
        auto tokens = scan_all(driver);
        driver.scanner = nullptr;
        EXPECT_LE(tokens.size(), c.max_matches);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0].rfind(c.error_start, 0), 0u) << errors()[0];
        EXPECT_FALSE(usable());
        // the input trace follows the report
        const auto trace = posts();
        EXPECT_NE(std::find(trace.begin(), trace.end(), "line: 1"), trace.end());
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const std::string& line) {
                                    return line.find("from macro '@a") != std::string::npos;
                                }),
                  9);
        EXPECT_FALSE(driver.ok());
    }
}

TEST_F(MacroTest, FanOutWithTheDefaultBudgetFailsTheLoad) {
    ScanOptions all;
    all.max_tokens = std::size_t(1) << 40;
    scan_text(fan_out_score(" x y "), all);
    ASSERT_EQ(errors().size(), 1u);
    // whichever bound comes first, the report names where it stopped
    EXPECT_NE(errors()[0].find("in one load"), std::string::npos) << errors()[0];
    EXPECT_NE(errors()[0].find("macro '@a"), std::string::npos) << errors()[0];
    EXPECT_FALSE(usable());
}

TEST_F(MacroTest, UniqueNamesAllAlongALongText) {
    // Each name is given back in front of what the lexer had not read yet, from a text
    // far larger than any buffer, with a long word in the middle.
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        text += "@uid(v) w" + std::to_string(i) + " ";
        expected.push_back("id 'v_" + std::to_string(i + 2) + "'");
        expected.push_back("id 'w" + std::to_string(i) + "'");
        if (i == 1500) {
            const std::string word(100000, 'z');
            text += word + " ";
            expected.push_back("id '" + word + "'");
        }
    }
    ScanOptions all;
    all.max_tokens = 100000;
    EXPECT_EQ(names_and_values(lines_of(scan_text(text, all))), expected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(MacroTest, InvalidTextBeforeTheBody) {
    EXPECT_EQ(names_and_values(lines_of(scan_text("@macro_def @m x { 1 } @m"))),
              (std::vector<std::string>{"<integer> '1'"}));
    EXPECT_EQ(count(errors(), "invalid macro"), 2u); // the blank and the x
    EXPECT_FALSE(driver.ok());
}

TEST_F(MacroTest, TheEndOfTheInputInsideAMacro) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"@macro_def ", "Unterminated macro definition (name and parameter definition) "},
        {"@macro_def @m { a", "Unterminated macro definition (body definition) "},
        {"@macro_def @m($a) { $a } @m(1, ", "Unterminated macro call "},
        // these three used to end the whole parse without a word
        {"@macro_def @m($a", "Unterminated macro definition (name and parameter definition) "},
        {"@macro_def @m", "Unterminated macro definition (name and parameter definition) "},
        {"@macro_def @m($a) { $a } @m", "Error: macro call '@m' expects arguments"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Inside an included file: reported, and the including file is read on.
        capture.clear();
        dir.write("a.txt", c.text);
        std::string score = dir.write("score.txt", "@insert a.txt\nafter");
        EXPECT_EQ(names_and_values(lines_of(scan_file(score))),
                  (std::vector<std::string>{"id 'after'"}))
            << c.text;
        EXPECT_EQ(errors(), (std::vector<std::string>{c.error})) << c.text;
        EXPECT_FALSE(usable()) << c.text;
    }
}

TEST_F(MacroTest, ExpansionSizeIsBounded) {
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "$a ";
    std::string text = "@macro_def @big($a) {" + body + "} @big(" + std::string(10000, 'x') + ") y";
    EXPECT_EQ(names_and_values(lines_of(scan_text(text))), (std::vector<std::string>{"id 'y'"}));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Invalid macro call '@big' line 1: expansion larger than 16777216 bytes"}));
    EXPECT_FALSE(usable());
}

TEST_F(MacroTest, DriversOnTwoThreadsKeepTheirOwnNamesAndMacros) {
    // Each driver numbers its own unique names and reads its own macros, whatever the
    // other one does at the same time.
    auto run = [](const std::string& word, std::vector<std::string>& out) {
        ParseDriver d;
        std::string text = "@macro_def @n($x) { @uid($x) }\n";
        for (int i = 0; i < 500; ++i)
            text += "@n(" + word + ") ";
        out = names_and_values(dump(d, text));
    };
    std::vector<std::string> a, b;
    std::thread ta(run, "a", std::ref(a)), tb(run, "b", std::ref(b));
    ta.join();
    tb.join();
    ASSERT_EQ(a.size(), 500u);
    ASSERT_EQ(b.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(a[i], "id 'a_" + std::to_string(i + 2) + "'");
        EXPECT_EQ(b[i], "id 'b_" + std::to_string(i + 2) + "'");
    }
}

TEST_F(MacroTest, UniqueNamesGoOnAcrossParsesOfOneDriver) {
    ParseDriver d;
    EXPECT_EQ(names_and_values(dump(d, "@uid(v)")), (std::vector<std::string>{"id 'v_2'"}));
    EXPECT_EQ(names_and_values(dump(d, "@lid(v) @uid(v)")),
              (std::vector<std::string>{"id 'v_2'", "id 'v_3'"}));
}

} // namespace

TEST_F(MacroTest, FanOutOfEmptyBodiesEndsWithOneTrace) {
    // Each call of the empty innermost macro fails the load; the failure is traced once
    // and the calls still count against the work budget, which ends the load.
    ScanOptions all;
    all.max_tokens = std::size_t(1) << 40;
    scan_text(fan_out_score(""), all);
    // A bad-call report per pair of macro names at most, then the budget's.
    ASSERT_FALSE(errors().empty());
    EXPECT_LE(errors().size(), 11u);
    EXPECT_EQ(errors().front(), "bad macro call line 1: '@a0' and '@a0'");
    EXPECT_EQ(errors().back(), "Too many inclusions and macro expansions in one load (more than "
                               "100000): abort at macro '@a0'");
    const auto trace = posts();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "line: 1"), 2)
        << "the empty call, then the budget";
    EXPECT_FALSE(usable());
}
