// Scores loaded through the object as a musician loads them: what a load leaves, what a
// failed one says on the console and on standard error, and what a loaded score computes.
#include "RunTime/RoadTestSupport.h"
#include "Support/Reports.h"
#include "Tree/Score.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> errors_of(const road::Performance& p) {
    return reports::errors(p.capture);
}

// `actions` after one event, loaded, started and played up to that event.
::testing::AssertionResult played(road::Performance& p, const std::string& definitions,
                                  const std::string& actions) {
    if (!p.load(definitions + "BPM 60\nNOTE 60 1.0 e1\n" + actions + "\n"))
        return ::testing::AssertionFailure() << "the score did not load";
    if (!p.command("start", {road::text("")}))
        return ::testing::AssertionFailure() << "start was refused";
    if (!p.command("nextevent")) return ::testing::AssertionFailure() << "nextevent was refused";
    return ::testing::AssertionSuccess();
}

struct ComprehensionCase {
    const char* tab;
    const char* sent;
};

} // namespace

// The three generator forms read the same after "tab" as between bare brackets.
TEST(LoadReports, TabComprehensionsAfterTab) {
    const ComprehensionCase cases[] = {
        {"tab [$i | $i in 0 .. 3]", "print@0 0 1 2"},
        {"tab [$i * 2 | $i in [5, 6]]", "print@0 10 12"},
        {"tab [7 | (2)]", "print@0 7 7"},
        {"tab [$i | $i in 0 .. 10 : 2, $i > 3]", "print@0 4 6 8"},
        {"tab [$i | $i in [1, 2, 3], $i != 2]", "print@0 1 3"},
    };
    for (const ComprehensionCase& c : cases) {
        SCOPED_TRACE(c.tab);
        for (const bool with_tab : {true, false}) {
            std::string written = c.tab;
            if (!with_tab) written = written.substr(4);
            road::Performance p;
            ASSERT_TRUE(played(p, "", "    let $y := " + written + "\n    print $y"))
                << (errors_of(p).empty() ? "" : errors_of(p).front());
            EXPECT_EQ(p.sent, std::vector<std::string>{c.sent});
            EXPECT_TRUE(errors_of(p).empty());
        }
    }
}

namespace {

// Standard error while `run` runs; the log's own lines may stand between the ones a test
// looks for, so tests look for their lines in order, not for the whole text.
template <typename F>
std::string standard_error_of(F run) {
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
}

::testing::AssertionResult holds_in_order(const std::string& text,
                                          const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no '" << line << "' in order in:\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

const char* const reloaded_score = "@fun_def @cb($x) { $x }\n"
                                   "@symbol_def { pi -> 3.14 }\n"
                                   "@message_def out := tab [1, 2]\n"
                                   "@dsp_def dsp::n($$a) : (1) := dsp::sum(0.5)\n"
                                   "BPM 60\nNOTE 60 1.0 e1\n"
                                   "    print pi\n"
                                   "    out 0\n";

} // namespace

// A score file read again defines its rules, callbacks and nodes afresh: the second load
// succeeds, the rules do not pile up, and the score plays as the first time.
TEST(LoadReports, TheSameFileLoadsTwice) {
    road::Performance p;
    const std::string path = p.dir + "/again.txt";
    std::ofstream(path) << reloaded_score;
    p.files.push_back(path);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        p.capture.clear();
        ASSERT_TRUE(p.core->ScoreParsingFull(path, true))
            << (errors_of(p).empty() ? "" : errors_of(p).front());
        EXPECT_TRUE(errors_of(p).empty());
        EXPECT_EQ(p.genv()->symbol_rule_count(), 1u);
        EXPECT_EQ(p.genv()->message_callbacks().size(), 1u);
        p.sent.clear();
        ASSERT_TRUE(p.command("start", {road::text("")}));
        ASSERT_TRUE(p.command("nextevent"));
        // The callback takes "out": only the rewritten symbol reaches the host.
        EXPECT_EQ(p.sent, std::vector<std::string>{"print@0 3.14"});
        p.command("stop");
    }
}

namespace {

struct FailedLoadCase {
    const char* name;
    const char* score;
    std::vector<std::string> console; // the error lines, the file's path as FILE
    std::vector<std::string> standard_error;
};

std::vector<std::string> with_path(std::vector<std::string> lines, const std::string& path) {
    for (std::string& line : lines)
        for (std::size_t at = line.find("FILE"); at != std::string::npos; at = line.find("FILE"))
            line.replace(at, 4, path);
    return lines;
}

const FailedLoadCase failed_load_cases[] = {
    {"SyntaxError",
     "NOTE 60 1\n  print (\n",
     {"syntax error, unexpected <end of line>",
      "line 2, characters 9 -> line 3, characters 0 in file 'FILE'",
      "Abort loading score file 'FILE'.\n"},
     {}},
    {"MacroArgumentCount",
     "@macro_def @m($a, $b) { $a $b }\nNOTE 60 1\n  print @m(1)\n",
     {"Invalid macro call '@m' line 3: bad argument number 2 expected, got 1"},
     {"Error: incorrect macro call '@m' line 3: bad argument number (1 arguments, 2 expected)\n",
      " actual arguments:\n", "    0: 1\n"}},
    {"IncludesItself",
     "@insert FILE\nNOTE 60 1\n",
     {"Too much inclusion or too much nested macro calls: abort"},
     {"Error: too much inclusion or too much nested macro calls\n", "current limit is 33\n",
      "line: 1\n", "\tin file 'FILE' (line "}},
};

class FailedLoads : public ::testing::TestWithParam<FailedLoadCase> {};

} // namespace

