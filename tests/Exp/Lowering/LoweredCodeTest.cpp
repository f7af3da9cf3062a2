// The lowered evaluator against the tree: the same programs run both ways give the same
// value and the same reports, and the hot kinds are lowered rather than handed back.
#include "Exp/Lowering/LoweredCode.h"
#include "Base/Error.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/UserFunction.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Score.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run leaves behind, held as plain text so that two runs can be compared after their
// instances are gone.
struct Outcome {
    bool loaded = false;
    // Stays empty when loading failed or @main is not defined.
    std::string value;
    // Console lines in order, written as the number of their kind, a blank and the text.
    std::vector<std::string> reports;
};

// Loads `text` in a fresh instance and, when it loaded and defines @main, lets `evaluate`
// print what @main gives into the outcome's value; the reports are kept either way.
template <class Evaluate>
Outcome load_and_evaluate(const std::string& text, bool lowered, Evaluate evaluate) {
    // Opened first and held to the end, so that loading and evaluation both happen in the
    // requested mode.
    lowering::EnabledScope mode(lowered);
    // The error counter is global, so errors of an earlier run would otherwise be carried into
    // this one.
    reset_global_error_counter();
    // A new core for each run keeps the globals written by one evaluator out of sight of the
    // other.
    corvala_core core;
    ParseDriver driver;
    driver.core = &core;
    // Capturing starts before parsing, so that messages given while loading are kept as well.
    host_console::Capture capture;
    Outcome out;
    // The score is held until the function returns, so it is still there while @main runs.
    std::unique_ptr<Score> score = driver.parse_string(text);
    out.loaded = score != nullptr;
    const FunctionDefinition* f = core.global_environment()->get_function("@main");
    if (out.loaded && f) {
        std::ostringstream os;
        evaluate(*f, os);
        // The value is printed inside the callback and only its text is kept, so nothing in the
        // outcome refers to the core that is about to be destroyed.
        out.value = os.str();
    }
    // The kind goes in front of the text so that a warning and an error with the same words count
    // as different.
    for (const host_console::Line& l : capture.lines())
        out.reports.push_back(std::to_string(static_cast<int>(l.kind)) + " " + l.text);
    return out;
}

// Applies @main to no argument.
Outcome run(const std::string& text, bool lowered) {
    return load_and_evaluate(text, lowered, [](const FunctionDefinition& f, std::ostream& os) {
        // An argument pack of size zero, since the programs define @main without parameters.
        local_pack<> none(0);
        f.apply(*none)->show(os);
    });
}

// One row of a test table, shared by both suites below. It holds plain pointers to string
// literals, so copying it is cheap and nothing needs freeing.
struct Program {
    // Becomes the suffix of the test's name, so it must be unique within its table and made of
    // letters, digits and underscores.
    const char* name;
    const char* text;
    // Empty where only the agreement of the two evaluators is checked. It may not be null, as its
    // first character is read.
    const char* value; // what @main answers
};

