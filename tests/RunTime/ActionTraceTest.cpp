/*
 * Checks the lines a core reports on its TRACE outlet when actions fire. The core under test
 * overrides the final write and keeps each line as a string, so no real outlet is needed. One
 * suite fires hand-built actions a single time and compares whole lines, with name, parent and
 * times. The other test loads a score, steps it to the point of interest and compares only the
 * text of each assignment's trace.
 */
#include "ExecTestSupport.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "RoadTestSupport.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Messages.h"

#include <sstream>
#include <string>
#include <vector>

using namespace ex;

namespace {

// A core that journals what it would write on its TRACE outlet.
struct TracingCore : corvala_core {
    using corvala_trace::send_action_trace;
    // The text is put in brackets so that an empty text and a leading space both show, as in "5 m
    // Top_level 1.5 1.5 [ 7]".
    void send_action_trace(int outlet, const std::string& name, const std::string& parent,
                           double now, double rnow, const std::string& text) override {
        std::ostringstream os;
        os << outlet << ' ' << name << ' ' << parent << ' ' << now << ' ' << rnow << " [" << text
           << ']';
        traces.push_back(os.str());
    }
    std::vector<std::string> traces;
};

// The driven object of the firing tests, over a core that traces.
struct Traced : Driven {
    Traced() : Driven(std::make_unique<TracingCore>()) {}
    ~Traced() { finish(); }
    TracingCore& tracing() { return static_cast<TracingCore&>(*core); }
    void instant(Action& a) {
        Driven::instant([&a] {
            a.Fire(0.0, 0.0, RELATIVE);
            return 0UL;
        });
    }
    Message* message(const std::string& name, const std::string& receiver, long arg) {
        Message* m = Driven::message(receiver, {arg});
        m->name = name;
        return m;
    }
};

// Selects how the fired action is built; no_outlet builds the same message as top_message and
// differs only in the outlet switch.
enum class Shape { top_message, child_message, muted, in_curve, abort, no_outlet, two_lines };

struct TraceCase {
    const char* what;
    Shape shape;
    std::vector<std::string> expected;
};

class ActionTrace : public ::testing::TestWithParam<TraceCase> {};

} // namespace

