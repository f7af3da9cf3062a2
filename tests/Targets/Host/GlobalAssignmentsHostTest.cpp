// Global variables written by score code while corvala-host plays: every write in a loop is
// dated into the variable's history and wakes its observers, on the lowered road and on
// the expression trees alike, and a call past the nesting limit reports once.
#include "Exp/Lowering/LoweredCode.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace corvala_host;

namespace {

HostSetup real_object() {
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    return real;
}

// The console's posts and errors while a score plays, without their dates, from the
// score written in `dir` (the same path for both roads, which reports name).
std::vector<std::string> console_of_played(const TempDir& dir, const std::string& score,
                                           bool lowered) {
    const lowering::EnabledScope mode(lowered);
    const std::string path = dir.write("piece.score", score);
    std::ostringstream out, errors;
    run_host({"play", path}, out, errors, real_object());
    std::vector<std::string> lines;
    bool playing = false;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) {
        const std::string what = line.substr(line.find(' ') + 1);
        if (what.rfind("post \"Sequence playback", 0) == 0) {
            playing = true;
            continue;
        }
        if (!playing || what.rfind("post \"Suivi", 0) == 0) continue;
        if (what.rfind("post ", 0) == 0 || what.rfind("error ", 0) == 0) lines.push_back(what);
    }
    return lines;
}

struct Case {
    const char* name;
    const char* score;
    std::vector<std::string> lines;
};

// The second event comes one second (one beat) after the first: what is written there is
// dated 1.
const Case cases[] = {
    {"Int writes in a loop, each dated and kept",
     "@global 3:$h\n"
     "@fun_def @fill($n) { $h := 1\n $k := 0\n"
     " loop { $h := $h * 2 + 1\n $k := $k + 1 } until ($k >= $n)\n $h }\n"
     "NOTE C4 1\n"
     "NOTE D4 1\n"
     "  _ := @print(@fill(4), \" \", [1#]:$h, \" \", [2#]:$h, \" \", @tab_history($h), \" \","
     " @tab_history_date($h), \" \", @tab_history_rdate($h), \" \", $k)\n",
     {"post \"31 15 7 TAB[31, 15, 7, 3] TAB[1.0, 1.0, 1.0, 1.0] TAB[1.0, 1.0, 1.0, 1.0] 4\""}},
    // A write of $RNOW in the loop dates the writes after it.
    {"writes dated after a system variable changes",
     "@global 3:$q\n"
     "@fun_def @shift() { $k := 0\n"
     " loop { $RNOW := $RNOW + 1\n $q := $k\n $k := $k + 1 } until ($k >= 3)\n $q }\n"
     "NOTE C4 1\n"
     "NOTE D4 1\n"
     "  _ := @shift()\n"
     "  _ := @print($q, \" \", @tab_history_rdate($q))\n",
     {"post \"2 TAB[4.0, 3.0, 2.0]\""}},
    // An observer fires once in an instant, at the first write that makes its condition
    // true, in the middle of the loop.
    {"a write in a loop wakes an observer",
     "$seen := 0\n"
     "whenever ($w >= 3) { $seen := $w }\n"
     "@fun_def @count() { $w := 0\n loop { $w := $w + 1 } until ($w >= 5)\n $w }\n"
     "NOTE C4 1\n"
     "  _ := @count()\n"
     "NOTE D4 1\n"
     "  _ := @print($w, \" \", $seen)\n",
     {"post \"5 3\""}},
    {"Floats, strings and a kind changing in place",
     "@global 2:$f, 2:$s\n"
     "@fun_def @mix() { $f := 1\n $s := \"a\"\n"
     " loop { $f := $f + 0.5\n $s := $s + \"b\" } until ($f > 2)\n $f := $s }\n"
     "NOTE C4 1\n"
     "  _ := @mix()\n"
     "  _ := @print([1#]:$f, \" \", $f, \" \", [1#]:$s, \" \", $s)\n",
     {"post \"2.5 abbb abb abbb\""}},
    // Actions of a timed loop evaluate their expressions again at every iteration: each
    // write is dated at its own iteration, and the loop ends when its condition holds.
    {"an action's writes in a timed loop, each dated at its iteration",
     "@global 4:$n\n"
     "$n := 0\n"
     "NOTE C4 1\n"
     "  loop 0.25 { $n := $n + 1 } until ($n >= 3)\n"
     "NOTE D4 1\n"
     "  _ := @print($n, \" \", @tab_history($n), \" \", @tab_history_date($n))\n",
     {"post \"3 TAB[3, 2, 1, 0] TAB[0.5, 0.25, 0.0, 0.0]\""}},
    {"an action's write in a timed loop wakes an observer at each iteration",
     "$seen := 0\n"
     "$w := 0\n"
     "whenever ($w >= 2) { $seen := $seen + $w }\n"
     "NOTE C4 1\n"
     "  loop 0.25 { $w := $w + 1 } until ($w >= 4)\n"
     "NOTE D4 1\n"
     "  _ := @print($w, \" \", $seen)\n",
     {"post \"4 9\""}},
    // A variable read before any write answers undef (and warns) at every iteration.
    {"a read of a variable never set, in a timed loop",
     "$k := 0\n"
     "NOTE C4 1\n"
     "  loop 0.25 { $k := $k + 1\n _ := @print($never) } until ($k >= 2)\n"
     "NOTE D4 1\n"
     "  _ := @print($k)\n",
     {"post \"<undef>\"", "post \"<undef>\"", "post \"2\""}},
    // The action stops at the report; the next one runs.
    {"a recursion past the nesting limit",
     "@fun_def @down($n) { 1 + @down($n + 1) }\n"
     "NOTE C4 1\n"
     "  _ := @print(\"before\")\n"
     "  _ := @print(@down(0))\n"
     "  _ := @print(\"after\")\n",
     {"post \"before\"", "error \"Too much nested function calls: stack overflow*",
      "error \"Terminate function @down\"", "error \"called at line 1, characters 25-38*",
      "error \"Computation aborted\"", "post \"after\""}},
};

// The lines, with a line ending in "*" standing for any line it begins.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    std::string all;
    for (const std::string& g : got)
        all += "  " + g + "\n";
    ASSERT_EQ(got.size(), want.size()) << all;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string& w = want[i];
        if (!w.empty() && w.back() == '*')
            EXPECT_EQ(got[i].rfind(w.substr(0, w.size() - 1), 0), 0u) << all;
        else
            EXPECT_EQ(got[i], w) << all;
    }
}

TEST(GlobalAssignments, LoopsDateWakeAndReportAlikeOnBothRoads) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::vector<std::string> lowered = console_of_played(dir, c.score, true);
        expect_lines(lowered, c.lines);
        EXPECT_EQ(console_of_played(dir, c.score, false), lowered);
    }
}

} // namespace
