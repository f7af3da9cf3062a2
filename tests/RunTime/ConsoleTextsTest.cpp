// What the console says when a score does something wrong: users and their patches match
// these lines word for word, so each case loads a small score, plays its first event (and
// lets time run on when the case needs it) and looks for the exact line.
#include "RoadTestSupport.h"

#include <string>
#include <vector>

namespace {

using road::Performance;
using road::text;

// The fields are filled by position, so a row that needs a later one must also write those before
// it: "0.0, true" asks for verbose output with no extra time, and "1.0, false, true" for one
// second and a match on the start of the line.
struct TextCase {
    const char* score;
    const char* expected; // the console line, whole, or its start when `prefix`
    double run_for = 0.0; // seconds of simulated time after the first event
    bool verbose = false;
    bool prefix = false; // the line ends with a number the run chooses
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines)
        all += "  " + l + "\n";
    return all;
}

// Every case gets a Performance of its own, so a line printed by one score cannot satisfy another.
void check(const TextCase& c) {
    SCOPED_TRACE(c.score);
    Performance p;
    // Set before the load, so that lines printed while loading are also subject to it.
    if (c.verbose) p.core->corvala_verbosity(1);
    p.load(c.score);
    p.command("start", {text("")});
    p.command("nextevent");
    // With run_for 0.0 the first t, 0.1, is already past the limit and time does not move on. With
    // 1.0 there are ten steps; the 1e-9 absorbs the rounding of the repeated additions.
    for (double t = 0.1; t <= c.run_for + 1e-9; t += 0.1)
        p.advance_to(t);
    const std::vector<std::string> lines = p.capture.texts();
    bool found = false;
    // rfind with position 0 can match only at the very start of the line, which makes it a prefix
    // test. Without the prefix flag the whole line must be equal, spaces included.
    for (const std::string& l : lines)
        found = found || (c.prefix ? l.rfind(c.expected, 0) == 0 : l == c.expected);
    EXPECT_TRUE(found) << "expected: " << c.expected << "\ngot:\n" << joined(lines);
}

// A missing line is a non-fatal failure in check, so the remaining rows still run, and the trace
// names the score that failed.
void check_all(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases)
        check(c);
}

} // namespace

// The two resizing messages are asked for with verbose on. Their numbers come from the score: the
// tab [0] has size 1 and is written at index 3 in one row and at index 2 in the other.
TEST(ConsoleTextsTest, ValuesAndExpressions) {
    check_all({
        {"BPM 60\nNOTE 60 1 e1\n  print \"a “b”\"\n",
         "Warning: double quotation mark in string “ or ” are not string terminators"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := $$nowhere\n", "Undeclared dsp variable '$$nowhere'"},
        {"@fun_def @f($t) { $t[3] := 1 }\n"
         "BPM 60\nNOTE 60 1 e1\n  $x := @f([0])\n",
         "index out of bound in array assignment implies resizing (dim = 0, index = 3, size = 1)",
         0.0, true},
        {"BPM 60\nNOTE 60 1 e1\n  $t := [0]\n  $t[2] := 1\n",
         "Implicit array resizing in final array assignment (index = 2, size = 1)", 0.0, true},
    });
}

// In the last row the process ends 0.2 beat after the call and its id is used at 0.5 beat. At BPM
// 60 that is half a second, so the run of 1.0 reaches it. The id closes the message and varies,
// hence the prefix match.
TEST(ConsoleTextsTest, BasicLibrary) {
    check_all({
        {"BPM 60\nNOTE 60 1 e1\n  $x := @parse(\"%[%i\", \"1\")\n",
         "@parse: bad format specification"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @pow(2, \"a\")\n",
         "Bad argument 2 type in function @pow (got String)"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @between(1, \"a\", 3)\n",
         "@between: bad argument type: numeric and/or tab (of numeric) is recquired"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @approx([1, 2], [1])\n",
         "@approx: vector argument of unequal size"},
        // The process outlives its call by 0.2 beat only.
        {"@proc_def ::P() { 0.2 print p }\n"
         "BPM 60\nNOTE 60 1 e1\n  $e := ::P()\n  0.5 $x := @ideal_sec2beat($e)\n",
         "@ideal_sec2beat: There is no active exe with id ", 1.0, false, true},
    });
}

// The second breakpoint holds a string where a number is needed. It lies one beat after the first,
// which is the one second of running time at BPM 60.
TEST(ConsoleTextsTest, EnvironmentMapsAndScore) {
    check_all({
        {"BPM 60\nNOTE 60 1 e1\n  curve c @grain 0.1 { $x { {0} 1 {\"a\"} } }\n",
         "Curve: bad breakpoint specification (breakpoint specification is a String)", 1.0},
    });
}

// No row lets time run on, so each message must appear with the first event itself. Bracketed
// marks such as [met1], and the two spaces before [met2], are part of the line compared.
TEST(ConsoleTextsTest, CollectionsMapsAndRandomDraws) {
    check_all({
        {"BPM 60\nNOTE 60 1 e1\n  $x := @make_pitch_tab(0, 1, 2)\n",
         "Bad arguments number in function call @make_pitch_tab (at max 2 args expected, 3 "
         "provided) [met1]"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @make_score_map(0, \"a\")\n",
         "Bad argument type in function @make_score_map (got String expect a numeric)"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @make_bpm_tab(\"a\")\n",
         "Bad argument type in function @make_bpm_tab (got String expect a numeric)  [met2]"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @is_subsequence([1], [1], [2], [3])\n",
         "@is_subsequence: Bad arguments number in function call (2 or 3 expected, 4 provided) "
         "[t16b]"},
        {"@fun_def @one($a) { $a }\nBPM 60\nNOTE 60 1 e1\n  $x := @is_prefix([1], [1], @one)\n",
         "Bad arguments in function call @is_prefix: optional third arg must be a binary "
         "function [t15d]"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @normalize([1, \"a\"])\n",
         "Bad element in tab for function @normalize: a numeric is expected instead of 'a' [t42]"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @scale_x(nim { 0 0, 1 1 }, \"a\")\n",
         "Bad argument type in function call @scale_x: expect a float got a String [nimscale2]"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @simplify_lang_v(nim { 0 0, 1 1 }, \"a\", 2)\n",
         "@simplify_lang_v second argument must be a numeric, got String"},
        {"BPM 60\nNOTE 60 1 e1\n  $x := @rnd_normal(\"a\", 1)\n",
         "Bad arguments in random generator call @rnd_normal: expect an int"},
    });
}
