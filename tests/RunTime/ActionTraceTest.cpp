#include "ExecTestSupport.h"
#include "Tree/Actions/Commands.h"

#include <sstream>
#include <string>
#include <vector>

using namespace ex;

namespace {

// A core that journals what it would write on its TRACE outlet.
struct TracingCore : corvala_core {
    using corvala_trace::send_action_trace;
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
struct Traced {
    Traced() {
        host_console::set_echo(false);
        host_runtime::start(host_runtime::TimeMode::simulated);
        core = std::make_unique<TracingCore>();
        queue = std::make_unique<GlobalQueue>();
        host = std::make_unique<EnvironmentSchedulerHost>(*core, *queue);
        queue->init_now();
        physical = SyncScope::make(*queue, strategy_ptr(new SynchroStrategy_physic), {}, 0.0, {},
                                   0.0, true);
        core->global_environment()->musician_scope = physical->as_temporal_scope();
        core->send_one_message = [](const message_t&) {};
    }
    ~Traced() {
        {
            ProtectEnv lock(core->global_environment());
            physical->clear();
        }
        queue->clear();
        core->global_environment()->musician_scope.reset();
        physical.reset();
        host.reset();
        queue.reset();
        core.reset();
        host_runtime::stop();
        host_console::set_echo(true);
        reset_global_error_counter();
    }
    void instant(Action& a) {
        {
            ProtectEnv lock(core->global_environment());
            core->global_environment()->start_logical_instant(nullptr, -1.0);
            a.Fire(0.0, 0.0, RELATIVE);
            core->global_environment()->end_logical_instant();
        }
        core->global_scheduler().run_immediate();
    }
    Message* message(const std::string& name, const std::string& receiver, long arg) {
        auto* line = new std::list<Expression*>{new IntValue(arg)};
        auto* lines = new std::list<std::list<Expression*>*>{line};
        auto* m = static_cast<Message*>(
            Action::make_message(core.get(), pstring_value(receiver), lines, here()));
        m->name = name;
        return m;
    }

    host_console::Capture capture;
    std::unique_ptr<TracingCore> core;
    std::unique_ptr<GlobalQueue> queue;
    std::unique_ptr<EnvironmentSchedulerHost> host;
    sync_scope_ptr physical;
};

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
        auto* lines = new std::list<std::list<Expression*>*>{
            new std::list<Expression*>{new IntValue(1), new IntValue(2)},
            new std::list<Expression*>{new IntValue(3)}};
        fired.reset(Action::make_message(t.core.get(), pstring_value("violin"), lines, here()));
        fired->name = "m";
        break;
    }
    case Shape::child_message: {
        const std::string name = "g";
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
    host_runtime::advance_to(1500.0);
    t.instant(*fired);
    EXPECT_EQ(t.core->traces, c.expected) << c.what;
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