// An expected value guards against both evaluators being wrong in the same way. In
// "blocks_nested_write_outward" $n starts at 1 and $a at 2; the passes add 4, 6, 8 and 10 to $n,
// which ends at 29 with $a at 6. In "with_in_loop_sees_block_and_parameter" $n is 3 and the passes
// add 1, 7, 13 and 19, giving 40. In "parameters_written" $a becomes 3, then $b becomes 6 from the
// new $a, giving 306.
const Program programs[] = {
    {"fib",
     "@fun_def @fib($n) { if ($n < 2) { $n } else { @fib($n - 1) + @fib($n - 2) } }\n"
     "@fun_def @main() { @fib(15) }",
     "610"},
    {"fib_early_return",
     "@fun_def @fib($n) { if ($n < 2) { return $n }\n return @fib($n - 1) + @fib($n - 2) }\n"
     "@fun_def @main() { @fib(15) }",
     "610"},
    {"local_sum",
     "@fun_def @main() { @local $s := 0, $k := 1\n loop { $s += $k  $k += 1 } until ($k > 100)\n"
     " $s }",
     "5050"},
    {"global_sum",
     "@fun_def @main() { $gs := 0  $gk := 1\n loop { $gs += $gk  $gk += 1 } until ($gk > 100)\n"
     " $gs }",
     "5050"},
    {"tab_build_and_sum",
     "@fun_def @main() { @local $t := [], $s := 0, $k := 0\n"
     " loop { $t[$k] := $k * 2  $k += 1 } until ($k >= 10)\n"
     " $k := 0\n loop { $s += $t[$k]  $k += 1 } until ($k >= 10)\n [$s, $t] }",
     "TAB[90, TAB[0, 2, 4, 6, 8, 10, 12, 14, 16, 18]]"},
    {"mixed_arithmetic",
     "@fun_def @f($x) { [$x + 1.5, $x * 2, $x / 2, $x % 3, -$x, !($x > 1), $x == 7.0, $x != 7] }\n"
     "@fun_def @main() { @f(7) }",
     ""},
    {"int_operands_in_place",
     "@fun_def @f($a, $b, $c) { [$a % $b, $a / $b, $a < $c, $a >= 7, 7 == $a, $b - $a, $a * $a] }\n"
     "@fun_def @main() { @f(7, 0, 2.5) }",
     ""},
    {"int_wraps", "@fun_def @main() { @local $x := 2000000000\n $x * $x * $x * $x }", ""},
    {"short_circuit", "@fun_def @main() { [(1 < 2) || @nothing(), (1 > 2) && @nothing(), 0 || 1] }",
     ""},
    {"counted_loop", "@fun_def @main() { @local $k := 0\n loop { $k += 2 } during [4 #]\n $k }",
     "8"},
    {"return_from_loop_on_parameter",
     "@fun_def @f($n) { loop { if ($n >= 6) { return $n * 10 }\n $n += 1 } until ($n > 100)\n"
     " $n + 1000 }\n@fun_def @main() { @f(0) }",
     "60"},
    {"return_from_loop",
     "@fun_def @f($n) { @local $k := 0\n loop { if ($k >= $n) { return $k * 10 }\n $k += 1 }"
     " until ($k > 100)\n $k + 1000 }\n@fun_def @main() { @f(6) }",
     "60"},
    // A local block and a with-expression are functions of their own; the enclosing
    // function's parameters must still be seen inside them.
    {"parameter_in_local_block",
     "@fun_def @f($n) { @local $k := 1\n $k + $n }\n@fun_def @main() { @f(6) }", "7"},
    {"parameter_in_with",
     "@fun_def @f($n) { with $b := $n + 1 in $b * $n }\n@fun_def @main() { @f(6) }", "42"},
    {"local_shadows_parameter",
     "@fun_def @f($n) { @local $n := 3\n $n }\n@fun_def @main() { @f(6) }", "3"},
    {"return_from_local_block_in_loop",
     "@fun_def @f() { @local $k := 0\n loop { if ($k >= 6) { return $k * 10 }\n $k += 1 }"
     " until ($k > 100)\n $k + 1000 }\n@fun_def @main() { @f() }",
     "60"},
    {"blocks_nested_write_outward",
     "@fun_def @f($n) { @local $a := $n + 1\n loop { @local $b := $a * 2\n $n := $n + $b  $a += 1 }"
     " until ($a > 5)\n [$n, $a] }\n@fun_def @main() { @f(1) }",
     "TAB[29, 6]"},
    {"with_in_loop_sees_block_and_parameter",
     "@fun_def @f($n) { @local $s := 0, $k := 0\n"
     " loop { $s := $s + (with $x := $k * $n and $y := $x + 1 in $x + $y)  $k += 1 }"
     " until ($k >= 4)\n $s }\n@fun_def @main() { @f(3) }",
     "40"},
    {"switch_forms",
     "@fun_def @f($k) { switch ($k) { case 0: \"zero\" case 1: \"one\" case 2.0: \"two\" } }\n"
     "@fun_def @g($k) { switch { case $k < 1: \"small\" case $k < 3: \"middle\" } }\n"
     "@fun_def @h($k) { switch ($k) { case @is_int: \"int\" case 1.5: \"float\" } }\n"
     "@fun_def @main() { @local $r := []\n"
     " forall $k in [0, 1, 2, 1.5, 7] { $r := $r.concat([@f($k), @g($k), @h($k)]) }\n $r }",
     "TAB[\"zero\", \"small\", \"int\", \"one\", \"middle\", \"int\", \"two\", \"middle\", "
     "\"int\", <undef>, \"middle\", \"float\", <undef>, <undef>, \"int\"]"},
    {"return_from_switch_and_with",
     "@fun_def @f($k) { loop { switch ($k) { case 3: return with $z := $k in $z * 100 }\n"
     " $k += 1 } until ($k > 9)\n -1 }\n@fun_def @main() { @f(0) }",
     "300"},
    {"parameters_written",
     "@fun_def @f($a, $b) { $a := $a + $b  $b := $a * 2\n $a * 100 + $b }\n"
     "@fun_def @main() { @f(1, 2) }",
     "306"},
    {"defaults_and_partial",
     "@fun_def @f($a, $b = 10) { $a + $b }\n@fun_def @g($a, $b) { $a - $b }\n"
     "@fun_def @main() { [@f(1), @f(1, 2), @g(5)(3)] }",
     ""},
    {"nested_scopes",
     "@fun_def @main() { @local $a := 1\n $a := $a + 1\n $a * (with $b := 2 in $b * $a) }", "8"},
    {"switch",
     "@fun_def @main() { @local $k := 1\n"
     " switch ($k) { case 0: \"zero\" case 1: \"one\" } }",
     ""},
    {"lambda", "@fun_def @main() { @local $g := \\$x.($x + 1)\n $g(41) }", "42"},
    {"too_many_arguments", "@fun_def @f($x) { $x }\n@fun_def @main() { @f(1, 2, 3) }", ""},
    {"bad_operands",
     "@fun_def @f($a, $b, $c) { [$a - $b, $b / $c, $b % $c, [1, 2] + $b, $nothing_here + 1] }\n"
     "@fun_def @main() { @f(\"a\", 1, 0) }",
     ""},
    {"bad_tab_writes",
     "@fun_def @main() { @local $t := [1, 2], $u := 3\n $t[-1] := 3\n $u[0] := 1\n"
     " $t[1.5] := 9\n $t }",
     ""},
    {"bad_loop_count", "@fun_def @main() { loop { 1 } during [\"x\" #] }", ""},
    {"unread_global", "@fun_def @main() { $never_assigned_anywhere + 1 }", ""},
    // Every write of a global is dated into its history, also on the lowered road.
    {"global_history_and_dates",
     "@global 4:$gh\n"
     "@fun_def @main() { $gh := 1\n loop { $gh := $gh * 3 + 1 } until ($gh > 40)\n"
     " [$gh, @tab_history($gh), @tab_history_date($gh), @tab_history_rdate($gh),"
     " @date($gh), @history_length($gh)] }",
     ""},
    {"global_read_before_any_write", "@global $gn\n@fun_def @main() { [$gn + 1, $gn] }", ""},
    {"calls_in_arguments_and_a_failing_builtin",
     "@fun_def @g($a, $b) { $a * 10 + $b }\n@fun_def @h($x) { @abs($x) + 1 }\n"
     "@fun_def @main() { [@g(@g(1, 2), @g(3, @h(-4))), @h(\"x\"), @g(@h(\"y\"), 1)] }",
     ""},
    {"tail_and_early_returns",
     "@fun_def @f($n) { if ($n > 3) { return $n * 2 }\n if ($n > 1) { return -1 }\n return $n - 7 "
     "}\n"
     "@fun_def @main() { [@f(5), @f(2), @f(0)] }",
     "TAB[10, -1, -7]"},
    {"early_exits_in_blocks_loops_and_sequences",
     "@fun_def @f($n) { @local $k := $n\n if ($k > 8) { return $k }\n $k := $k * 2\n"
     " if ($k > 8) { return -$k }\n if ($k < 0) { return 0 }\n $k - 100 }\n"
     "@fun_def @g($n) { loop { if ($n > 4) { return $n }\n $n += 1\n if (false) { return 0 } }"
     " until ($n > 100)\n -1 }\n"
     "@fun_def @h($n) { if ($n > 0) { @local $z := 3\n return $n * $z }\n 5 }\n"
     "@fun_def @main() { [@f(9), @f(5), @f(2), @g(0), @h(1), @h(0)] }",
     "TAB[9, -10, -96, 5, 3, 5]"},
    {"deep_recursion",
     "@fun_def @down($n) { if ($n <= 0) { 0 } else { 1 + @down($n - 1) } }\n"
     "@fun_def @main() { @down(1500) }",
     ""},
};