TEST_P(ActionTrace, ReportsEachFiringOnTheTraceOutlet) {
    const TraceCase& c = GetParam();
    Traced t;
    t.core->outlet_map["TRACE"] = 5;
    t.core->set_trace_outlet(c.shape != Shape::no_outlet);
    ActionPtr fired;
    switch (c.shape) {
    case Shape::top_message:
    case Shape::no_outlet:
        fired.reset(t.message("m", "violin", 7));
        break;
    case Shape::two_lines: {
        // Two lines of arguments in one message, which give two traces, [ 1 2] and [ 3].
        auto* lines = new std::list<std::list<Expression*>*>{
            new std::list<Expression*>{new IntValue(1), new IntValue(2)},
            new std::list<Expression*>{new IntValue(3)}};
        fired.reset(Action::make_message(t.core.get(), pstring_value("violin"), lines, here()));
        fired->name = "m";
        break;
    }
    case Shape::child_message: {
        const std::string name = "g";
        // The group is traced first, with parent Top_level and an empty text, and then the
        // message, with parent g.
        ActionList body{t.message("m", "violin", 7)};
        fired.reset(new Gfwd(t.core.get(), &name, new CorvDuration(0.0, RELATIVE), nullptr, &body,
                             nullptr, nullptr, here()));
        break;
    }
    case Shape::muted:
        fired.reset(t.message("m", "violin", 7));
        fired->mute = true;
        break;
    case Shape::in_curve:
        fired.reset(t.message("m", "violin", 7));
        fired->no_trace = true;
        break;
    case Shape::abort:
        fired.reset(
            new KillAction(new IntValue(0), t.core.get(), "abort", nullptr, nullptr, here()));
        fired->name = "k";
        break;
    }
    // The host clock counts milliseconds and the trace seconds, so 1500 appears as 1.5 for both
    // now and rnow.
    host_runtime::advance_to(1500.0);
    t.instant(*fired);
    EXPECT_EQ(t.tracing().traces, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Firings, ActionTrace,
    ::testing::Values(
        TraceCase{"a message at top level", Shape::top_message, {"5 m Top_level 1.5 1.5 [ 7]"}},
        TraceCase{"each line of a message with its own text",
                  Shape::two_lines,
                  {"5 m Top_level 1.5 1.5 [ 1 2]", "5 m Top_level 1.5 1.5 [ 3]"}},
        TraceCase{"a message inside a group names the group",
                  Shape::child_message,
                  {"5 g Top_level 1.5 1.5 []", "5 m g 1.5 1.5 [ 7]"}},
        TraceCase{"a muted message is not traced", Shape::muted, {}},
        TraceCase{"an action inside a curve stays off the outlet", Shape::in_curve, {}},
        TraceCase{"an abort", Shape::abort, {"5 k Top_level 1.5 1.5 []"}},
        TraceCase{"no trace outlet, no trace", Shape::no_outlet, {}}));

namespace {

std::unique_ptr<corvala_core> tracing_core() {
    auto core = std::make_unique<TracingCore>();
    core->outlet_map["TRACE"] = 5;
    core->set_trace_outlet(true);
    return core;
}

// One assignment and the traces it should leave; local names the variable for the direct build and
// is read only when statement is null.
struct AssignmentTraceCase {
    // A statement of the second event; null: "$p.<local> := 3" built directly, which the
    // score language does not write.
    const char* statement;
    const char* local;
    std::vector<std::string> expected; // the start of each trace's text
};

// The statement fires in the second event, when $p runs ::Q and $t is [[0, 0], 0].
const char* const traced_score = "BPM 60\n"
                                 "@proc_def ::Q() {\n"
                                 "    @local $y := 0\n"
                                 "    10 print $y\n"
                                 "}\n"
                                 "@tempovar $v(60, 1)\n"
                                 "NOTE 60 1.0 e1\n"
                                 "    let $t := [[0, 0], 0]\n"
                                 "    let $p := ::Q()\n"
                                 "    whenever ($z > 0) {\n"
                                 "        print woken\n"
                                 "    }\n"
                                 "NOTE 62 1.0 e2\n";

} // namespace

// Each assignment statement reports what it assigned; one that failed reports nothing.
TEST(ActionTrace, AssignmentsReportWhatTheyAssigned) {
    // Setting $z to 1 makes the condition $z > 0 of the waiting whenever true, so its print adds a
    // second trace. In $t, which is [[0, 0], 0], index [0, 3] lies past the two inner elements and
    // still reports, while [-1] reports nothing, and neither does [1, 0], where element 1 is a
    // number and not a tab.
    const AssignmentTraceCase cases[] = {
        {"let $x := 2 + 3", nullptr, {"[$x 5]"}},
        {"let $z := 1", nullptr, {"[$z 1]", "[ woken]"}},
        {"_ := 4", nullptr, {"[]"}},
        {"let $t[1] := 5", nullptr, {"[__anonymous"}},
        {"let $t[-1] := 5", nullptr, {}},
        {"let $t[0, 3] := 5", nullptr, {"[__anonymous"}},
        {"let $t[1, 0] := 5", nullptr, {}},
        {nullptr, "$y", {"[<exe>.$y]"}},
        {nullptr, "$nope", {}},
        {"let $v.tempo := 90", nullptr, {"[$v.0 90]"}},
        {"with cpu_a do $w := 6 * 7", nullptr, {"[$w := future 42]"}},
    };
    for (const AssignmentTraceCase& c : cases) {
        SCOPED_TRACE(c.statement ? c.statement : c.local);
        road::Performance p(&tracing_core);
        auto* core = static_cast<TracingCore*>(p.core.get());
        p.genv()->register_cpu("cpu::cpu_a");
        // The statement lands in the body of NOTE 62, the last line of the score; a case without
        // one gets a plain print there, which does not fire because that case skips the second
        // nextevent.
        ASSERT_TRUE(p.load(std::string(traced_score) + "    " +
                           (c.statement ? c.statement : "print here") + "\n"));
        ASSERT_TRUE(p.command("start", {road::text("")}));
        ASSERT_TRUE(p.command("nextevent"));
        // The first event assigns $t and $p itself, and traces of those must not count.
        core->traces.clear();
        if (c.statement) {
            ASSERT_TRUE(p.command("nextevent"));
            // The statement given to cpu_a may still be computing, so the traces are read only
            // after this wait.
            p.genv()->wait_cpu_threads();
        } else {
            // $p was assigned by the first event, and the delay of 10 before the print in ::Q
            // keeps that instance, with its local $y, alive here.
            auto* head = new Var(core, "$p", here());
            Expression* target = nullptr;
            {
                ProtectEnv lock(p.genv());
                Expression::finalize(head, &p.genv()->frame());
                target = new IndirectLocalAssignment(core, c.local, head, new IntValue(3), here());
            }
            ActionPtr local(new ExpressionAsAction(core, nullptr, nullptr, target, here()));
            {
                // Fired directly, outside any command, the action gets its lock and its logical
                // instant by hand.
                ProtectEnv lock(p.genv());
                p.genv()->start_logical_instant(nullptr, -1.0);
                local->Fire(0.0, 0.0, RELATIVE);
                p.genv()->end_logical_instant();
            }
        }
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < core->traces.size(); ++i) {
            const std::string& t = core->traces[i];
            const std::string text = t.substr(t.find('['));
            // A trace that begins with its expected text is replaced by that text, so only
            // prefixes are compared: [__anonymous matches whatever follows it. A surplus trace
            // stays whole and makes the vectors differ.
            const bool known = i < c.expected.size() && text.rfind(c.expected[i], 0) == 0;
            texts.push_back(known ? c.expected[i] : text);
        }
        EXPECT_EQ(texts, c.expected);
    }
}
