// A strategy follows the variables of its attributes: changing one while a group, a loop and
// a curve run re-plans each of them from then on.
#include "RoadTestSupport.h"
#include "RunTime/Execution/exec.h"
#include "RunTime/Time/SyncScope.h"
#include "Support/Reports.h"

#include <sstream>

#include <string>
#include <vector>

namespace {

struct VariableCase {
    const char* kind;
    // Run on the first event before the three actions.
    const char* before;
    // The synchronisation attributes the three actions share.
    const char* attributes;
    // Run 1.5 beats (seconds) into the event, between the actions' first and second steps.
    const char* change;
    std::vector<std::string> expected;
};

// Beside the musician at 60 BPM, a group prints at beats 1, 2 and 3, a loop at 0, 1, 2 and
// 3, and a curve prints $x at beats 0, 1, 2 and 3 (its value there).
std::string score(const VariableCase& c) {
    return std::string("@proc_def ::Slow() @tempo 30 {\n"
                       "    60 print slow_end\n"
                       "}\n"
                       "@proc_def ::Fast() @tempo 120 {\n"
                       "    60 print fast_end\n"
                       "}\n"
                       "BPM 60\n"
                       "NOTE 60 20.0 e1\n") +
           c.before + "    group g " + c.attributes +
           " {\n"
           "        1 print g1\n"
           "        1 print g2\n"
           "        1 print g3\n"
           "    }\n"
           "    loop l 1 " +
           c.attributes +
           " { print l\n    } during [4 #]\n"
           "    curve c " +
           c.attributes + " @grain 1 @action := { print c $x\n } { $x { {0} 3 {3} } }\n" +
           "    1.5 " + c.change + "\n";
}

void PrintTo(const VariableCase& c, std::ostream* os) {
    *os << c.kind;
}

class StrategyVariables : public ::testing::TestWithParam<VariableCase> {};

TEST_P(StrategyVariables, ReplanTheActionsThatRun) {
    const VariableCase& c = GetParam();
    road::Performance p;
    ASSERT_TRUE(p.load(score(c))) << score(c);
    ASSERT_TRUE(p.play_first_event_for(8.0));
    EXPECT_EQ(p.sent, c.expected);
    EXPECT_TRUE(reports::errors(p.capture).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrategyVariables,
    ::testing::Values(
        // A tight scope half a beat ahead: what was due by beat 2 runs at once.
        VariableCase{"latency",
                     "    $v := 0\n",
                     "@tight @latency $v",
                     "$v := 1/2",
                     {"print@0 l", "print@0 c 0.0", "print@1 g1", "print@1 l", "print@1 c 1.0",
                      "print@1.5 g2", "print@1.5 l", "print@1.5 c 2.0", "print@2.5 g3",
                      "print@2.5 l", "print@2.5 c 3"}},
        // Half the reference's tempo from 1.5 s on.
        VariableCase{"tempo bound",
                     "    $v := 6000\n",
                     "@latency 0 @tempo_max $v",
                     "$v := 30",
                     {"print@0 l", "print@0 c 0.0", "print@1 g1", "print@1 l", "print@1 c 1.0",
                      "print@2.5 g2", "print@2.5 l", "print@2.5 c 2.0", "print@4.5 g3",
                      "print@4.5 l", "print@4.5 c 3"}},
        // Twice the tempo from 1.5 s on.
        VariableCase{"computed tempo",
                     "    $v := 60\n",
                     "@tempo $v",
                     "$v := 120",
                     {"print@0 l", "print@0 c 0.0", "print@1 g1", "print@1 l", "print@1 c 1.0",
                      "print@1.75 g2", "print@1.75 l", "print@1.75 c 2.0", "print@2.25 g3",
                      "print@2.25 l", "print@2.25 c 3"}},
        VariableCase{"settings map",
                     "    $v := MAP{ (\"tempo\", 60) }\n",
                     "@temporalscope $v",
                     "$v := MAP{ (\"tempo\", 120) }",
                     {"print@0 l", "print@0 c 0.0", "print@1 g1", "print@1 l", "print@1 c 1.0",
                      "print@1.75 g2", "print@1.75 l", "print@1.75 c 2.0", "print@2.25 g3",
                      "print@2.25 l", "print@2.25 c 3"}},
        // At 1.5 s the scope stands at 0.75 beat, its reference's tempo becomes 120 BPM.
        VariableCase{"followed instance",
                     "    let $slow := ::Slow()\n    let $fast := ::Fast()\n    $v := $slow\n",
                     "@sync $v @latency 0",
                     "$v := $fast",
                     {"print@0 l", "print@0 c 0.0", "print@1.625 g1", "print@1.625 l",
                      "print@1.625 c 1.0", "print@2.125 g2", "print@2.125 l", "print@2.125 c 2.0",
                      "print@2.625 g3", "print@2.625 l", "print@2.625 c 3"}},
        // One beat behind its reference from 1.5 s on, the scope catches up by the first
        // target, which is further away from 2 s on.
        VariableCase{"static targets",
                     "    $v := 0\n    $targets := [3]\n",
                     "@latency $v @linear_catch_up @target ($targets)",
                     "$v := 1\n    1/2 $targets := [6]",
                     {"print@0 l", "print@0 c 0.0", "print@1 g1", "print@1 l", "print@1 c 1.0",
                      "print@1.8 g2", "print@1.8 l", "print@1.8 c 2.0", "print@2.5641 g3",
                      "print@2.5641 l", "print@2.5641 c 3"}}),
    [](const ::testing::TestParamInfo<VariableCase>& info) {
        std::string name = info.param.kind;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

} // namespace

namespace {

struct ReportCase {
    const char* attributes;
    const char* report;
};

// The reports come at the first prediction, from the score's values as written; the
// group still runs, following the musician.
class StrategyReports : public ::testing::TestWithParam<ReportCase> {};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.attributes;
}

TEST_P(StrategyReports, NameWhatIsWrong) {
    const ReportCase& c = GetParam();
    road::Performance p;
    ASSERT_TRUE(p.load(std::string("BPM 60\n"
                                   "NOTE 60 4.0 e1\n"
                                   "    group g ") +
                       c.attributes +
                       " {\n        1 print g1\n    }\n"
                       "NOTE 62 4.0 e2\n"));
    ASSERT_TRUE(p.command("start", {road::text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    p.advance_to(2.0);
    EXPECT_EQ(p.sent, std::vector<std::string>{"print@1 g1"});
    EXPECT_TRUE(p.reported(c.report)) << c.report;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrategyReports,
    ::testing::Values(
        ReportCase{"@latency 0 @target (3)", "Static target specification is not a tab"},
        ReportCase{"@latency 0 @target ([\"nowhere\"])",
                   "Bad static target evaluation: label 'nowhere' is unknown"},
        ReportCase{"@latency 0 @target ([[1]])",
                   "Bad static target evaluation (expect a label or a position, got a "},
        ReportCase{"@latency 0 @tempo_min \"fast\"", "min tempo specification is not a number"},
        ReportCase{"@latency 0 @tempo_max \"slow\"", "max tempo specification is not a number"},
        ReportCase{"@temporalscope 1", "Could not get a temporalScope from a Int"},
        ReportCase{"@temporalscope MAP{ (\"catch_up_type\", 1) }",
                   "Catch-up type specification must be a string"}));

// The listings of what a group follows, from the scope its instance runs in.
TEST(StrategyListings, NameTheComputedStrategies) {
    road::Performance p;
    ASSERT_TRUE(p.load("@proc_def ::Fast() @tempo 120 {\n"
                       "    60 print fast_end\n"
                       "}\n"
                       "BPM 60\n"
                       "NOTE 60 8.0 e1\n"
                       "    let $fast := ::Fast()\n"
                       "    group named @sync $fast @latency 0 {\n        4 print named\n    }\n"
                       "    group mapped @temporalscope MAP{ (\"tempo\", 90) } {\n"
                       "        4 print mapped\n    }\n"));
    ASSERT_TRUE(p.command("start", {road::text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    std::string named, mapped;
    for (const SharedPtr<CorvTimer>& exe : p.genv()->live_instances()) {
        const SyncScope* scope = as_sync_scope(exe->scope);
        if (!scope || !scope->strategy()) continue;
        std::ostringstream os;
        if (exe->label().find("named") != std::string::npos) {
            scope->strategy()->show(os);
            named = os.str();
        } else if (exe->label().find("mapped") != std::string::npos && scope->computed_strategy) {
            scope->computed_strategy->show(os);
            mapped = os.str();
        }
    }
    EXPECT_NE(named.find("REF: Synchro(from exe or tempovar): \n"), std::string::npos) << named;
    EXPECT_EQ(mapped.rfind("Synchro(computed from map): \n    SynchroStrategy 0 ", 0), 0u)
        << mapped;
    EXPECT_NE(mapped.find("    ideal tempo: <no ideal tempo>\n"), std::string::npos) << mapped;
    p.advance_to(3.0);
    EXPECT_EQ(p.sent, (std::vector<std::string>{"print@2 named", "print@2.6667 mapped"}));
}

} // namespace