// Both evaluators load the program, give the same value (the expected one when given)
// and leave the same reports.
void expect_same_as_tree(const Program& p, Outcome (*runner)(const std::string&, bool)) {
    // The runner is a parameter so that application and bare evaluation share these checks. The
    // tree's outcome is the reference for the lowered one.
    const Outcome tree = runner(p.text, false);
    const Outcome lowered = runner(p.text, true);
    // A fatal assertion returns from this helper only, which is why it must be a void function.
    // The first report is printed because it usually tells why a program did not load.
    ASSERT_TRUE(tree.loaded) << p.text << "\n" << (tree.reports.empty() ? "" : tree.reports[0]);
    ASSERT_TRUE(lowered.loaded) << p.text;
    // The expected text is compared with the tree's value alone. The lowered value is tied to it
    // by the equality that follows.
    if (*p.value) {
        EXPECT_EQ(tree.value, p.value);
    }
    EXPECT_EQ(lowered.value, tree.value);
    // Failing programs are covered here too: the same messages must come in the same order and
    // with the same kinds.
    EXPECT_EQ(lowered.reports, tree.reports);
}

// Parameterised by one program, so that a failure names the program and the others still run.
class LoweredAgainstTree : public ::testing::TestWithParam<Program> {};

TEST_P(LoweredAgainstTree, SameValueAndReports) {
    expect_same_as_tree(GetParam(), run);
}