// A load that fails says so with the reports of what failed and the load's own last line,
// and nothing more; what a musician reads beside the console goes to standard error.
TEST_P(FailedLoads, ReportOnTheirOwnRoads) {
    const FailedLoadCase& c = GetParam();
    road::Performance p;
    const std::string path = p.dir + "/failed.txt";
    p.files.push_back(path);
    std::string score = c.score;
    for (std::size_t at = score.find("FILE"); at != std::string::npos; at = score.find("FILE"))
        score.replace(at, 4, path);
    std::ofstream(path) << score;
    bool loaded = true;
    const std::string err =
        standard_error_of([&] { loaded = p.core->ScoreParsingFull(path, true); });
    EXPECT_FALSE(loaded);
    const std::vector<std::string> errors = errors_of(p);
    const std::vector<std::string> expected = with_path(c.console, path);
    // Each expected line is there, in order, and no load line beyond them.
    std::size_t at = 0;
    for (const std::string& line : expected) {
        auto found =
            std::find(errors.begin() + static_cast<std::ptrdiff_t>(at), errors.end(), line);
        ASSERT_NE(found, errors.end()) << line << "\nin: " << ::testing::PrintToString(errors);
        at = static_cast<std::size_t>(found - errors.begin()) + 1;
    }
    for (const std::string& line : errors)
        EXPECT_EQ(line.find("Abort parsing"), std::string::npos) << line;
    EXPECT_TRUE(holds_in_order(err, with_path(c.standard_error, path)));
    if (!c.standard_error.empty()) {
        // The copies on standard error are not on the console.
        for (const std::string& line : p.capture.texts())
            EXPECT_EQ(line.rfind("Error: ", 0), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailedLoads, ::testing::ValuesIn(failed_load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text sent while playing that does not parse: the located error in the form of a
// macro's, the copy of the text on standard error, and the report naming it.
TEST(LoadReports, AFailedStringShowsItsText) {
    road::Performance p;
    ASSERT_TRUE(p.load("BPM 60\nNOTE 60 1.0 e1\n"));
    p.capture.clear();
    const std::string err =
        standard_error_of([&] { p.command("playstring", {road::text("print (")}); });
    EXPECT_EQ(errors_of(p), (std::vector<std::string>{
                                "syntax error, unexpected <end of line>",
                                "in macro '<parse from string>' line 1, characters 7 -> line "
                                "2, characters 0",
                                "Error in parsing string 'print (\n'"}));
    const std::vector<std::string> posts = reports::posts(p.capture);
    EXPECT_NE(std::find(posts.begin(), posts.end(), "expanded as\n'<parse from string>'"),
              posts.end());
    EXPECT_TRUE(holds_in_order(err, {"\nError in parsing string 'print (\n'\n"}));
}

namespace {

struct ConditionCase {
    const char* condition;
    std::vector<std::string> sent;
    const char* error; // the first error line, "" for none
};

} // namespace

// "#if" decides on what the score fixes: a defined function reads its section, one that
// is only named skips it, and a condition known only at run time is reported.
TEST(LoadReports, ConditionalSectionsDecideOnWhatTheScoreFixes) {
    const ConditionCase cases[] = {
        {"1 + 1 = 2", {"print@0 in", "print@0 after"}, ""},
        {"0", {"print@0 after"}, ""},
        {"@defined", {"print@0 in", "print@0 after"}, ""},
        {"@never_defined", {"print@0 after"}, ""},
        {"\"\"", {"print@0 after"}, ""},
    };
    for (const ConditionCase& c : cases) {
        SCOPED_TRACE(c.condition);
        road::Performance p;
        ASSERT_TRUE(
            played(p, "@fun_def @defined() { 1 }\n",
                   std::string("#if ") + c.condition + "\n    print in\n#endif\n    print after"))
            << (errors_of(p).empty() ? "" : errors_of(p).front());
        EXPECT_EQ(p.sent, c.sent);
    }
    road::Performance p;
    EXPECT_FALSE(p.load("@global $x\nBPM 60\nNOTE 60 1.0 e1\n#if $x\n    print in\n#endif\n"));
    const std::vector<std::string> errors = errors_of(p);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "#if condition is not a constant");
}

// At verbosity 4 the parse is traced: the line-sensitive bracket of a condition says where it opens
// and closes, beside the parser's own trace.
TEST(LoadReports, ATracedConditionShowsItsLineBracket) {
    road::Performance p;
    p.core->corvala_verbosity(4);
    bool loaded = false;
    const std::string err = standard_error_of(
        [&] { loaded = p.load("BPM 60\nNOTE 60 1.0 e1\n#if 1\n    print in\n#endif\n"); });
    p.core->corvala_verbosity(0);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(
        holds_in_order(err, {"Starting parse", "------- sensitive EOL here: push, ignore = false\n",
                             "------- pop eol here: ignore = pop\n"}));
}

// A text sent with no score loaded becomes the score, named as played from a string.
TEST(LoadReports, AStringScoreIsNamedAfterItsRoad) {
    road::Performance p;
    ASSERT_TRUE(p.command("playstring", {road::text("BPM 60\nNOTE 60 1.0 e1\n    print a")}));
    ASSERT_NE(p.core->get_score(), nullptr) << (errors_of(p).empty() ? "" : errors_of(p).front());
    EXPECT_EQ(p.core->get_score()->file_name, "<from playstring>");
}
