// A loop whose body only sends and assigns fires it in its own step, without an instance
// for the body: played by the command-line host on the real object, each score sends the
// same lines, reports and traces whether the loops fire their bodies in place or through
// an instance each, and only the bodies that nothing in them can tell apart go in place.
#include "RunTime/Execution/ExecLoop.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../Platform/TempDir.h"
#include "../../Support/TextsInOrder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace corvala_host;

namespace {

// Plays one score through the host's play command on the real object and returns what it printed,
// made comparable between runs. Only standard output comes back: the exit status is dropped and
// the error stream is discarded, so a failed run shows up only as text that differs or is missing.
std::string play(const std::string& score_text, const std::vector<std::string>& extra) {
    TempDir dir;
    const std::string score = dir.write("piece.score", score_text);
    std::vector<std::string> args = {"play", score, "--tail", "1", "--receive", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    (void)run_host(args, out, err, real);
    // Generated names are numbered process-wide, and each run writes its score to a folder
    // of its own: two runs differ there.
    static const std::regex generated("__anonymous[0-9]+");
    std::string text = std::regex_replace(out.str(), generated, "__anonymous");
    // Each pass replaces one occurrence and searches again from the start, so the path has to be
    // non-empty: an empty one would be found forever.
    for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
        text.replace(at, dir.path().size(), "DIR");
    return text;
}

struct Played {
    std::string out;
    std::uint64_t in_place = 0;
};

// Plays the score with the switch set as asked and counts the iterations fired in place meanwhile.
// The switch outlives the call, so it is put back to true at the end, whatever it was before, and
// a case played with it off does not affect the next.
Played play_with_bodies_in_place(bool on, const std::string& score,
                                 const std::vector<std::string>& extra) {
    exec_loop::set_bodies_in_place(on);
    // The counter is a running total over the process; only its growth across this run belongs to
    // the score.
    const std::uint64_t before = exec_loop::iterations_in_place();
    Played p;
    p.out = play(score, extra);
    p.in_place = exec_loop::iterations_in_place() - before;
    exec_loop::set_bodies_in_place(true);
    return p;
}

struct RoadCase {
    const char* what;
    std::string score;
    // Whether at least one iteration must be counted in place when the switch is on; false demands
    // exactly none.
    bool in_place;
    // Texts the output holds, in this order: the score does what the case says.
    std::vector<std::string> expected;
    std::vector<std::string> options = {};
};

// At 60 BPM a beat lasts one second, so loop periods in beats read directly as the dates expected.
// $x counts the iterations, and $z stays 0 to serve as a divisor.
const std::string head = "BPM 60\nNOTE C4 1\n$x := 0\n$z := 0\n";

TEST(LoopIterations, BodiesFiredInPlaceSendReportAndTraceAsTheirInstances) {
    // The end condition is tested after the body. In the first case $x is 0, 1, 2, 3 at 0, 0.25,
    // 0.5 and 0.75 s; the fourth body sends 3 6, then raises $x to 4, which ends the loop. The
    // cases marked false each hold something that keeps the body on its own instance: $MYSELF, a
    // local variable, a delay or a function call.
    const RoadCase cases[] = {
        {"messages and assignments",
         head + "loop L 0.25 {\n  out $x ($x * 2)\n  $x := $x + 1\n} until ($x >= 4)\n"
                "NOTE D4 1\n",
         true,
         {"0.000 recv out list 0 0", "0.750 recv out list 3 6"}},
        {"a while condition and a tab built and read",
         head + "loop L 0.5 {\n  $t := [$x, $x + 1]\n  out ($t[1]) \n  $x := $x + 1\n} while "
                "($x < 3)\nNOTE D4 1\n",
         true,
         {"0.000 recv out int 1", "1.000 recv out int 3"}},
        {"run-time errors name the body as their scope",
         head + "loop L 0.25 {\n  out (1 / $z) ([1, 2][$x + 5])\n  $x := $x + 1\n} until ($x "
                ">= 2)\nNOTE D4 1\n",
         true,
         {"error \"Division by zero\"", "error \"    current scope: __anonymous", "_L_body\"",
          "0.250 error \"Division by zero\""}},
        {"the trace of each iteration",
         head + "loop L 0.25 {\n  out $x\n  $x := $x + 1\n} until ($x >= 2)\nNOTE D4 1\n",
         true,
         {"0.000 recv out int 0", "0.250 recv out int 1"},
         {"--outlet", "TRACE"}},
        {"a reaction to an assignment of the body kills the loop halfway",
         head + "whenever ($x = 2) { abort L }\nloop L 0.25 {\n  $x := $x + 1\n  out $x\n}\n"
                "NOTE D4 1\n",
         true,
         {"0.000 recv out int 1"}},
        {"an exclusive loop reading a variable of its enclosing group",
         "BPM 60\nNOTE C4 1\n$x := 0\nGROUP G {\n  @local $k\n  $k := 5\n  loop L 0.25 "
         "@exclusive {\n    out $k $x\n    $x := $x + 1\n  } until ($x >= 3)\n}\nNOTE D4 1\n",
         true,
         {"0.000 recv out list 5 0", "0.500 recv out list 5 2"}},
        {"a body that names its instance",
         head + "loop L 0.25 {\n  out ($MYSELF = $MYSELF) $x\n  $x := $x + 1\n} until ($x >= "
                "2)\nNOTE D4 1\n",
         false,
         {"0.000 recv out list 1 0", "0.250 recv out list 1 1"}},
        {"a body with its own local variable",
         head + "loop L 0.25 {\n  @local $y\n  $y := $x * 10\n  out $y\n  $x := $x + 1\n} until "
                "($x >= 2)\nNOTE D4 1\n",
         false,
         {"0.000 recv out int 0", "0.250 recv out int 10"}},
        {"a body that waits between its actions",
         head + "loop L 1 {\n  out $x\n  0.5 out ($x + 100)\n  $x := $x + 1\n} until ($x >= "
                "2)\nNOTE D4 1\n",
         false,
         {"0.000 recv out int 0", "0.500 recv out int 100", "1.000 recv out int 1"}},
        {"a body that calls a function",
         head + "loop L 0.25 {\n  out (@abs($x - 5))\n  $x := $x + 1\n} until ($x >= 2)\n"
                "NOTE D4 1\n",
         false,
         {"0.000 recv out int 5", "0.250 recv out int 4"}},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Played in_place = play_with_bodies_in_place(true, c.score, c.options);
        const Played instances = play_with_bodies_in_place(false, c.score, c.options);
        // The whole normalized outputs must match, so the expected texts need checking against one
        // of them only.
        EXPECT_EQ(in_place.out, instances.out);
        EXPECT_TRUE(texts_in_order(in_place.out, c.expected));
        EXPECT_EQ(in_place.in_place > 0, c.in_place) << in_place.out;
        // With the switch off the count must not move, even for bodies that qualify; otherwise
        // both runs would have taken the same road and their equality would prove nothing.
        EXPECT_EQ(instances.in_place, 0u);
    }
}

} // namespace