// The generator replaces the default numeric suffix by the program's own name.
INSTANTIATE_TEST_SUITE_P(Table, LoweredAgainstTree, ::testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

// An action's expression is evaluated outside any application: the body of @main is
// evaluated here as such, and its loops lower themselves.
Outcome run_outside(const std::string& text, bool lowered) {
    return load_and_evaluate(text, lowered, [](const FunctionDefinition& f, std::ostream& os) {
        // Null for a function that has no user-written definition, in which case nothing is
        // printed.
        const UserFunction* main = f.user_defined();
        // The body is evaluated directly instead of being applied, so no call surrounds it and a
        // return has nothing to leave.
        if (main && main->body) main->body->eval()->show(os);
    });
}

// These programs keep their counters in globals, and their @main has no parameters, as there is no
// call to supply any. In "early_exit_without_a_function" $tg goes 1, 11, 12, 22, 23, 33: the
// return of 9 is passed over twice, and the loop stops once $tg exceeds 30. In
// "loop_with_block_and_call" the squares 0, 1, 4 and 9 add up to 14.
const Program outside_programs[] = {
    {"global_loop",
     "@fun_def @main() { $ta := 0  $tb := 1\n loop { $ta := $ta + $tb  $tb += 1 } until ($tb > "
     "10)\n"
     " $ta }",
     "55"},
    {"counted_loop_on_unset_global",
     "@fun_def @main() { loop { $tu := $tu + 1 } during [3 #]\n $tu }", ""},
    {"loop_with_block_and_call",
     "@fun_def @sq($x) { $x * $x }\n"
     "@fun_def @main() { $tk := 0  $ts := 0\n"
     " loop { @local $y := @sq($tk)\n $ts := $ts + $y  $tk += 1 } until ($tk >= 4)\n $ts }",
     "14"},
    {"bad_loop_count", "@fun_def @main() { loop { 1 } during [\"x\" #] }", ""},
    // With no application around, a return is only the value of its conditional.
    {"early_exit_without_a_function",
     "@fun_def @main() { $tg := 0\n loop { $tg += 1\n if ($tg > 2) { return 9 }\n $tg += 10 }"
     " until ($tg > 30)\n $tg }",
     "33"},
};

// A suite of its own, so that a name such as "bad_loop_count" can appear in both tables.
class OutsideAgainstTree : public ::testing::TestWithParam<Program> {};

TEST_P(OutsideAgainstTree, SameValueAndReports) {
    // The same comparison as for applied programs, with the runner that bypasses the application.
    expect_same_as_tree(GetParam(), run_outside);
}

INSTANTIATE_TEST_SUITE_P(Table, OutsideAgainstTree, ::testing::ValuesIn(outside_programs),
                         [](const auto& info) { return std::string(info.param.name); });

// The hot kinds run in the lowered form, not through the tree's own evaluation.
TEST(LoweredCode, LowersTheHotKindsOfABody) {
    // Set explicitly, because the test program can also be run with lowering switched off as a
    // whole.
    lowering::EnabledScope mode(true);
    corvala_core core;
    ParseDriver driver;
    driver.core = &core;
    // Keeps console messages of the load out of the test's output.
    host_console::Capture capture;
    // The first function uses a conditional, returns, arithmetic and recursive calls, the second a
    // local block, a loop and compound assignments.
    auto score = driver.parse_string(
        "@fun_def @fib($n) { if ($n < 2) { return $n }\n return @fib($n - 1) + @fib($n - 2) }\n"
        "@fun_def @sum($n) { @local $s := 0, $k := 1\n"
        " loop { $s += $k  $k += 1 } until ($k > $n)\n $s }");
    ASSERT_NE(score, nullptr);
    // Gives null both for an unknown name and for a function not written by the user, so one
    // assertion after the call covers the two cases.
    const auto user = [&](const char* name) {
        const FunctionDefinition* f = core.global_environment()->get_function(name);
        return f ? f->user_defined() : nullptr;
    };
    const UserFunction* fib = user("@fib");
    ASSERT_NE(fib, nullptr);
    // The code is built here by hand from the body and its function, so that its step counts can
    // be read without running it.
    const lowering::LoweredCode fib_code(fib->body.get(), fib);
    // A loose lower bound, so the exact number of steps may change. It rules out a body turned
    // into almost nothing, for which a count of zero tree steps would prove little.
    EXPECT_GT(fib_code.native_steps(), 10u);
    // One step handed back to the tree is enough to fail, even though the value computed would
    // still be right.
    EXPECT_EQ(fib_code.tree_steps(), 0u);
    // A local block runs in place, reading the function's parameter in its frame.
    const UserFunction* sum = user("@sum");
    ASSERT_NE(sum, nullptr);
    const lowering::LoweredCode sum_code(sum->body.get(), sum);
    EXPECT_GT(sum_code.native_steps(), 10u);
    EXPECT_EQ(sum_code.tree_steps(), 0u);
}

} // namespace
