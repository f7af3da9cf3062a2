// Each kind of action, written in a score, loaded and fired from its event: what the object
// sends, when, and what it reports.
#include "RoadTestSupport.h"
#include "RunTime/Execution/exec.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using road::Performance;
using road::text;

// One row of a table: the score text to fire and what must come of it.
struct FiringCase {
    const char* what;
    // The actions of the first event, one per line.
    const char* actions;
    std::vector<std::string> sent;
    // Console texts expected, in any order; none when empty.
    std::vector<std::string> reports = {};
};

// A note at beat 0 holding the case's actions, and a second one a beat later.
std::string score_of(const FiringCase& c) {
    return std::string("BPM 60\nNOTE 60 1.0 e1\n") + c.actions + "\nNOTE 62 1.0 e2\n";
}

// The event is fired by command and the clock is then moved by hand. A failed ASSERT here returns
// from this helper only, and the caller goes on with its own checks.
void run_first_event(Performance& p) {
    ASSERT_TRUE(p.command("start", {text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    // A quarter is exact in binary, so the sum reaches 4.0 without rounding, in sixteen steps.
    // Small steps let the delays and the 0.5 grains of the tables fall on their own dates.
    for (double t = 0.25; t <= 4.0; t += 0.25)
        p.advance_to(t);
}

void check(const FiringCase& c) {
    // Names the row in each failure message, since all rows share the same lines of code.
    SCOPED_TRACE(c.what);
    // Each row gets an instance of its own, so variables, errors and sent messages cannot carry
    // over from the row before.
    Performance p;
    ASSERT_TRUE(p.load(score_of(c)));
    run_first_event(p);
    // The whole list is compared, so an extra message or a changed order fails as much as a
    // missing one.
    EXPECT_EQ(p.sent, c.sent);
    for (const std::string& r : c.reports)
        EXPECT_TRUE(p.reported(r)) << r;
    // A row that lists no report also claims that there was no error. A row that lists some checks
    // only that those texts appear, not how many errors were counted.
    if (c.reports.empty()) {
        EXPECT_EQ(p.core->error_counter.load(), 0);
    }
}

} // namespace

TEST(ScoreFiringTest, CompoundActionsStartTheirBodies) {
    // A delay counts from the action before it, so two assignments each written with 0.5 fall at
    // 0.5 and 1. Sampled values are interpolated: from 0 to 2 over one beat with a grain of 0.5
    // gives 0, 1 and 2, and the map from 0 to 4 gives 0, 2 and 4. Bounds are cut toward zero, so
    // -2.7 counts as -2 and yields 0 and -1.
    const FiringCase cases[] = {
        {"a group fires its children at their delays",
         "group g { out a\n 0.5 out b }",
         {"out@0 a", "out@0.5 b"}},
        {"a loop repeats its body every period until its count",
         "loop l 0.5 { out tick } during [3 #]",
         {"out@0 tick", "out@0.5 tick", "out@1 tick"}},
        {"a forall over a tab binds each element in turn",
         "forall $i in [1, 2, 3] { out $i }\nout after",
         {"out@0 1", "out@0 2", "out@0 3", "out@0 after"}},
        {"a forall over a map binds key and value",
         "forall $k, $v in map { (\"a\", 1), (\"b\", 2) } { out $k $v }",
         {"out@0 a 1", "out@0 b 2"}},
        {"a forall over a positive count counts from 0",
         "forall $i in 3 { out $i }",
         {"out@0 0", "out@0 1", "out@0 2"}},
        {"a forall over a negative count counts down from 0",
         "forall $i in -3 { out $i }",
         {"out@0 0", "out@0 -1", "out@0 -2"}},
        {"a forall over a float truncates toward zero",
         "forall $i in 2.7 { out $i }\nforall $i in -2.7 { out m $i }",
         {"out@0 0", "out@0 1", "out@0 m 0", "out@0 m -1"}},
        {"a forall over nothing fires nothing",
         "forall $i in 0 { out $i }\nforall $i in [] { out $i }\nout done",
         {"out@0 done"}},
        {"each body of a forall waits its own delays",
         "forall $i in [1, 2] { 0.5 out $i }",
         {"out@0.5 1", "out@0.5 2"}},
        {"a body that changes the set does not change the iteration",
         "$t := [1, 2]\nforall $i in $t { $t := [7]\n out $i }",
         {"out@0 1", "out@0 2"}},
        {"a forall with one variable refuses a map",
         "forall $k in map { (\"a\", 1) } { out $k }\nout after",
         {"out@0 after"},
         {"Bad argument in iteration 'for $k in ...' : iteration set 'Map' requires two vars"}},
        {"a forall with two variables refuses a tab",
         "forall $k, $v in [1] { out $k }",
         {},
         {"Bad iteration 'for $k, $v in ...' : iteration set 'Tab' requires only one var"}},
        {"a forall refuses a set of another kind",
         "forall $k in \"x\" { out $k }",
         {},
         {"Bad argument in iteration 'for $k in ...' : iteration set is 'String'"}},
        {"a false guard starts no body",
         "forall $i in [1] @guard false { out $i }\nout after",
         {"out@0 after"}},
        {"an if fires the branch its condition chooses",
         "if (1 < 2) { out yes } else { out no }\nif (false) { out never } ==> out next",
         {"out@0 yes", "out@0 next"}},
        {"a switch fires the first matching case",
         "switch (2) {\n case 1: out one\n case 2: out two\n case 2: out again\n}",
         {"out@0 two"}},
        {"a switch without a matching case goes on with its continuation",
         "switch (5) {\n case 1: out one\n} ==> out after\nout more",
         {"out@0 after", "out@0 more"}},
        {"a switch whose case value is a function applies it to the selector",
         "switch (4) {\n case @is_int: out int\n}",
         {"out@0 int"}},
        {"a reaction fires its body at each change it waits for",
         "$w := 0\nwhenever ($w > 0) { out seen $w }\n0.5 $w := 1\n0.5 $w := 2",
         {"out@0.5 seen 1", "out@1 seen 2"}},
        {"a sampled curve assigns and fires its action at each grain",
         "curve c @grain 0.5, @action := { out z $z } { $z { {0} 1 {2} } }",
         {"out@0 z 0.0", "out@0.5 z 1.0", "out@1 z 2"}},
        {"a data curve follows the map it is given",
         "$n := nim { 0 0, 1 4 }\ncurve dc @grain 0.5, @action := { out $y } { $y : $n }",
         {"out@0 0.0", "out@0.5 2.0", "out@1 4.0"}},
        {"a data curve whose map is not one reports and runs nothing",
         "curve dc @grain 0.5, @action := { out $y } { $y : 3 }\nout after",
         {"out@0 after"},
         {"Curve: bad argument: expect a NIM got a Int"}},
    };
    for (const FiringCase& c : cases)
        check(c);
}

TEST(ScoreFiringTest, AtomicActionsActAndGoOn) {
    // The rows with "==>" check that the continuation still fires, even after a message that was
    // refused. In the abort row, "b" is due at 1 and the abort comes at 0.5, so only "a" leaves.
    // The label row reads 1.0 because the first note lasts one beat.
    const FiringCase cases[] = {
        {"a message with two parts sends two messages", "out 1 2, 3", {"out@0 1 2", "out@0 3"}},
        {"a message's continuation fires after it", "out a ==> out b", {"out@0 a", "out@0 b"}},
        {"a message to a constant number is refused when it fires, and goes on",
         "@command(3) a ==> out after",
         {"out@0 after"},
         {"Bad message header: string expected, got a Int"}},
        {"a computed receiver names the receiver", "$r := \"dest\"\n@command($r) 7", {"dest@0 7"}},
        {"an assignment stores and wakes what waits on it", "$x := 4\nout $x", {"out@0 4"}},
        {"an assignment's continuation fires", "$x := 1 ==> out assigned", {"out@0 assigned"}},
        {"an expression action's written continuation fires",
         "_ := @abs(-1) ==> out evaluated",
         {"out@0 evaluated"}},
        {"a holding assertion reports nothing and goes on",
         "@assert 1 < 2 ==> out asserted",
         {"out@0 asserted"}},
        {"a failing assertion reports with its location",
         "@assert 2 < 1",
         {},
         {"ASSERTION FAILED on expression: ", "assertion failed"}},
        {"a tab element is written in place", "$t := [0, 0]\n$t[1] := 5\nout $t", {"out@0 0 5"}},
        {"an abort ends a running group", "group g { out a\n 1 out b }\n0.5 abort g", {"out@0 a"}},
        {"a process call starts the process body", "::P(3)", {"proc@0 3"}},
        {"a process call's continuation fires when the process ends",
         "::P(1) ==> out ended",
         {"proc@0 1", "out@0 ended"}},
        {"a variable never set but named like a label reads the label's beat",
         "out $e2",
         {"out@0 1.0"}},
    };
    for (FiringCase c : cases) {
        SCOPED_TRACE(c.what);
        Performance p;
        // The process definition is put before each score, whether the row uses it or not, so that
        // a call to ::P finds its body. The body sends its argument to "proc", which tells its
        // messages from those of the row itself.
        ASSERT_TRUE(p.load("@proc_def ::P($n) { proc $n }\n" + score_of(c)));
        run_first_event(p);
        EXPECT_EQ(p.sent, c.sent);
        for (const std::string& r : c.reports)
            EXPECT_TRUE(p.reported(r)) << r;
        if (c.reports.empty()) {
            EXPECT_EQ(p.core->error_counter.load(), 0);
        }
    }
}

TEST(ScoreFiringTest, TheScriptRunsOnceWhenTheScoreLoads) {
    Performance p;
    ASSERT_TRUE(p.load("@script_def {\n $x := 5\n out scripted $x\n}\n"
                       "BPM 60\nNOTE 60 1.0 e1\n out $x\n $x := 6\n"));
    // What the load sent leaves with the scheduler's next turn.
    p.core->global_scheduler().run_immediate();
    // No event has been fired yet, so this message can only come from the script.
    EXPECT_EQ(p.sent, std::vector<std::string>{"out@0 scripted 5"});
    EXPECT_TRUE(p.core->there_is_script());
    // Drops the script's message, so that the list below holds only what the two runs send.
    p.sent.clear();
    // The script's assignment gives the variable its initial value: each start finds it.
    for (int run = 0; run < 2; ++run) {
        run_first_event(p);
        ASSERT_TRUE(p.command("stop"));
    }
    EXPECT_EQ(p.sent, (std::vector<std::string>{"out@0 5", "out@0 5"}));
    // The second score is loaded into the same instance, so this also checks that the former
    // script is forgotten.
    ASSERT_TRUE(p.load("BPM 60\nNOTE 60 1.0 e1\n out plain\n"));
    p.core->global_scheduler().run_immediate();
    EXPECT_TRUE(p.sent.empty()) << "a score without script runs none";
    EXPECT_FALSE(p.core->there_is_script());
}

TEST(ScoreFiringTest, ARefusedMessageIsListedWithItsDateAndAllItsArguments) {
    Performance p;
    ASSERT_TRUE(p.load("BPM 60\nNOTE 60 1.0 e1\n 1.5 forall $i in 513 { out $i \"s\" 2.5 }\n"
                       "NOTE 62 1.0 e2\n"));
    // Raised before the event is fired, so that it is in force when the messages are sent.
    p.core->corvala_verbosity(1);
    run_first_event(p);
    // The forall makes 513 messages in one instant, with $i from 0 to 512. The first 512 leave and
    // the last, the one holding 512, is listed with its date of 1.5.
    EXPECT_EQ(p.sent.size(), 512u);
    EXPECT_TRUE(p.reported("unsent message: [1.5] msg:\tout 512 \"s\" 2.5"))
        << "one line, quoted text";
}

// A score that keeps creating instances is stopped once 15000 are alive at once, with one
// report; the object then refuses every later creation, each time stopping again.
TEST(ScoreFiringTest, ARunawayScoreIsStoppedAtTheHardLimit) {
    // Each group waits 10 beats for its child, longer than the 4 that are played, so none ends by
    // itself and the live count can only grow. The first score creates its groups from one forall,
    // the second from a loop whose period is 0, so that time stands still between its turns.
    const char* const runaways[] = {
        "forall $i in 9000 { group g { 10 out x } }",
        "loop l 0 { group g { 10 out x } }",
    };
    for (const char* runaway : runaways) {
        SCOPED_TRACE(runaway);
        Performance p;
        ASSERT_TRUE(p.load(std::string("BPM 60\nNOTE 60 1.0 e1\n") + runaway +
                           "\nNOTE 62 1.0 e2\n print e2\n"));
        run_first_event(p);
        // Counts the console texts that contain the part. A text counts once, however often the
        // part occurs in it.
        auto count = [&p](const std::string& part) {
            std::size_t n = 0;
            for (const std::string& t : p.capture.texts())
                n += t.find(part) != std::string::npos;
            return n;
        };
        // Both fatal texts begin alike, so the searched parts run on past the colon to tell them
        // apart.
        EXPECT_EQ(count("Fatal Error: too much (15000) active groups: give up"), 1u);
        EXPECT_EQ(count("Fatal Error: too much (15000) active groups: stopping current program"),
                  1u);
        // The warnings start at 5000 and come every 1500: 5000, 6500, 8000, 9500, 11000, 12500 and
        // 14000 make seven.
        EXPECT_EQ(count("simultaneously active groups"), 7u) << "5000, 6500, ... 14000";
        EXPECT_TRUE(p.core->is_stopped());
        EXPECT_EQ(p.live(), 0u);
        EXPECT_TRUE(p.sent.empty());
        // The threshold has moved one step past the last warning, 14000 + 1500, which lies beyond
        // the hard limit of 15000.
        EXPECT_EQ(p.genv()->overflow_guard.alert_threshold, 15500u);
        // A new start is refused at its first creation, and stopped again.
        p.capture.clear();
        ASSERT_TRUE(p.command("start", {text("")}));
        ASSERT_TRUE(p.command("nextevent"));
        EXPECT_EQ(count("stopping current program"), 1u);
        EXPECT_TRUE(p.core->is_stopped());
    }
}

TEST(ScoreFiringTest, AnAbortNamingACpuDomainInterruptsIt) {
    Performance p;
    ASSERT_TRUE(p.load("@cpu_def heavy {\n @fun_def @f($x) { $x + 1 }\n}\n"
                       "BPM 60\nNOTE 60 1.0 e1\n group g { 2 out a }\n abort cpu::heavy\n"
                       "NOTE 62 1.0 e2\n"));
    // The score declares the domain as "heavy", but it is looked up, as it is aborted, under the
    // name with the "cpu::" prefix.
    const short heavy = p.genv()->cpu_domain_index(UniqueIdentifier("cpu::heavy"));
    ASSERT_GT(heavy, 0);
    EXPECT_TRUE(p.genv()->only_zombie_in_active_set()) << "nothing runs yet";
    ASSERT_TRUE(p.command("start", {text("")}));
    // The clock is not moved after the event, so the group's child, two beats away, is still
    // pending during the checks that follow.
    ASSERT_TRUE(p.command("nextevent"));
    EXPECT_TRUE(p.genv()->cpu_interrupted(heavy));
    EXPECT_EQ(p.core->error_counter.load(), 0) << "a domain is a name the abort knows";
    // The group waits for its child: it runs, and so nothing is only waiting to go.
    EXPECT_FALSE(p.genv()->only_zombie_in_active_set());
    EXPECT_FALSE(p.genv()->only_zombie_waiting_destruction_in_active_set());
    // The stop ends the waiting group, which turns both answers about the active set from false to
    // true.
    ASSERT_TRUE(p.command("stop"));
    EXPECT_TRUE(p.genv()->only_zombie_in_active_set());
    EXPECT_TRUE(p.genv()->only_zombie_waiting_destruction_in_active_set());
    EXPECT_FALSE(p.genv()->cpu_interrupted(heavy)) << "a stop clears every interruption";
}

TEST(ScoreFiringTest, AResetLetsTheInstancesWaitingOnAVariableForgetIt) {
    Performance p;
    ASSERT_TRUE(p.load("BPM 60\nNOTE 60 1.0 e1\n $w := 0\n whenever ($w > 0) { out seen }\n"
                       "NOTE 62 1.0 e2\n"));
    ASSERT_TRUE(p.command("start", {text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    // These shared pointers keep the reaction alive through the reset and the clearing, so that it
    // can be examined and ended afterwards.
    std::vector<SharedPtr<CorvTimer>> live = p.genv()->live_instances();
    // The assignment is over at once and its value of 0 leaves the condition false, so the
    // reaction is the one instance still there, waiting on $w.
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(live.front()->waited_vars.size(), 1u);
    {
        // The environment is changed from the test's own thread, so its lock is held for the call,
        // and again for the termination below.
        ProtectEnv hold(p.genv());
        p.genv()->reset(false);
    }
    EXPECT_TRUE(live.front()->waited_vars.empty()) << "the reset told the reaction";
    // Clearing the environment resets it, then frees its records: the reaction, ending
    // after that, reaches none of them.
    p.genv()->clear();
    {
        ProtectEnv hold(p.genv());
        live.front()->terminate();
    }
    // The test's own references go first, so that the count of live instances is not held up by
    // them.
    live.clear();
    EXPECT_EQ(p.live(), 0u);
    EXPECT_TRUE(p.sent.empty());
}

namespace {

// A core that journals the names on its TRACE outlet.
struct TracingCore : corvala_core {
    using corvala_trace::send_action_trace;
    // An override hides the base's other functions of the same name, and the using-declaration
    // above keeps them visible. Only the name is recorded, so the outlet number and the dates play
    // no part in the test.
    void send_action_trace(int, const std::string& name, const std::string&, double, double,
                           const std::string&) override {
        traced.push_back(name);
    }
    std::vector<std::string> traced;
};

} // namespace

TEST(ScoreFiringTest, CurvesStayOffTheTraceWhileWhatSurroundsThemShows) {
    // The factory makes the performance build its instance as a TracingCore, which is what the
    // static_cast below relies on.
    Performance p(
        []() -> std::unique_ptr<corvala_core> { return std::make_unique<TracingCore>(); });
    ASSERT_TRUE(p.load("BPM 60\nNOTE 60 1.0 e1\n $n := nim { 0 0, 1 4 }\n"
                       " curve dc @grain 0.5, @action := { out $y } { $y : $n }\n"
                       " group g { out a }\nNOTE 62 1.0 e2\n"));
    auto& core = static_cast<TracingCore&>(*p.core);
    // The outlet gets its number before the trace is switched on. The number itself is not
    // checked.
    core.outlet_map["TRACE"] = 5;
    core.set_trace_outlet(true);
    run_first_event(p);
    const auto traced = [&core](const std::string& name) {
        // Names are compared whole, so "g" does not match a longer name that contains the letter.
        return std::count(core.traced.begin(), core.traced.end(), name);
    };
    // A curve fires at every sample: neither it nor its action would leave room on the
    // outlet for anything else.
    EXPECT_EQ(traced("dc"), 0);
    EXPECT_EQ(traced("g"), 1);
    // Shows that the curve did run: it sent its three samples, at 0, 0.5 and 1, so its absence
    // from the trace is not the absence of the curve.
    EXPECT_EQ(p.sent,
              (std::vector<std::string>{"out@0 0.0", "out@0 a", "out@0.5 2.0", "out@1 4.0"}));
}
