// Scores built to hurt, played by the command-line host on the real object: each ends
// with one clear error and a failed load, or with a correct run, quickly and within its
// memory, under the sanitizers too.
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace corvala_host;

namespace {

// Reserves the full length first, so 100,000 copies are appended without regrowing the string. The
// count must not be negative, as the cast to size_t would ask for a huge room; zero gives an empty
// string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * std::size_t(times));
    for (int k = 0; k < times; ++k)
        out += text;
    return out;
}

// The object's reports and the received values are both looked for in out; err is shown when the
// exit status is not the expected one.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the host inside the test process on a score written to a temporary directory. The directory
// object lives until the function returns, so the file stays in place for the whole run.
Outcome play(const std::string& score_text) {
    TempDir dir;
    const std::string score = dir.write("hostile.score", score_text);
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    // The cast holds because the class registered just above is the real one, so the object handed
    // in is a t_corvala.
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    const int status =
        run_host({"play", score, "--receive", "synth", "--tail", "1"}, out, err, real);
    // Listening to "synth" is what puts the "recv synth" lines in the output, by which the tests
    // tell whether a score played and which value it computed.
    return {status, out.str(), err.str()};
}

// Counts occurrences, so a part found twice in one line counts twice. The search resumes one
// character further on, which lets overlapping matches count: "aa" in "aaa" gives 2.
long lines_with(const std::string& text, const std::string& part) {
    long n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Past the nesting limit: the load stops at once with one report naming the line.
struct DeepCase {
    // Becomes the test's name once its blanks are replaced, so it must be unique among the cases
    // and otherwise hold only letters, digits or underscores.
    const char* what;
    std::string score;
};

class NestedPastTheLimit : public ::testing::TestWithParam<DeepCase> {};

TEST_P(NestedPastTheLimit, IsRefusedWithOneReportNamingTheLine) {
    const Outcome r = play(GetParam().score);
    // Exactly one: the levels already open when the limit is met must not each add a report of
    // their own.
    EXPECT_EQ(lines_with(r.out, "Too much nested expressions or actions: simplify the score"), 1)
        << r.out.substr(0, 2000);
    // Every score in the suite puts its deep construct on its third line, and a new case has to do
    // the same.
    EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out.substr(0, 2000);
    // Nothing may play after the refusal. The groups case would show it, as its innermost action
    // sends 1 to synth.
    EXPECT_EQ(r.out.find("recv synth"), std::string::npos);
}

// Forty times the 2,500 terms that the longest allowed chain below must still load with.
const int deep = 100000;

// The sums and indexings open no brackets around one another, but at this length they have to be
// refused just like real nesting.
INSTANTIATE_TEST_SUITE_P(
    Scores, NestedPastTheLimit,
    ::testing::Values(
        DeepCase{"calls", "$y := 1\nNOTE C4 1\n  $z := " + repeat("@abs(", deep) + "$y" +
                              repeat(")", deep) + "\n"},
        DeepCase{"parentheses",
                 "$y := 1\nNOTE C4 1\n  $z := " + repeat("($y + ", deep) + "1" + repeat(")", deep)},
        DeepCase{"tabs",
                 "$y := 1\nNOTE C4 1\n  $z := " + repeat("[$y, ", deep) + "1" + repeat("]", deep)},
        DeepCase{"constant tabs",
                 "$y := 1\nNOTE C4 1\n  $z := " + repeat("[", deep) + "1" + repeat("]", deep)},
        DeepCase{"a chain of sums",
                 "$y := 1\nNOTE C4 1\n  $z := " + repeat("$y + ", deep) + "$y\n"},
        DeepCase{"a chain of indexings",
                 "$y := [1]\nNOTE C4 1\n  $z := $y" + repeat("[0]", deep) + "\n"},
        DeepCase{"unary minus", "$y := 1\nNOTE C4 1\n  $z := " + repeat("- ", deep) + "$y\n"},
        DeepCase{"groups", "$y := 1\nNOTE C4 1\n" + repeat("group g { ", deep) + "synth 1" +
                               repeat(" }", deep) + "\n"},
        DeepCase{"ifs in a function", "$y := 1\n@fun_def f($x) {\n" + repeat("if ($x) { ", deep) +
                                          "1" + repeat(" }", deep) + "\n}\nNOTE C4 1\n"}),
    [](const auto& info) {
        // GoogleTest does not accept blanks in a parameter's name, so "a chain of sums" becomes
        // "a_chain_of_sums".
        std::string name = info.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// Below the limit, and chains that do not nest in the text, load in linear time and run.
TEST(HostileScores, DeepButAllowedScoresRunAndGiveTheirValues) {
    struct Case {
        const char* what;
        std::string score;
        const char* sent;
    };
    // Each value shows that the whole depth was evaluated: 600 calls of @abs on -2 give 2, and
    // 2,499 copies of "$y + " with a last "$y" make 2,500 terms of 1.
    const Case cases[] = {
        {"600 nested calls",
         "$y := -2\nNOTE C4 1\n  synth (" + repeat("@abs(", 600) + "$y" + repeat(")", 600) + ")",
         "recv synth int 2"},
        {"500 nested groups",
         "NOTE C4 1\n" + repeat("group g { ", 500) + "synth 3" + repeat(" }", 500),
         "recv synth int 3"},
        {"a chain of 2500 sums", "$y := 1\nNOTE C4 1\n  synth (" + repeat("$y + ", 2499) + "$y)",
         "recv synth int 2500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = play(c.score);
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        EXPECT_NE(r.out.find(c.sent), std::string::npos) << r.out.substr(0, 2000);
        // With its blanks, " error " is the kind word of a printed console line, so this asks that
        // no error was posted at all.
        EXPECT_EQ(r.out.find(" error "), std::string::npos) << r.out.substr(0, 2000);
    }
}

// Run-time work that grows without bound is refused with a report: a shape of 50,000
// levels, a pattern that backtracks exponentially.
TEST(HostileScores, RunTimeWorkPastItsBoundIsReported) {
    struct Case {
        const char* what;
        std::string score;
        std::vector<const char*> errors;
    };
    // The text of 30 letters has no "b", so the pattern cannot match, and its two equal branches
    // double the ways to try at each letter: 2^30, over a billion. The recursion has no end
    // condition, so it stops only at the stack's limit.
    const Case cases[] = {
        {"a shape 50000 levels deep",
         "NOTE C4 1\n  synth (@size(@reshape([7], @stutter([1], 50000))))\n",
         {"@reshape: a result nested 50000 levels deep is too deep (at most 2000)"}},
        {"a backtracking pattern",
         "NOTE C4 1\n  synth (@r_match(\"(a|a)*b\", \"" + std::string(30, 'a') + "\"))\n",
         {"@r_match: matching '(a|a)*b' against a text of 30 bytes was stopped after "
          "1049536 steps: the pattern backtracks too much on it"}},
        // Every level holds ten pending operators: one report for the overflow, not one
        // for each of them.
        {"a recursion under pending operators",
         "@fun_def @f($x) { " + repeat("1 + (", 10) + "@f($x)" + repeat(")", 10) +
             " }\nNOTE C4 1\n  synth (@f(1))\n",
         {"Too much nested function calls: stack overflow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = play(c.score);
        // These errors arise after a successful load, and a run-time report leaves the exit status
        // at EXIT_OK.
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        // Leaves room for a few follow-up errors, but ten reports, one for each pending operator
        // of a single level, would already be too many.
        EXPECT_LE(lines_with(r.out, " error "), 8) << r.out.substr(0, 3000);
        for (const char* e : c.errors)
            EXPECT_EQ(lines_with(r.out, e), 1) << e << "\n" << r.out.substr(0, 3000);
    }
}

} // namespace
