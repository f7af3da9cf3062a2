// The OSC actions as the score fires them: the checks of their arguments and what they
// ask of the OSC road, recorded here in place of the network.
#include "Tree/Actions/OscActions.h"

#include "Exp/Expressions/Reference.h"
#include "RunTime/ExecTestSupport.h"
#include "RunTime/OscRoad.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ex;

namespace {

struct RecordingRoad : OscRoad {
    void add_destination(corvala_core&, const std::string& name, bool client,
                         const std::string& host, long port, const std::string& prefix,
                         const OscSend&, CorvTimer* owner, bool global) override {
        if (host == "unreachable") throw std::runtime_error("no route");
        journal.push_back(std::string(client ? "client " : "send ") + name + " " + host + " " +
                          std::to_string(port) + " " + prefix + (owner ? " owned" : "") +
                          (global ? " global" : ""));
    }
    void add_receiver(corvala_core&, const std::string& name, const std::string* host, long port,
                      const std::string& prefix, OscRecv&, bool) override {
        journal.push_back("recv " + name + " " + (host ? *host : "-") + " " + std::to_string(port) +
                          " " + prefix);
    }
    void stop_receiver(corvala_core&, const std::string& name) override {
        journal.push_back("off " + name);
    }
    void forget(const OscRecv&) override { ++forgotten; }
    void open_trace_link(corvala_core&, const std::string&, long) override {}
    std::vector<std::string> journal;
    int forgotten = 0;
};

Expression* text(const char* s) {
    return pstring_value(s);
}
Expression* integer(long x) {
    return new IntValue(x);
}

struct OscCase {
    const char* what;
    std::function<Action*(corvala_core*)> make;
    std::vector<std::string> journal;
    std::vector<std::string> errors;
};

class OscActions : public ::testing::TestWithParam<OscCase> {};

Action* sender(corvala_core* core, Expression* name, std::vector<OscAddress> targets,
               bool global = false) {
    return new OscSend(core, name, new std::vector<OscAddress>(std::move(targets)), nullptr,
                       nullptr, global, here());
}

Action* receiver(corvala_core* core, Expression* name, Expression* host, Expression* port,
                 Expression* prefix) {
    return new OscRecv(core, name, OscAddress{host, port, prefix},
                       {new std::vector<Var*>{new Var(core, "$in", here())}, nullptr}, nullptr,
                       nullptr, here());
}

} // namespace

TEST_P(OscActions, CheckTheirArgumentsAndDeclareThroughTheRoad) {
    const OscCase& c = GetParam();
    RecordingRoad road;
    set_osc_road(&road);
    {
        Driven d;
        ActionPtr a(c.make(d.core.get()));
        d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
        EXPECT_EQ(road.journal, c.journal) << c.what;
        std::vector<std::string> errors;
        for (const std::string& e : d.capture.texts(host_console::LineKind::error))
            if (e.find("(at ") == std::string::npos) errors.push_back(e);
        EXPECT_EQ(errors, c.errors) << c.what;
        d.finish();
    }
    set_osc_road(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, OscActions,
    ::testing::Values(
        OscCase{"a sender with a prefix",
                [](corvala_core* core) {
                    return sender(core, text("s"), {{text("h"), integer(9000), text("/a")}});
                },
                {"send s h 9000 /a"},
                {}},
        OscCase{"a name that is no string still declares its targets",
                [](corvala_core* core) {
                    return sender(core, integer(3), {{text("h"), integer(1), nullptr}}, true);
                },
                {"send  h 1  global"},
                {"oscsend: 3: command name must be a string (got a Int)"}},
        OscCase{"a bad port stops the targets that follow",
                [](corvala_core* core) {
                    return sender(core, text("s"),
                                  {{text("a"), integer(1), nullptr},
                                   {text("b"), text("x"), nullptr},
                                   {text("c"), integer(3), nullptr}});
                },
                {"send s a 1 "},
                {"oscsend: s: port must be an int (got a String)"}},
        OscCase{"a socket that cannot be made skips only its own target",
                [](corvala_core* core) {
                    return sender(core, text("s"),
                                  {{text("unreachable"), integer(1), nullptr},
                                   {text("b"), integer(2), nullptr}});
                },
                {"send s b 2 "},
                {"error openning OSC socket: s (host=unreachable port=1 header=): no route"}},
        OscCase{"a client",
                [](corvala_core* core) -> Action* {
                    return new OscClient(core, text("cl"), {text("h"), integer(5), nullptr},
                                         new Var(core, "$answer", here()), nullptr, nullptr, false,
                                         here());
                },
                {"client cl h 5 "},
                {}},
        OscCase{"an empty host listens on localhost",
                [](corvala_core* core) {
                    return receiver(core, text("r"), text(""), integer(9000), text("/x"));
                },
                {"recv r localhost 9000 /x"},
                {}},
        OscCase{"no host expression passes none",
                [](corvala_core* core) {
                    return receiver(core, text("r"), nullptr, integer(9000), nullptr);
                },
                {"recv r - 9000 "},
                {}},
        OscCase{"a port of 0 declares nothing",
                [](corvala_core* core) {
                    return receiver(core, text("r"), nullptr, integer(0), nullptr);
                },
                {},
                {"OscRecv: r: port must be a strictly positive int (got 0)"}},
        OscCase{"a prefix that is no string listens without one",
                [](corvala_core* core) {
                    return receiver(core, text("r"), nullptr, integer(7), integer(1));
                },
                {"recv r - 7 "},
                {"OscRecv: r: header must be a string (got a Int)"}},
        OscCase{"oscoff stops the receiver it names",
                [](corvala_core* core) -> Action* {
                    return new OscOff(core, text("r"), nullptr, nullptr, here());
                },
                {"off r"},
                {}},
        OscCase{"oscon is gone",
                [](corvala_core* core) -> Action* {
                    return new OscOn(core, text("r"), nullptr, nullptr, here());
                },
                {},
                {"DEPRECATED: 'OscOn' action no longuer exists",
                 "just redefine the oscreive/oscsend command where you need it"}}));

TEST(OscActions, AReceiverLeavesTheRoadWhenItGoes) {
    RecordingRoad road;
    set_osc_road(&road);
    {
        Driven d;
        ActionPtr a(receiver(d.core.get(), text("r"), nullptr, integer(9000), nullptr));
        a.reset();
        d.finish();
    }
    EXPECT_EQ(road.forgotten, 1);
    set_osc_road(nullptr);
}

TEST(OscActions, WithoutTheOscSubsystemTheScoreIsToldNothingIsSent) {
    Driven d;
    ActionPtr a(sender(d.core.get(), text("s"), {{text("h"), integer(9000), nullptr}}));
    d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
    const auto errors = d.capture.texts(host_console::LineKind::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "OSC output is not available: no OSC messages can be sent to h:9000 (s)");
    d.finish();
}
