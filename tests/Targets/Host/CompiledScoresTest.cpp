// Scores whose functions run as native code, played by the command-line host on the real
// object: the ODE solving functions, ODE curves, "@compilation" and its compiled forms, and
// the failures of the outside compiler.
#include "Base/FileAccess.h"
#include "Base/ProcessLaunch.h"
#include "Exp/Compilation/Compiler.h"
#include "Support/Reports.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "PlayedOutput.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvala_host;

namespace {

using Played = host_test::PlayedOutput;

Played play(const std::string& score_text, const std::vector<std::string>& receivers,
            std::vector<std::string> extra = {}) {
    TempDir dir;
    const std::string score = dir.write("piece.score", score_text);
    std::vector<std::string> args = {"play", score};
    for (const std::string& r : receivers) {
        args.push_back("--receive");
        args.push_back(r);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    Played p;
    p.status = run_host(args, out, err, real);
    p.out = out.str();
    host_test::read_played(p);
    return p;
}

double number(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}

// x'' + 0.2 x' + x = 0 from x = 1, x' = 0.
double damped(double t) {
    const double z = 0.1, w = std::sqrt(1 - z * z);
    return std::exp(-z * t) * (std::cos(w * t) + z / w * std::sin(w * t));
}

const char* const ode_functions = R"(
@fun_def @decay($t, $y, $ydot) {
    $ydot[0] := -$y[0]
    0
}
@fun_def @osc($t, $y, $ydot) {
    $ydot[0] := $y[1]
    $ydot[1] := -$y[0] - 0.2 * $y[1]
    0
}
@fun_def @half($t, $y) { $y[0] - 0.5 }
)";

bool has_error(const Played& p, const std::string& text) {
    return reports::mentions(p.errors, text);
}

TEST(CompiledScores, TheOdeFunctionsSolveTheWorkedSystems) {
    Played p = play(std::string(ode_functions) + R"(
NOTE 60 1
    times (@solve_ode([1.0], 0, 1, 0.25, 0, @decay)[0])
    final (@solve_ode([1.0, 0.0], 0, 3, 0.5, 2, @osc, tolR = 0.0000000001, tolA = 0.0000000001))
    nim (@solve_ode([1.0], 0, 1, 0.25, 1, @decay)(0.5))
    roots (@size(@solve_ode([1.0], 0, 1, 0.25, 0, @decay, zcross = [@half])[2]))
    $k := @solve_ode_init([1.0], 0, 1, 0.5, 2, @decay)
    $j := @solve_ode_init([1.0], 0, 1, 0.5, 2, @decay)
    names $k $j
    again (@solve_ode_system($k, 0, [2.0], 1, 0.5, 2))
    gone (@solve_ode_dispose($k))
    gone (@solve_ode_dispose($k))
    bad (@solve_ode([1.0], 0, 1, 0.25, 3, @decay))
    bad (@solve_ode([1.0], 0, 1, 0.25, 0, @decay, tolR = 0.0000000000000001))
    bad (@solve_ode([1.0], 0, 1, 0.25, 0, @decay, order = 9))
    bad (@solve_ode([1.0], 0, 100, 0.00001, 1, @decay))
    bad (@solve_ode([1.0], 0, 1, 0.25, 0, @decay, zcross = [1]))
)",
                    {"times", "final", "nim", "roots", "names", "again", "gone", "bad"});
    ASSERT_EQ(p.received["times"].size(), 1u) << p.out;
    EXPECT_EQ(p.received["times"][0], (std::vector<std::string>{"0.25", "0.5", "0.75", "1.0"}));
    ASSERT_EQ(p.received["final"].size(), 1u) << p.out;
    ASSERT_EQ(p.received["final"][0].size(), 2u);
    EXPECT_NEAR(number(p.received["final"][0][0]), damped(3), 1e-6);
    ASSERT_EQ(p.received["nim"].size(), 1u);
    EXPECT_NEAR(number(p.received["nim"][0][0]), std::exp(-0.5), 1e-3);
    ASSERT_EQ(p.received["roots"].size(), 1u);
    EXPECT_EQ(p.received["roots"][0], std::vector<std::string>{"1"});
    // Kept systems are numbered one after the other.
    ASSERT_EQ(p.received["names"].size(), 1u);
    const auto& names = p.received["names"][0];
    ASSERT_EQ(names.size(), 2u) << p.out;
    EXPECT_EQ(names[0].substr(names[0].find('-')), "-ode_system-@decay_-");
    EXPECT_EQ(std::stol(names[1]), std::stol(names[0]) + 1);
    ASSERT_EQ(p.received["gone"].size(), 2u);
    EXPECT_EQ(p.received["gone"][0], std::vector<std::string>{"1"});
    EXPECT_TRUE(has_error(p, "@solve_ode_dispose: unnow system '" + names[0] + "'"));
    const char* refusals[] = {
        "@solve_ode: bad argument: parameter 'ouput' maust be in [0..2] (got 3)",
        "@solve_ode: bad tolerance (must be greater than 1e-15)",
        "@solve_ode: something wrong in ode resolution: ",
        ("@solve_ode: sampling 0.000010 too small: cowardly refuses to build a nim with more "
         "than 1e5 elements"),
        "@solve_ode: bad argument: zcross elements must be functions (got Int)",
    };
    for (const char* r : refusals)
        EXPECT_TRUE(has_error(p, r)) << r << "\n" << p.out;
    EXPECT_EQ(p.received["bad"].size(), 5u);
}

// The damped oscillator as an ODE curve sampled every 0.25 s, with more parameters.
std::string oscillator_curve(const std::string& parameters) {
    return std::string(ode_functions) + R"(
$y := [0.0, 0.0]
NOTE 60 20
  curve c @grain := 0.25s, @action := { x $RNOW ($y[0]) } {
    $y' = @osc[$RNOW, $y]
    $y = [1.0, 0.0]
)" + parameters +
           "  }\n";
}

TEST(CompiledScores, AnOdeCurveWritesItsVariableAsTheClosedFormDoes) {
    // Integrated by its own step, then by a solver thread four points ahead.
    for (const char* mode : {"", "    async = 4\n"}) {
        Played p = play(oscillator_curve(std::string("    tolR = 0.0000000001\n"
                                                     "    tolA = 0.0000000001\n") +
                                         mode),
                        {"x"}, {"--limit", "6", "--tail", "1"});
        const auto& lines = p.received["x"];
        ASSERT_GE(lines.size(), 20u) << mode << p.status << p.out;
        for (const auto& atoms : lines) {
            ASSERT_EQ(atoms.size(), 2u);
            const double t = number(atoms[0]);
            EXPECT_NEAR(number(atoms[1]), damped(t), 1e-6) << mode << "at " << t;
        }
        EXPECT_TRUE(p.errors.empty()) << p.out;
    }
    // A solver thread may only run a curve that is declared pure.
    Played p = play(oscillator_curve("    impure = true\n    async = 4\n"), {"x"},
                    {"--limit", "2", "--tail", "1"});
    EXPECT_TRUE(p.received["x"].empty()) << p.out;
    EXPECT_TRUE(
        has_error(p, "OdeCurve c: non-pure bahevior and syncgronous execution are incompatible"));
}

const char* const typed_functions = R"(
@fun_def @fi($x) { $x * 2 + 1 }
@fun_def @ff($x, $n) { $x * $n }
@fun_def @fb($x) { $x > 3 }
@fun_def @ft($t) { $t[0] + $t[1] }
@fun_def @fti($t) { $t[1] }
@fun_def @fmk($x) { [$x, $x * 2] }
@fun_def @fib($n) { if ($n < 2) { $n } else { @fib($n - 1) + @fib($n - 2) } }
@fun_def @sum_to($n) {
    @local $i := 0, $s := 0
    loop { $i += 1  $s += $i } until ($i >= $n)
    $s
}
)";

TEST(CompiledScores, ACompiledFormAnswersWhatItsFunctionAnswersForEachSignature) {
    Played p = play(std::string(typed_functions) + R"(
NOTE 60 1
    ok (@compilation(map { (@fi, [["int"], "int"]), (@ff, [["float", "int"], "float"]), (@fb, [["int"], "bool"]), (@ft, [[["float"]], "float"]), (@fti, [[["int"]], "int"]), (@fmk, [["float"], ["float"]]), (@fib, [["int"], "int"]), (@sum_to, [["int"], "int"]) }))
    same (@fi(5) == @fi_compiled(5)) (@ff(1.5, 3) == @ff_compiled(1.5, 3)) (@fb(5) == @fb_compiled(5)) (@fb(1) == @fb_compiled(1)) (@ft([1.5, 2.5]) == @ft_compiled([1.5, 2.5])) (@fti([4, 7]) == @fti_compiled([4, 7])) (@fmk(1.5) == @fmk_compiled(1.5)) (@fib(20) == @fib_compiled(20)) (@sum_to(100) == @sum_to_compiled(100))
    values (@fi_compiled(5)) (@fib_compiled(20)) (@sum_to_compiled(100)) (@ff_compiled(1.5, 3))
    again (@compilation(map { (@fi, [["int"], "int"]) }))
    bad (@compilation([1, 2]))
    check (@typecheck([["int"], "float"], @ff)) (@typecheck("int", 2.5)) (@typecheck(["float"], [1.5, 2.5]))
)",
                    {"ok", "same", "values", "again", "bad", "check"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["same"], (std::vector<std::vector<std::string>>{
                                      {"1", "1", "1", "1", "1", "1", "1", "1", "1"}}));
    EXPECT_EQ(p.received["values"],
              (std::vector<std::vector<std::string>>{{"11", "6765", "5050", "4.5"}}));
    // Compiled already with that very signature: nothing to do, and no failure.
    EXPECT_EQ(p.received["again"], (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_NE(p.out.find("warn \"Nothing to compile\""), std::string::npos);
    EXPECT_EQ(p.received["bad"], (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_TRUE(has_error(p, "compilation: bad signature: expect a map, got Tab"));
    EXPECT_EQ(p.received["check"], (std::vector<std::vector<std::string>>{{"0", "0", "1"}}));
}

TEST(CompiledScores, CompiledCodeReadsTypedGlobalsAndTheCompilCommandCompiles) {
    Played p = play(R"(
$gain := 2.5
@fun_def @scale($x) { $x * $gain }
@fun_def @twice($x) { $x * 2 }
NOTE 60 1
    ok (@compilation(map { (@scale, [["float"], "float"]), ("$gain", "float") }))
    r (@scale_compiled(2.0))
    $gain := 4.0
    r (@scale_compiled(2.0))
    corvala::compil "@twice" "int" "int"
NOTE 62 1
    t (@twice_compiled(21))
)",
                    {"ok", "r", "t"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    // The compiled code reads the variable's current value at each call.
    EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{{"5.0"}, {"8.0"}}));
    EXPECT_EQ(p.received["t"], (std::vector<std::vector<std::string>>{{"42"}}));
}

TEST(CompiledScores, ABodyWithoutCppTextFailsBeforeAnyCompilerRuns) {
    Played p = play(R"(
@fun_def @dot($e) { $e.$x }
NOTE 60 1
    ok (@compilation(map { (@dot, [["exe"], "float"]) }))
)",
                    {"ok"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << p.out;
    EXPECT_EQ(p.errors.front(),
              "compilation: arbitrary dot expression not yet implemented (type missing for $e)");
    EXPECT_TRUE(has_error(p, "compilation failed"));
    EXPECT_EQ(p.out.find("Compilation command"), std::string::npos);
}

const char* const accumulator = R"(
$g := 1.5
@obj_def acc($k) {
  @local $total := 0.0, $tab := [1.0, 2.0, 3.0], $f := 1.0, $m := [[1.0]]
  @fun_def add($x) { $total := $total + $x * $k
     $total }
  @fun_def peek($o) { $o.$total }
  @fun_def mine() { $THISOBJ.$total + $tab[1] }
  @fun_def put($i, $v) { $tab[$i] := $v
    $tab[$i] }
  @fun_def past() { [1#]:$g + [2#]:$g }
  @fun_def twice($n) { $n * 2 }
  @fun_def flat() { $f[0] }
  @fun_def deep() { $m[0, 0] }
}
@obj_def small() {
  @local $z := 1
}
)";

const char* const accumulator_signature =
    R"(("$g", "float"), ("obj::acc", map { ("add", [["float"], "float"]), ("peek", [["exe"], "float"]), ("mine", [[], "float"]), ("put", [["int", "float"], "float"]), ("twice", [["int"], "int"]), ("$total", "float"), ("$k", "float"), ("$tab", ["float"]) }))";

TEST(CompiledScores, AnObjectWhoseMethodsAreCompiledAnswersAsItsInterpretedMethods) {
    const std::string calls = "($a.add(1.0)) ($b.add(1.0)) ($a.peek($b)) ($a.mine()) "
                              "($a.put(1, 7.0)) ($a.past()) ($a.twice(4))";
    Played p = play(std::string(accumulator) + R"(
NOTE 60 1
  $a := obj::acc(2.0)
  $b := obj::acc(3.0)
  $g := 2.5
  $g := 3.5
  1/4 r )" + calls + R"(
  1/4 ok (@compilation(map { )" +
                        accumulator_signature + R"( }))
  1/4 r )" + calls + R"(
  1/4 probe ($a.twice(2.7))
)",
                    {"r", "ok", "probe"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    // The state each call leaves is the next one's start: the compiled methods go on from
    // where the interpreted ones stopped, on the slots, the tab slot and the other object.
    EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{
                                   {"2.0", "3.0", "3.0", "4.0", "7.0", "4.0", "8"},
                                   {"4.0", "6.0", "6.0", "11.0", "7.0", "4.0", "8"}}));
    // Native code took the argument as the Int its signature names.
    EXPECT_EQ(p.received["probe"], (std::vector<std::vector<std::string>>{{"4"}}));
    EXPECT_TRUE(p.errors.empty()) << p.out;
}

TEST(CompiledScores, AnotherInstanceReadByACompiledMethodMustBeAnAliveObjectOfTheSameKind) {
    Played p = play(std::string(accumulator) + R"(
NOTE 60 1
  $a := obj::acc(2.0)
  $b := obj::acc(3.0)
  $s := obj::small()
  $l := expr { loop 1 { x 1
  } }
  ok (@compilation(map { )" +
                        accumulator_signature + R"( }))
  1/4 other ($a.peek($s))
  looped ($a.peek($l))
  abort $b
  1/4 dead ($a.peek($b))
)",
                    {"ok", "other", "looped", "dead"});
    ASSERT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    const struct {
        const char* receiver;
        const char* error;
    } cases[] = {
        {"other", "error in compiled function: undefined index variable (2) in dot access."},
        {"looped", "error in compiled function: no local variable in refered scope"},
        {"dead", "Access to a local variable in a dead obj"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.received[c.receiver], (std::vector<std::vector<std::string>>{{"0.0"}}))
            << c.receiver;
        EXPECT_TRUE(has_error(p, c.error)) << c.error << "\n" << p.out;
    }
    // Each fault but the dead object's is followed by the internal-fault report.
    EXPECT_EQ(std::count_if(p.errors.begin(), p.errors.end(),
                            [](const std::string& e) {
                                return e.rfind("Internal Error (please report): ", 0) == 0;
                            }),
              2)
        << p.out;
}

TEST(CompiledScores, ATabSlotIndexedAgainstItsSignatureIsRefused) {
    const struct {
        const char* method;
        const char* signature;
        const char* error;
    } cases[] = {
        {"flat", R"(("flat", [[], "float"]), ("$f", "float"))",
         "compilation : Type error: $f is of type Float"},
        {"deep", R"(("deep", [[], "float"]), ("$m", [["float"]]))",
         "compilation: access to tab with dim > 1 is not yet implemented"},
    };
    for (const auto& c : cases) {
        Played p = play(std::string(accumulator) + R"(
NOTE 60 1
  $a := obj::acc(2.0)
  ok (@compilation(map { ("obj::acc", map { )" +
                            c.signature + R"( }) }))
  r ($a.)" + c.method + R"(())
)",
                        {"ok", "r"});
        EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << c.method;
        EXPECT_TRUE(has_error(p, c.error)) << c.error << "\n" << p.out;
        EXPECT_TRUE(has_error(p, "compilation failed"));
        // The interpreted method still answers.
        EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{{"1.0"}})) << c.method;
    }
}

TEST(CompiledScores, AHistoryReadIsRefusedBeforeAnyCompilerRunsAndTheFunctionStillAnswers) {
    Played p = play(R"(
$g := 1.5
@fun_def @past($k) { [$k#]:$g + [1#]:$g }
NOTE 60 1
  $g := 2.5
  $g := 4.0
  ok (@compilation(map { ("$g", "float"), (@past, [["int"], "float"]) }))
  r (@past(0))
)",
                    {"ok", "r"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << p.out;
    EXPECT_TRUE(has_error(p, "compilation: variable history not yet implemented: $g")) << p.out;
    EXPECT_EQ(p.out.find("Compilation command"), std::string::npos);
    EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{{"6.5"}}));
}

TEST(CompiledScores, ALocalFirstSetInABranchIsDeclaredWithTheTypeOfItsValue) {
    Played p = play(R"(
@fun_def @sgn($n) {
  @local $r
  if ($n > 0) { $r := 1 } else { $r := -1 }
  $r
}
@fun_def @ramp($n) {
  @local $r, $i := 0
  loop { $i += 1
    if ($i > 1) { $r := [$n * 0.5, 1.0] } } until ($i > 2)
  $r[0]
}
@fun_def @inv($n) { 1.0 / $n }
@fun_def @mag($n) {
  @local $r
  if ($n > 0) { $r := @abs($n) } else { $r := 0 }
  $r
}
NOTE 60 1
  ok (@compilation(map { (@sgn, [["int"], "int"]), (@ramp, [["float"], "float"]), (@inv, [["int"], "float"]) }))
  r (@sgn(3)) (@sgn_compiled(3)) (@sgn(-3)) (@sgn_compiled(-3)) (@ramp(3.0)) (@ramp_compiled(3.0)) (@inv(4)) (@inv_compiled(4))
  bad (@compilation(map { (@mag, [["int"], "int"]) }))
)",
                    {"ok", "r", "bad"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{
                                   {"1", "1", "-1", "-1", "1.5", "1.5", "0.25", "0.25"}}));
    // A value the compiler cannot type is named before any compiler runs.
    EXPECT_EQ(p.received["bad"], (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_TRUE(has_error(p, "typing of 'CallExpression' is not yet implemented")) << p.out;
}

// Functions whose compiled forms make, copy, reassign and return tabs. Each is called many
// times from the score: a vector the generated code forgets to free is reported at exit by
// the leak checker of a sanitizer build.
struct TabOwningCase {
    const char* definition;
    const char* signature;
    const char* call; // "F" stands for the function called
    const char* answer;
};

const TabOwningCase tab_owning_cases[] = {
    // A literal of Ints and Floats, its Ints widened.
    {"@fun_def @mixed($n) {\n  @local $i := 2, $t := [$n, $i, 1]\n  $t[0] + $t[1] + $t[2]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "4.5"},
    // A tab local reassigned in a loop, of which a float is answered.
    {"@fun_def @ramp($n) {\n  @local $r, $i := 0\n  loop { $i += 1\n"
     "    if ($i > 1) { $r := [$n * 0.5, 1.0] } } until ($i > 2)\n  $r[0]\n}",
     "[[\"float\"], \"float\"]", "F(3.0)", "1.5"},
    // A local that starts as the caller's tab, then holds its own.
    {"@fun_def @shift($t) {\n  @local $u := $t, $i := 0\n"
     "  loop { $i += 1  $u := [$u[0] + 1.0, $u[1]] } until ($i >= 3)\n  $u[0] + $t[0]\n}",
     "[[[\"float\"]], \"float\"]", "F([1.0, 2.0])", "5.0"},
    // A parameter given a new tab.
    {"@fun_def @grow($t) {\n  $t := [$t[0] * 2.0, 1.0]\n  $t[0]\n}", "[[[\"float\"]], \"float\"]",
     "F([1.5, 0.0])", "3.0"},
    // The caller's own tab answered back.
    {"@fun_def @keep($t) { $t }", "[[[\"float\"]], [\"float\"]]", "F([1.5, 2.5])[1]", "2.5"},
    // A tab local first set in a branch and answered.
    {"@fun_def @pick($n) {\n  @local $r\n  if ($n > 0) { $r := [$n, 1.0] } else { $r := [0.0, $n] "
     "}\n"
     "  $r\n}",
     "[[\"float\"], [\"float\"]]", "F(-2.0)[1]", "-2.0"},
    // A tab made inside an expression and dropped by it.
    {"@fun_def @first($n) { [$n * 2.0, 1.0][0] + 1.0 }", "[[\"float\"], \"float\"]", "F(1.5)",
     "4.0"},
    // A local copied from another that is given a new tab after.
    {"@fun_def @both($n) {\n  @local $a, $b\n  $a := [$n]\n  $b := $a\n  $a := [$n * 2.0]\n"
     "  $b[0] + $a[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "4.5"},
    // The tab a compiled function answers to another compiled function.
    {"@fun_def @mid($n) { @pick($n)[1] + @keep([$n])[0] }", "[[\"float\"], \"float\"]", "F(-2.0)",
     "-4.0"},
    // An element of a tab of tabs replaced again and again, while a local holds the first.
    {"@fun_def @renew($n) {\n  @local $t := [[$n, 2.0], [$n]], $u, $i := 0\n  $u := $t[0]\n"
     "  loop { $i += 1  $t[0] := [$n * $i, 1.0] } until ($i >= 3)\n  $u[0] + $t[0][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "6.0"},
    // A local stored as an element, then given a new tab.
    {"@fun_def @lend($n) {\n  @local $t := [[$n], [$n]], $u := [$n * 2.0]\n  $t[1] := $u\n"
     "  $u := [0.0]\n  $t[1][0] + $u[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "3.0"},
    // An element of the caller's tab of tabs replaced.
    {"@fun_def @double_first($t) {\n  $t[0] := [$t[0][0] * 2.0]\n  $t[0][0]\n}",
     "[[[[\"float\"]]], \"float\"]", "F([[1.5], [2.0]])", "3.0"},
    // A conditional between a tab it makes and the caller's, kept in locals.
    {"@fun_def @either($n, $t) {\n  @local $r := ($n > 0 ? ([$n, 1.0]) : $t), "
     "$s := ($n < 0 ? ([$n, 1.0]) : $t)\n  $r[0] + $s[0]\n}",
     "[[\"float\", [\"float\"]], \"float\"]", "F(-1.0, [5.0])", "4.0"},
    // A conditional between a local and an element of the caller's tab of tabs.
    {"@fun_def @or_second($n, $t) {\n  @local $u := [$n], $r\n  $r := ($n > 0 ? $u : $t[1])\n"
     "  $r\n}",
     "[[\"float\", [[\"float\"]]], [\"float\"]]", "F(-1.0, [[1.0], [2.5]])[0]", "2.5"},
    // Loops through a local's tab of tabs, writing into its elements, and through a
    // conditional's tab.
    {"@fun_def @sum_rows($n) {\n  @local $t := [[$n, 2.0], [$n]], $s := 0.0\n"
     "  forall $x in $t { $x[0] := $x[0] * 2.0 }\n  forall $y in $t { $s := $s + $y[0] }\n"
     "  forall $z in ($n > 0 ? ([$n]) : $t[1]) { $s := $s + $z }\n  $s\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "7.5"},
    // A loop through a local's tab that gives the local new tabs.
    {"@fun_def @regrow($n) {\n  @local $u := [$n, 1.0], $s := 0.0\n"
     "  forall $x in $u { $u := [$x * 2.0]  $s := $s + $x }\n  $s + $u[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "4.5"},
    // A function given a tab of tabs and one of its elements, which it replaces.
    {"@fun_def @replace_first($t, $e) {\n  $t[0] := [0.0]\n  $e[0]\n}",
     "[[[[\"float\"]], [\"float\"]], \"float\"]", "F([[1.0], [2.0]], [3.0])", "3.0"},
    {"@fun_def @alias($n) {\n  @local $t := [[$n], [2.0]]\n"
     "  @replace_first($t, $t[0]) + $t[0][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "1.5"},
    // The tab a declared C function makes, dropped by the expression.
    {"@fun_def @use_scaled($n) { @scaled([$n, 1.0], 2.0)[0] + @scaled([$n], 3.0)[0] }",
     "[[\"float\"], \"float\"]", "F(1.5)", "7.5"},
    // The tab a declared C function makes, kept in a local and answered.
    {"@fun_def @keep_scaled($n) {\n  @local $r := @scaled([$n], 2.0)\n  $r\n}",
     "[[\"float\"], [\"float\"]]", "F(1.5)[0]", "3.0"},
    // A declared C function answering the tab it was given, whose local is given a new one.
    {"@fun_def @use_same($n) {\n  @local $u := [$n], $r\n  $r := @same($u)\n  $u := [0.0]\n"
     "  $r[0] + @same([$n])[0] + $u[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "3.0"},
    // A local given an element shares it with its tab of tabs, as in the interpreter.
    {"@fun_def @write_row($n) {\n  @local $t := [[$n, 2.0], [$n]], $row, $i := 0\n"
     "  loop { $i += 1  $row := $t[0]  $row[1] := $n * $i } until ($i >= 3)\n"
     "  $t[0][1] + $row[1]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "9.0"},
    {"@fun_def @write_first($n) {\n  @local $t := [[$n, 2.0], [$n]], $row := $t[1]\n"
     "  $row[0] := $n * 4.0\n  $t[1][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "6.0"},
    // An element replaced while a local holds it: the local keeps the old one.
    {"@fun_def @keep_old($n) {\n  @local $t := [[$n, 2.0]], $row, $i := 0, $s := 0.0\n"
     "  loop { $i += 1  $row := $t[0]  $t[0] := [$n * $i, 1.0]  $row[1] := 7.0\n"
     "    $s := $s + $row[0] + $row[1] } until ($i >= 3)\n  $s + $t[0][0] + $t[0][1]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "32.5"},
    // The whole tab of tabs given a new tab while a local holds one of its elements.
    {"@fun_def @retab($n) {\n  @local $t := [[$n, 2.0]], $row, $i := 0, $s := 0.0\n"
     "  loop { $i += 1  $row := $t[0]  $row[1] := $n * $i  $s := $s + $t[0][1]\n"
     "    $t := [[$i * 1.0, 0.0]]  $s := $s + $row[0] } until ($i >= 3)\n  $s + $row[1]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "18.0"},
    // An element of the caller's tab of tabs, written through and then replaced by a callee.
    {"@fun_def @write_param($t) {\n  @local $row := $t[0], $s\n  $row[0] := $row[0] * 2.0\n"
     "  $s := $t[0][0]\n  $s := $s + @replace_first($t, [1.0])\n  $s + $row[0] + $t[0][0]\n}",
     "[[[[\"float\"]]], \"float\"]", "F([[1.5], [2.0]])", "7.0"},
    // An element of an element, held after the outer one is replaced.
    {"@fun_def @deep($n) {\n  @local $t := [[[$n], [2.0]]], $m := $t[0], $row := $m[1]\n"
     "  $row[0] := $n * 2.0\n  $t[0] := [[0.0]]\n  $m[1][0] + $row[0] + $t[0][0][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "6.0"},
    // A function writing into an element it is given beside its tab of tabs, then
    // replacing an element of that tab.
    {"@fun_def @write_beside($t, $e) {\n  $e[0] := $e[0] + 5.0\n  $t[0] := [1.0]\n  $e[0]\n}",
     "[[[[\"float\"]], [\"float\"]], \"float\"]", "F([[1.0], [2.0]], [3.0])", "8.0"},
    {"@fun_def @share_beside($n) {\n  @local $t := [[$n], [2.0]], $s, $i := 0\n"
     "  loop { $i += 1  $s := @write_beside($t, $t[$i - 1]) } until ($i >= 2)\n"
     "  $s + $t[0][0] + $t[1][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "15.0"},
    {"@fun_def @alias_local($n) {\n  @local $a := [$n, 1.0], $b\n  $b := $a\n  $b[0] := 5.0\n  "
     "$a[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "5.0"},
    // Functions that hold their call's frees, called by one that does too.
    {"@fun_def @nested_holds($n) {\n  @local $t := [[$n]], $r := $t[0]\n"
     "  $r[0] + @row_of($n)[1] + @keep_old($n)\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "36.0"},
    // A local's tab stored as an element: the two share it, until the element is replaced.
    {"@fun_def @store_local($n) {\n  @local $t := [[$n], [$n]], $u := [$n * 2.0], $s\n"
     "  $t[1] := $u\n  $u[0] := 9.0\n  $s := $t[1][0]\n  $t[1] := $u\n  $t[0] := [1.0]\n"
     "  $t[1] := [2.0]\n  $s + $u[0] + $t[1][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "20.0"},
    // A literal of locals' tabs.
    {"@fun_def @of_locals($n) {\n  @local $u := [$n], $t\n  $t := [$u, $u, [2.0]]\n"
     "  $t[0][0] + $t[1][0] + $t[2][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "5.0"},
    // Outer locals given the iteration variable of a forall: a row shared with its tab, a
    // number copied from its tab, a local first set in the loop and read after it.
    {"@fun_def @take_row($n) {\n  @local $t := [[$n, 2.0], [$n]], $b := [0.0]\n"
     "  forall $x in $t { $b := $x }\n  $b[0] := 7.0\n  $b[0] + $t[1][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "14.0"},
    {"@fun_def @sum_copies($n) {\n  @local $t := [$n, 2.0, 3.0], $s := 0.0\n"
     "  forall $x in $t { $x := $x * 2.0  $s := $s + $x }\n  $s + $t[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "14.5"},
    {"@fun_def @last_double($n) {\n  @local $t := [$n, 2.0, 3.0], $s\n"
     "  forall $x in $t { $s := $x * 2.0 }\n  $s\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "6.0"},
    {"@fun_def @last_row($n) {\n  @local $t := [[$n], [2.0]], $last, $s := 0.0\n"
     "  forall $x in $t { $last := $x  $x := [9.0]  $s := $s + $x[0] }\n  $last[0] := 5.0\n"
     "  $s + $last[0] + $t[1][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "28.0"},
    // A return in a forall body ends its iteration only.
    {"@fun_def @skip_some($n) {\n  @local $t := [[$n], [2.0], [3.0]], $s := 0.0\n"
     "  forall $x in $t {\n    @local $k := [$x[0] * 2.0]\n"
     "    if ($x[0] > 1.8) { if ($x[0] < 2.5) { return [0.0] } }\n    $s := $s + $k[0]\n  }\n"
     "  $s\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "9.0"},
    // A row of a tab the loop made, kept after the loop.
    {"@fun_def @made_rows($n) {\n  @local $b := [0.0], $i := 0\n"
     "  loop { $i += 1  forall $x in [[2.0], [$n * $i]] { $b := $x } } until ($i >= 2)\n"
     "  $b[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "3.0"},
    {"@fun_def @nested_sum($n) {\n  @local $t := [[$n, 1.0], [2.0]], $s := 0.0, $k\n"
     "  forall $r in $t { forall $x in $r { $s := $s + $x  $k := $x + $r[0] } }\n"
     "  forall $i in 3 { $s := $s + $i }\n  $s + $k\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "11.5"},
    // Literals of locals' tabs a local takes share them: writes through either side reach
    // the other, also after the literal is replaced.
    {"@fun_def @literal_shares($n) {\n  @local $u := [$n], $v := [2.0], $t\n"
     "  $t := [$u, $v, [1.0]]\n  $u[0] := 5.0\n  $v[0] := 3.0\n"
     "  $t[0][0] + $t[1][0] + $u[0] + $t[2][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "14.0"},
    {"@fun_def @literal_init($n) {\n  @local $u := [$n], $t := [$u, [2.0]]\n"
     "  $t[0][0] := 4.0\n  $u[0] + $t[0][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "8.0"},
    {"@fun_def @literal_again($n) {\n  @local $u := [$n], $i := 0, $t\n"
     "  loop { $i += 1  $t := [$u, [$i * 1.0]] } until ($i >= 3)\n  $u[0] := 4.0\n"
     "  $u[0] + $t[1][0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "7.0"},
    // Locals first set inside a loop or a branch from locals listed after them: each is
    // typed where the body first sets it, whatever the order they are listed in.
    {"@fun_def @later_scalar($n) {\n  @local $s, $x\n  $x := $n * 1.5\n"
     "  forall $i in [1, 2, 3] { $s := $x * $i }\n  $s\n}",
     "[[\"float\"], \"float\"]", "F(2.0)", "9.0"},
    {"@fun_def @later_chain($n) {\n  @local $a, $b, $c, $i := 0\n  $c := $n\n"
     "  loop { $i += 1  $b := $c * $i } until ($i >= 2)\n"
     "  if ($n > 0) { $a := $b + 1 } else { $a := $b - 1 }\n  $a\n}",
     "[[\"int\"], \"int\"]", "F(3)", "7"},
    {"@fun_def @later_init($n) {\n  @local $s, $x := $n + 0.5\n"
     "  forall $i in 2 { $s := $x + $i }\n  $s\n}",
     "[[\"float\"], \"float\"]", "F(1.0)", "2.5"},
    {"@fun_def @later_tab($n) {\n  @local $r, $u\n  $u := [$n, 2.0]\n"
     "  forall $x in $u { $r := [$x * $u[1], 1.0] }\n  $r[0]\n}",
     "[[\"float\"], \"float\"]", "F(1.5)", "4.0"},
    // A held element answered after its tab of tabs replaced it.
    {"@fun_def @row_of($n) {\n  @local $t := [[$n, 2.0]], $row := $t[0]\n  $t[0] := [0.0]\n"
     "  $row\n}",
     "[[\"float\"], [\"float\"]]", "F(1.5)[1]", "2.0"},
};

// C functions a score declares: one answers a tab it keeps, one the tab it was given. The
// system copies what they answer and frees neither.
const char* const tab_library_source = R"(#include <vector>
using tab = std::vector<double>;
extern "C" {
tab* C_scaled(tab* t, double k) {
    static tab r;
    r = *t;
    for (double& x : r)
        x *= k;
    return &r;
}
tab* C_same(tab* t) { return t; }
void* scaled(void** args) {
    static tab* r;
    r = C_scaled(*(tab**)args[0], *(double*)args[1]);
    return &r;
}
void* same(void** args) {
    static tab* r;
    r = C_same(*(tab**)args[0]);
    return &r;
}
}
)";

using host_test::LibraryFolder;

TEST(CompiledScores, CompiledFunctionsThatMakeTabsAnswerAsTheirFunctionsAtEveryCall) {
    TempDir library;
    const std::string source = library.write("tabs.cpp", tab_library_source);
    std::string why;
    ASSERT_EQ(
        run_program({"c++", "-shared", "-fPIC", source, "-o", library.path() + "/tabs.so"}, why), 0)
        << why;
    const LibraryFolder allowed(library.path());
    const std::string so = library.path() + "/tabs.so";
    std::string score = "@external_def @scaled([\"float\"], \"float\") -> ([\"float\"]) = \"" + so +
                        "\"\n@external_def @same([\"float\"]) -> ([\"float\"]) = \"" + so + "\"\n";
    std::string signatures, calls;
    std::vector<std::string> receivers = {"ok"};
    std::vector<std::string> expected;
    for (const TabOwningCase& c : tab_owning_cases) {
        const std::string definition = c.definition;
        const std::string name = definition.substr(9, definition.find('(') - 9);
        const std::string call = c.call;
        const std::string interpreted = name + call.substr(1);
        const std::string compiled = name + "_compiled" + call.substr(1);
        score += definition + "\n";
        // The compiled form, called at every step of an interpreted loop; the last answer
        // is kept.
        score += "@fun_def " + name +
                 "_many($k) {\n  @local $i := 0, $a\n  loop { $i += 1  $a := " + compiled +
                 " } until ($i >= $k)\n  $a\n}\n";
        signatures += (signatures.empty() ? "" : ", ") + ("(" + name + ", " + c.signature + ")");
        calls += "    " + name.substr(1) + " (" + interpreted + ") (" + name + "_many(200))\n";
        receivers.push_back(name.substr(1));
        expected.push_back(c.answer);
    }
    Played p =
        play(score + "NOTE 60 1\n    ok (@compilation(map { " + signatures + " }))\n" + calls,
             receivers);
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(p.received[receivers[i + 1]],
                  (std::vector<std::vector<std::string>>{{expected[i], expected[i]}}))
            << receivers[i + 1] << "\n"
            << p.out;
    EXPECT_TRUE(p.errors.empty()) << p.out;
}

// The interpreter cannot read a tab of tabs a compiled function answers, and says so; the
// vectors it was handed are freed all the same (a sanitizer build checks it at exit).
TEST(CompiledScores, ATabOfTabsAnsweredToTheInterpreterIsFreed) {
    Played p = play("@fun_def @rows($n) { [[$n, 1.0], [$n]] }\n"
                    "@fun_def @rows_many($k) {\n  @local $i := 0\n"
                    "  loop { $i += 1  @rows_compiled($k) } until ($i >= $k)\n  $i\n}\n"
                    "NOTE 60 1\n"
                    "    ok (@compilation(map { (@rows, [[\"float\"], [[\"float\"]]]) }))\n"
                    "    done (@rows_many(50))\n",
                    {"ok", "done"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["done"], (std::vector<std::vector<std::string>>{{"50"}})) << p.out;
    EXPECT_TRUE(has_error(p, "TabType::c2a partially implemented")) << p.out;
}

// Generated code calls a declared C function through its address: a library that cannot
// be loaded stops the compilation, never a call.
TEST(CompiledScores, ACompiledCallOfADeclaredFunctionWhoseLibraryIsMissingIsRefused) {
    TempDir folder;
    const LibraryFolder allowed(folder.path());
    Played p = play("@external_def @gone([\"float\"]) -> ([\"float\"]) = \"" + folder.path() +
                        "/none.so\"\n@fun_def @call_gone($n) { @gone([$n])[0] }\nNOTE 60 1\n"
                        "    ok (@compilation(map { (@call_gone, [[\"float\"], \"float\"]) }))\n",
                    {"ok"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << p.out;
    EXPECT_TRUE(
        has_error(p, "External function. Unable to load file " + folder.path() + "/none.so"))
        << p.out;
    EXPECT_TRUE(has_error(p, "compilation: the external function @gone is not linked: "
                             "compilation will fail"))
        << p.out;
}

// The environment of the test process names the compiler for one test.
class CompilerSetting {
public:
    explicit CompilerSetting(const std::string& compiler) {
        ::setenv("CORVALA_COMPIL", compiler.c_str(), 1);
    }
    ~CompilerSetting() {
        ::unsetenv("CORVALA_COMPIL");
        set_compiler_timeout(120);
    }
};

// Compiles @fi and calls it: the compilation answers 0 with `error` among the reports,
// and the interpreted function goes on answering.
Played expect_failed_compilation(const std::string& error) {
    Played p = play(std::string(typed_functions) + R"(
NOTE 60 1
    ok (@compilation(map { (@fi, [["int"], "int"]) }))
    fi (@fi(5))
)",
                    {"ok", "fi"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << error;
    EXPECT_TRUE(has_error(p, error)) << error << "\n" << p.out;
    EXPECT_EQ(p.received["fi"], (std::vector<std::vector<std::string>>{{"11"}}));
    return p;
}

TEST(CompiledScores, ACompilerThatFailsIsReportedAndTheWorkingFormStays) {
    TempDir dir;
    const std::string hang = dir.write("hang.sh", "#!/bin/sh\nexec sleep 20\n");
    const std::string killed = dir.write("killed.sh", "#!/bin/sh\nkill -9 $$\n");
    for (const std::string& script : {hang, killed})
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    struct Case {
        std::string compiler;
        std::string error;
    } cases[] = {
        {"/bin/false", "@compil: clang++ error, cf. logfile "},
        // The code is the system's error number of the failed start.
        {dir.path() + "/none", "@compil: unable to launch clang (return code " +
                                   std::to_string(ENOENT) + "): " + std::strerror(ENOENT)},
        {hang, "@compil: the compiler did not finish in 0.5 s and was stopped"},
        {killed, "@compil: abnormal termination in compilation: exited=0 status=0 signaled=1 "
                 "termsig=9"},
    };
    for (const Case& c : cases) {
        CompilerSetting setting(c.compiler);
        set_compiler_timeout(0.5);
        expect_failed_compilation(c.error);
    }
    // A recompilation that fails leaves the compiled form in place.
    Played p = play(std::string(typed_functions) + R"(
NOTE 60 1
    first (@compilation(map { (@fi, [["int"], "int"]) }))
    second (@compilation(map { (@fi, [["string"], "int"]) }))
    fi (@fi_compiled(5))
)",
                    {"first", "second", "fi"});
    EXPECT_EQ(p.received["first"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["second"], (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(p.received["fi"], (std::vector<std::vector<std::string>>{{"11"}}));
}

// Lines of a file, once it holds `count` of them or after five seconds.
std::vector<std::string> lines_when(const std::string& path, std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
        lines.clear();
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

TEST(CompiledScores, AFailedCompilationShowsItsSourceAndLogInTheEditorWhenVerbose) {
    TempDir dir;
    const std::string record = dir.path() + "/opened";
    const std::string editor =
        dir.write("editor.sh", "#!/bin/sh\necho \"$1\" >> '" + record + "'\n");
    ASSERT_EQ(::chmod(editor.c_str(), 0755), 0);
    const char* saved = std::getenv("EDITOR");
    const std::string kept = saved ? saved : "";
    ::setenv("EDITOR", editor.c_str(), 1);
    {
        CompilerSetting setting("/bin/false");
        for (const char* verbosity : {"0", "1"}) {
            Played p = play(std::string(typed_functions) + R"(
NOTE 60 1
    ok (@compilation(map { (@fi, [["int"], "int"]) }))
)",
                            {"ok"}, {"--verbosity", verbosity});
            EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << p.out;
        }
    }
    if (saved)
        ::setenv("EDITOR", kept.c_str(), 1);
    else
        ::unsetenv("EDITOR");
    // Only the verbose object opened them: the source and the compiler's log, files of the
    // compiler's own folder.
    std::vector<std::string> opened = lines_when(record, 2);
    std::sort(opened.begin(), opened.end());
    ASSERT_EQ(opened.size(), 2u);
    const std::string folder = compiler_folder() + "/tmp.corvala.compil.";
    EXPECT_EQ(opened[0].rfind(folder, 0), 0u) << opened[0];
    EXPECT_EQ(opened[0].substr(opened[0].size() - 4), ".cpp");
    EXPECT_EQ(opened[1], opened[0] + ".log");
}

TEST(CompiledScores, AFileActionThatCannotBePreparedIsReported) {
    const struct {
        const char* action;
        int error;
        std::string text;
    } cases[] = {
        {"posix_spawn_file_actions_init", EAGAIN,
         "@compil: unable to build clang compilation command : " +
             std::string(std::strerror(EAGAIN)) + " (posix_spawn_file_actions_init: "},
        {"posix_spawn_file_actions_adddup2", ENOMEM,
         "@compil: unable to build clang compilation command : " +
             std::string(std::strerror(ENOMEM)) + " (posix_spawn_file_actions_adddup2)"},
    };
    for (const auto& c : cases) {
        fail_spawn_file_action(c.action, c.error);
        const Played p = expect_failed_compilation(c.text);
        fail_spawn_file_action("", 0);
        EXPECT_FALSE(has_error(p, "unable to launch clang")) << p.out;
        // The log named is one of the compiler's folder, made by this compilation at last.
        if (std::string(c.action) == "posix_spawn_file_actions_init") {
            EXPECT_TRUE(has_error(p, c.text + compiler_folder() + "/tmp.corvala.compil.")) << p.out;
        }
    }
}

TEST(CompiledScores, TheScoreNamesTheCompilerOnlyWhereTheObjectLetsIt) {
    for (const bool allowed : {false, true}) {
        TempDir dir;
        dir.write("piece.score", std::string(typed_functions) + R"(
$clang_path := "/bin/false"
NOTE 60 1
    ok (@compilation(map { (@fi, [["int"], "int"]) }))
)");
        const std::string script = dir.write(
            "run.script", std::string("new MIDI\n") + (allowed ? "attr scorecompiler 1\n" : "") +
                              "receive ok\nread piece.score\n@0.1 play\n@2 free\n");
        HostSetup real;
        real.register_class = [] { ext_main(nullptr); };
        real.score_loaded = [](t_object* x) {
            return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
        };
        std::ostringstream out, err;
        run_host({"script", script}, out, err, real);
        const std::string expected = allowed ? "recv ok int 0" : "recv ok int 1";
        EXPECT_NE(out.str().find(expected), std::string::npos) << allowed << "\n" << out.str();
    }
}

// Compiled code is as safe as interpreted code: an index outside a tab is the interpreter's
// report, and the code goes on with a neutral value. A write never grows a compiled tab.
struct IndexFaultCase {
    const char* definition;
    const char* signature;
    const char* call;
    const char* answer;
    const char* error; // null: no report
};
const IndexFaultCase index_fault_cases[] = {
    {"@fun_def @first($t) { $t[0] }", R"([[["float"]], "float"])", "@first_compiled([])", "0.0",
     "Tab index out of bound (index=0, size=0)"},
    {"@fun_def @put($t, $i) {\n  $t[$i] := 5.0\n  $t[0]\n}", R"([[["float"], "int"], "float"])",
     "@put_compiled([1.0], 3)", "1.0", "Tab index out of bound (index=3, size=1)"},
    {"@fun_def @neg($t, $i) { $t[$i] }", R"([[["int"], "int"], "int"])",
     "@neg_compiled([4, 5, 6], -1)", "0", "Tab index out of bound (index=-1, size=3)"},
    // The second index applies to the undefined value the first gave: no second report.
    {"@fun_def @deep($m) { $m[2, 0] }", R"([[[["float"]]], "float"])",
     "@deep_compiled([[1.0], [2.0]])", "0.0", "Tab index out of bound (index=2, size=2)"},
    // A tab stored past the end of a tab of tabs is freed (the sanitizer checks it at exit).
    {"@fun_def @row($m) {\n  $m[4] := [1.0]\n  $m[0, 0]\n}", R"([[[["float"]]], "float"])",
     "@row_compiled([[7.0]])", "7.0", "Tab index out of bound (index=4, size=1)"},
    // A forall over an element outside its tab goes through nothing.
    {"@fun_def @each($m) {\n  @local $s := 0.0\n  forall $x in $m[3] { $s := $s + $x }\n  $s + "
     "$m[0, 0]\n}",
     R"([[[["float"]]], "float"])", "@each_compiled([[1.5]])", "1.5",
     "Tab index out of bound (index=3, size=1)"},
    {"@fun_def @mid($t) { $t[1.7] }", R"([[["float"]], "float"])", "@mid_compiled([1.0, 2.0, 3.0])",
     "2.0", nullptr},
};

TEST(CompiledScores, AnIndexOutsideATabIsReportedAsTheInterpreterReportsItAndTheCodeGoesOn) {
    std::string score, signatures, calls;
    std::vector<std::string> receivers = {"ok", "after"};
    std::size_t faults = 0;
    for (const IndexFaultCase& c : index_fault_cases) {
        const std::string definition = c.definition;
        const std::string name = definition.substr(9, definition.find('(') - 9);
        score += definition + "\n";
        signatures += (signatures.empty() ? "" : ", ") + ("(" + name + ", " + c.signature + ")");
        calls += "    " + name.substr(1) + " (" + c.call + ")\n";
        receivers.push_back(name.substr(1));
        if (c.error) ++faults;
    }
    Played p = play(score + "NOTE 60 1\n    ok (@compilation(map { " + signatures + " }))\n" +
                        calls + "    after 1\n",
                    receivers);
    ASSERT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    for (std::size_t i = 0; i < std::size(index_fault_cases); ++i) {
        const IndexFaultCase& c = index_fault_cases[i];
        EXPECT_EQ(p.received[receivers[i + 2]], (std::vector<std::vector<std::string>>{{c.answer}}))
            << c.call << "\n"
            << p.out;
        if (c.error) {
            EXPECT_TRUE(has_error(p, c.error)) << c.error << "\n" << p.out;
        }
    }
    // One report a fault, none of them internal.
    EXPECT_EQ(p.errors.size(), faults) << p.out;
    EXPECT_EQ(p.received["after"], (std::vector<std::vector<std::string>>{{"1"}}));
}

// A right-hand side written for more dimensions than the state has: the first fault stops
// the integration, rather than being reported again at every step.
TEST(CompiledScores, AnOdeRightHandSideIndexingOutsideItsStateStopsAtTheFirstReport) {
    Played p = play(R"(
@fun_def @two($t, $y, $ydot) {
    $ydot[0] := $y[1]
    0
}
@fun_def @far($t, $y, $ydot) {
    $ydot[100000] := 1.0
    $ydot[0] := 0.0
    0
}
NOTE 60 1
    two (@solve_ode([1.0], 0, 1, 0.25, 0, @two))
    far (@solve_ode([1.0], 0, 1, 0.25, 0, @far))
    after 1
)",
                    {"two", "far", "after"});
    const struct {
        const char* error;
    } cases[] = {{"Tab index out of bound (index=1, size=1)"},
                 {"Tab index out of bound (index=100000, size=1)"}};
    for (const auto& c : cases) {
        EXPECT_EQ(std::count(p.errors.begin(), p.errors.end(), std::string(c.error)), 1)
            << c.error << "\n"
            << p.out;
    }
    // The solver says it stopped, and answers nothing.
    EXPECT_EQ(std::count(p.errors.begin(), p.errors.end(), "ode: error in integration (akode)"), 2)
        << p.out;
    EXPECT_EQ(p.received["two"], (std::vector<std::vector<std::string>>{{"<undef>"}}));
    EXPECT_EQ(p.received["far"], (std::vector<std::vector<std::string>>{{"<undef>"}}));
    EXPECT_EQ(p.received["after"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
}

TEST(CompiledScores, CompiledFunctionsAnswerAndCompareStringsWhateverTheirBytes) {
    Played p = play("@fun_def @word($n) { if ($n > 0) { \"one\rtwo\x01"
                    "3\" } else { \"q\\\"b\\\\c?\?=7\" } }\n"
                    R"(
@fun_def @same($s) { $s == "abc" }
@fun_def @before($a, $b) { $a < $b }
NOTE 60 1
    ok (@compilation(map { (@word, [["int"], "string"]), (@same, [["string"], "bool"]), (@before, [["string", "string"], "bool"]) }))
    r (@word_compiled(1) == @word(1)) (@word_compiled(0) == @word(0)) (@same_compiled("abc")) (@same_compiled("abd")) (@before_compiled("a", "b")) (@before_compiled("b", "a"))
    size (@size(@word_compiled(1)))
)",
                    {"ok", "r", "size"});
    ASSERT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["r"],
              (std::vector<std::vector<std::string>>{{"1", "1", "1", "0", "1", "0"}}));
    EXPECT_EQ(p.received["size"], (std::vector<std::vector<std::string>>{{"9"}}));
    EXPECT_TRUE(p.errors.empty()) << p.out;
}

TEST(CompiledScores, AnEmptyTabTakesTheTypeItsContextGivesIt) {
    Played p = play(R"(
@fun_def @none($x) { [] }
@fun_def @grow($n) {
    @local $t := []
    if ($n > 0) { $t := [1.0, 2.0] }
    $t
}
@fun_def @later($n) {
    @local $t
    if ($n > 0) { $t := [] } else { $t := [3, 4] }
    $t
}
@fun_def @rows($x) {
    @local $m := [[], [$x]], $c := [[], [1.0, 2.0]]
    $m[1, 0] + $c[1, 1]
}
NOTE 60 1
    ok (@compilation(map { (@none, [["float"], ["float"]]), (@grow, [["int"], ["float"]]), (@later, [["int"], ["int"]]), (@rows, [["float"], "float"]) }))
    sizes (@size(@none_compiled(1.0))) (@size(@grow_compiled(0))) (@size(@later_compiled(1)))
    grow (@grow_compiled(1))
    later (@later_compiled(0))
    rows (@rows_compiled(3.0))
)",
                    {"ok", "sizes", "grow", "later", "rows"});
    ASSERT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["sizes"], (std::vector<std::vector<std::string>>{{"0", "0", "0"}}));
    EXPECT_EQ(p.received["grow"], (std::vector<std::vector<std::string>>{{"1.0", "2.0"}}));
    EXPECT_EQ(p.received["later"], (std::vector<std::vector<std::string>>{{"3", "4"}}));
    EXPECT_EQ(p.received["rows"], (std::vector<std::vector<std::string>>{{"5.0"}}));
    EXPECT_TRUE(p.errors.empty()) << p.out;
}

TEST(CompiledScores, AnEmptyTabWithoutTypeIsRefusedBeforeAnyCompilerRuns) {
    Played p = play(R"(
@fun_def @lost($x) {
    @local $t := []
    $x
}
NOTE 60 1
    ok (@compilation(map { (@lost, [["float"], "float"]) }))
    r (@lost(2.0))
)",
                    {"ok", "r"});
    EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}})) << p.out;
    ASSERT_FALSE(p.errors.empty()) << p.out;
    EXPECT_EQ(p.errors.front().rfind("typing of '", 0), 0u) << p.out;
    EXPECT_NE(p.errors.front().find("' is not yet implemented"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Compilation command"), std::string::npos);
    EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{{"2.0"}}));
}

// A global read by compiled code is read as the interpreter reads it: never set, it is the
// interpreter's warning and an undefined value, here 0; of another kind, a report.
TEST(CompiledScores, ACompiledReadOfAGlobalWarnsWhereTheInterpreterWarns) {
    Played p = play(R"(
$int := 3
@fun_def @plus($x) { $x + $never }
@fun_def @scaled($x) { $x * $int }
NOTE 60 1
    ok (@compilation(map { ("$never", "float"), ("$int", "float"), (@plus, [["float"], "float"]), (@scaled, [["float"], "float"]) }))
    r (@plus_compiled(1.0)) (@scaled_compiled(2.0))
)",
                    {"ok", "r"});
    ASSERT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    EXPECT_EQ(p.received["r"], (std::vector<std::vector<std::string>>{{"1.0", "0.0"}}));
    EXPECT_NE(p.out.find("Variable '$never' has never been set (i.e., its value is <undef>)"),
              std::string::npos)
        << p.out;
    EXPECT_TRUE(has_error(
        p, "error in compiled function: accessed variable has bad type: expect Float found Int"))
        << p.out;
    EXPECT_TRUE(has_error(p, "Internal Error (please report): ")) << p.out;
}

// What a signature names goes into the generated source: a key that is no name is refused
// before any file is written or any compiler runs.
TEST(CompiledScores, ASignatureKeyOrCompiledNameThatIsNoNameIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string mark = dir.path() + "/ran";
    // A key that, written as is, would close the prototype and add a static initialiser
    // that runs when the library is loaded.
    const std::string hostile = "\"@fi\\n#define f_fi(x) x\\nstatic int pwned = "
                                "(std::system(\\\"touch " +
                                mark + "\\\"), 0);\\nlong f_zz\"";
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"ok (@compilation(map { (" + hostile + ", [[\"int\"], \"int\"]) }))",
         "compilation: bad signature: @fi\\n#define f_fi(x) x\\nstatic int pwned = "
         "(std::system(\"touch " +
             mark + "\"), 0);\\nlong f_zz is not the name of a function or a variable"},
        {"ok (@compilation(map { (\"@fi(long);\", [[\"int\"], \"int\"]) }))",
         "compilation: bad signature: @fi(long); is not the name of a function or a variable"},
        {"ok (@compilation(map { (3, [[\"int\"], \"int\"]) }))",
         "compilation: bad signature: 3 is not the name of a function or a variable"},
        {"ok (@compilation(map { (5, map { (\"$z\", \"int\") }) }))",
         "compilation: bad signature: argument does not refer to an Obj definition: 5"},
        {"corvala::compil " + hostile + " \"int\" \"int\"",
         "compilation: bad signature: @fi\\n#define f_fi(x) x\\nstatic int pwned = "},
        {"corvala::compil \"@fi\" \"int32\" \"int\"",
         "bad scalar signature : 'int32' does not refer to a scalar CorvalaValue)"},
    };
    for (const auto& c : cases) {
        Played p = play(std::string(typed_functions) + "NOTE 60 1\n    " + c.line + "\n", {"ok"});
        ASSERT_EQ(p.errors.size(), 1u) << c.line << "\n" << p.out;
        // The host writes a report's backslashes and quotes escaped.
        std::string error;
        for (std::size_t i = 0; i < p.errors[0].size(); ++i)
            error += p.errors[0][i] == '\\' && i + 1 < p.errors[0].size() ? p.errors[0][++i]
                                                                          : p.errors[0][i];
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        if (!p.received["ok"].empty()) {
            EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"0"}}));
        }
        EXPECT_EQ(p.out.find("Compilation command"), std::string::npos) << p.out;
        struct stat st {};
        EXPECT_NE(::stat(mark.c_str(), &st), 0) << c.line;
    }
}

// An object is named in a signature by its definition, its name or one of its running
// instances; a signature that does not match the definition says why member by member,
// and what matches is still compiled.
TEST(CompiledScores, AnObjectSignatureNamesItsObjectByAnInstanceAndReportsEachMismatch) {
    const struct {
        const char* key;
        const char* members;
        std::vector<std::string> errors;
    } cases[] = {
        {"$a", R"(("twice", [["int"], "int"]))", {}},
        {"\"obj::acc\"",
         R"(("twice", [["int"], "int"]), ("$nothere", "float"), ("gone", [["int"], "int"]))",
         {"bad signature: $nothere is not a slot in ", "bad signature: gone is not a method in ",
          "bad signature: method 'gone' does not exists in obj "}},
    };
    for (const auto& c : cases) {
        Played p = play(std::string(accumulator) + R"(
NOTE 60 1
  $a := obj::acc(2.0)
  ok (@compilation(map { ()" +
                            c.key + ", map { " + c.members + R"( }) }))
  probe ($a.twice(2.7))
)",
                        {"ok", "probe"});
        EXPECT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
        // Native code took the argument as the Int its signature names.
        EXPECT_EQ(p.received["probe"], (std::vector<std::vector<std::string>>{{"4"}})) << p.out;
        ASSERT_EQ(p.errors.size(), c.errors.size()) << p.out;
        for (const std::string& e : c.errors)
            EXPECT_TRUE(has_error(p, e)) << e << "\n" << p.out;
        EXPECT_FALSE(has_error(p, "does not refer to an Obj definition")) << p.out;
    }
}

// A compilation asked where the environment lock is not held (a computation of a CPU
// domain) takes it to write the code and to install the result, not while the compiler
// runs: the object's scheduler goes on meanwhile. A free meanwhile leaves nothing to
// install.
TEST(CompiledScores, TheObjectGoesOnWhileTheCompilerOfAComputationRuns) {
    TempDir dir;
    const std::string slow = dir.write("slow.sh", "#!/bin/sh\nsleep 1.5\nexec c++ \"$@\"\n");
    ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
    const std::string score = dir.write("piece.score", std::string(typed_functions) + R"(
@cpu_def heavy {
  @fun_def @unused($n) { $n }
}
NOTE 60 10
    loop 0.1 { tick $RNOW }
    with heavy do $v := @compilation(map { (@fi, [["int"], "int"]) })
    whenever ($v) { r (@fi_compiled(5)) }
)");
    const std::string gone = "compilation: the score was changed or freed while the compiler ran: ";
    const struct {
        std::string end;
        bool installed;
    } cases[] = {{"@15 free\n", true}, {"@1 free\n", false}};
    for (const auto& c : cases) {
        const std::string script =
            dir.write("run.script", "new MIDI\nreceive tick\nreceive r\nread " + score +
                                        "\n@0.1 play\n" + c.end + "@16 new MIDI\n");
        CompilerSetting setting(slow);
        HostSetup real;
        real.register_class = [] { ext_main(nullptr); };
        std::ostringstream out, err;
        run_host({"script", script, "--realtime", "--verbosity", "1"}, out, err, real);
        double started = -1, ended = -1;
        std::vector<double> ticks;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("recv tick") != std::string::npos) ticks.push_back(number(line));
            if (line.find("Compilation command") != std::string::npos) started = number(line);
            if (line.find("Compilation OK") != std::string::npos) ended = number(line);
        }
        ASSERT_GT(started, 0) << c.end << out.str() << err.str();
        ASSERT_GT(ended, started + 1.4) << out.str();
        // The loop went on while the compiler ran.
        if (c.installed) {
            EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [&](double t) {
                return t > started + 0.3 && t < started + 0.7;
            })) << out.str();
        }
        EXPECT_EQ(out.str().find("recv r int 11") != std::string::npos, c.installed)
            << c.end << out.str();
        EXPECT_EQ(out.str().find(gone) != std::string::npos, !c.installed) << c.end << out.str();
    }
}

// The compiler's folders: made by a compilation only, named after their process, removed
// at a normal end, and those of dead processes removed by the next process that makes one.
// Each step runs in a process of its own (this program, running the step below).
TEST(CompilerFolders, DISABLED_Step) {
    const char* step = std::getenv("CORVALA_FOLDER_STEP");
    ASSERT_NE(step, nullptr);
    const std::string s = step;
    if (s == "check") {
        // Checking a library's folder makes no folder of the compiler.
        TempDir libs;
        const std::string library = libs.write("not_a_library.so", "x");
        const LibraryFolder allowed(libs.path());
        Played p = play("@external_def @gone([\"float\"]) -> ([\"float\"]) = \"" + library +
                            "\"\nNOTE 60 1\n  x (@gone([1.0]))\n",
                        {"x"});
        EXPECT_TRUE(compiler_folder().empty()) << p.out;
        return;
    }
    Played p = play(std::string(typed_functions) + R"(
NOTE 60 1
    ok (@compilation(map { (@fi, [["int"], "int"]) }))
)",
                    {"ok"});
    ASSERT_EQ(p.received["ok"], (std::vector<std::vector<std::string>>{{"1"}})) << p.out;
    if (s == "die") ::kill(::getpid(), SIGKILL);
}

std::vector<std::string> compiler_folders_in(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("corvala.compil.", 0) == 0)
            found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(CompilerFolders, AreRemovedWithTheirProcessOrByTheNextProcessWhenItDied) {
    TempDir tmp;
    // A dead process's (no process has that number) and a live one's (the first process).
    const std::string dead = "corvala.compil.99999990.abcdef", live = "corvala.compil.1.ghijkl";
    tmp.write(dead + "/tmp.corvala.compil.1_aaaaaa.cpp", "x");
    tmp.write(live + "/tmp.corvala.compil.1_bbbbbb.cpp", "x");
    const auto run_step = [&](const char* step) {
        const char* saved = std::getenv("TMPDIR");
        const std::string kept = saved ? saved : "";
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::setenv("CORVALA_FOLDER_STEP", step, 1);
        TempDir logs;
        std::string why;
        const int out = create_new_file(logs.path() + "/out", why);
        const ProgramEnd end =
            run_program_logged({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                "--gtest_filter=CompilerFolders.DISABLED_Step"},
                               out, 120);
        ::close(out);
        ::unsetenv("CORVALA_FOLDER_STEP");
        if (saved)
            ::setenv("TMPDIR", kept.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::ifstream in(logs.path() + "/out");
        std::stringstream text;
        text << in.rdbuf();
        return std::make_pair(end, text.str());
    };
    auto [compiled, log] = run_step("compile");
    EXPECT_TRUE(compiled.exited && compiled.exit_status == 0) << log;
    EXPECT_EQ(compiler_folders_in(tmp.path()), std::vector<std::string>{live}) << log;
    auto [died, log2] = run_step("die");
    EXPECT_TRUE(died.signaled) << log2;
    const auto left = compiler_folders_in(tmp.path());
    ASSERT_EQ(left.size(), 2u) << log2;
    auto [checked, log3] = run_step("check");
    EXPECT_TRUE(checked.exited && checked.exit_status == 0) << log3;
    EXPECT_EQ(compiler_folders_in(tmp.path()), left) << log3;
    auto [again, log4] = run_step("compile");
    EXPECT_TRUE(again.exited && again.exit_status == 0) << log4;
    EXPECT_EQ(compiler_folders_in(tmp.path()), std::vector<std::string>{live}) << log4;
}

} // namespace
