// The OSC actions as the score fires them: the checks of their arguments and what they
// declare in the object's OSC registry, read back from it (sockets on the loopback only).
#include "Tree/Actions/OscActions.h"

#include "Exp/Expressions/Reference.h"
#include "RunTime/ExecTestSupport.h"
#include "RunTime/Osc/OscManager.h"
#include "Support/Loopback.h"
#include "Support/Reports.h"

#include <functional>
#include <string>
#include <vector>

using namespace ex;

namespace {

// Shared by the receivers, which choose a port while they are built, and by with_port, which
// writes it into the expected lines. It holds only the latest choice, so the action must be built
// before the expectation is worked out.
int chosen_port = 0;

// A port free on the loopback now, so that parallel runs do not clash.
int free_port() {
    chosen_port = loopback::free_port();
    return chosen_port;
}

std::vector<std::string> with_port(std::vector<std::string> lines) {
    for (std::string& l : lines)
        if (auto at = l.find("PORT"); at != std::string::npos)
            l.replace(at, 4, std::to_string(chosen_port));
    return lines;
}

// What the registry holds, one line per target and per binding.
std::vector<std::string> registry(corvala_core& core) {
    // Senders come first and receivers after them. The separators are always written, so a target
    // without a prefix ends in a space, and the expected lines have to keep that space.
    std::vector<std::string> lines;
    OscManager& m = *core.osc_manager();
    // Held until the return, because both loops walk the registry's own containers.
    OscLockHold hold(m);
    for (const auto& [name, output] : m.senders())
        for (const HostPortPrefix* t : output->targets)
            lines.push_back(std::string(t->link ? "client " : "send ") + name + " " + t->host +
                            " " + std::to_string(t->port) + " " + t->prefix +
                            (t->exe ? " owned" : ""));
    for (const auto& [endpoint, input] : m.endpoints())
        for (const auto& [prefix, binding] : input->bindings)
            lines.push_back("recv " + binding->name + " " + endpoint_text(endpoint) + " " + prefix);
    return lines;
}

Expression* text(const char* s) {
    return pstring_value(s);
}
Expression* integer(long x) {
    return new IntValue(x);
}

// One row of the table. The action is made by a function because it needs the core, which exists
// only once the test is running.
struct OscCase {
    const char* what;
    std::function<Action*(corvala_core*)> make;
    // The lines expected from the registry, in its order, with PORT in place of a port chosen at
    // run time.
    std::vector<std::string> journal;
    std::vector<std::string> errors;
};

class OscActions : public ::testing::TestWithParam<OscCase> {};

// The targets are moved into a vector on the heap, as the constructor takes a pointer to one.
Action* sender(corvala_core* core, Expression* name, std::vector<OscAddress> targets,
               bool global = false) {
    return new OscSend(core, name, new std::vector<OscAddress>(std::move(targets)), nullptr,
                       nullptr, global, here());
}

Action* receiver(corvala_core* core, Expression* name, Expression* host, Expression* port,
                 Expression* prefix) {
    // Found in the global frame, as a loaded score's variables are.
    Environment& g = core->global_environment()->frame();
    // The variable must be defined before the reference is finalized against this frame, since
    // that is where the name is looked up.
    g.define_var("$in", false, -1);
    auto* in = new Var(core, "$in", here());
    Expression::finalize(in, &g);
    return new OscRecv(core, name, OscAddress{host, port, prefix},
                       {new std::vector<Var*>{in}, nullptr}, nullptr, nullptr, here());
}

} // namespace

// Builds the action, fires it once and reads the registry back while the action is still alive: a
// receiver would be gone from it after its destruction.
TEST_P(OscActions, CheckTheirArgumentsAndDeclareInTheRegistry) {
    const OscCase& c = GetParam();
    {
        // Declared before the action, so the action is destroyed first and can still reach the
        // core.
        Driven d;
        ActionPtr a(c.make(d.core.get()));
        d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
        // The expected lines are completed only now, after the building of the action has chosen
        // the port.
        EXPECT_EQ(registry(*d.core), with_port(c.journal)) << c.what;
        std::vector<std::string> errors;
        // The reports containing "(at " are left out; the others must match exactly and in order.
        for (const std::string& e : reports::errors(d.capture))
            if (e.find("(at ") == std::string::npos) errors.push_back(e);
        EXPECT_EQ(errors, c.errors) << c.what;
        d.finish();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, OscActions,
    ::testing::Values(
        OscCase{
            "a sender with a prefix",
            [](corvala_core* core) {
                return sender(core, text("s"), {{text("localhost"), integer(9000), text("/a")}});
            },
            {"send s localhost 9000 /a"},
            {}},
        OscCase{
            "a name that is no string still declares its targets",
            [](corvala_core* core) {
                // The name 3 is reported and replaced by nothing, which leaves two spaces after
                // "send". The target is declared all the same.
                return sender(core, integer(3), {{text("localhost"), integer(1), nullptr}}, true);
            },
            {"send  localhost 1 "},
            {"oscsend: 3: command name must be a string (got a Int)"}},
        OscCase{"a bad port stops the targets that follow",
                [](corvala_core* core) {
                    // The targets are handled in order: the first is already declared when the
                    // text "x" is met, and the third, although valid, is not reached.
                    return sender(core, text("s"),
                                  {{text("localhost"), integer(1), nullptr},
                                   {text("localhost"), text("x"), nullptr},
                                   {text("localhost"), integer(3), nullptr}});
                },
                {"send s localhost 1 "},
                {"oscsend: s: port must be an int (got a String)"}},
        OscCase{"a socket that cannot be made skips only its own target",
                [](corvala_core* core) {
                    // 70000 is above 65535, the highest port there is. Unlike an argument of the
                    // wrong type, this does not end the loop: the target on port 2 is still
                    // declared.
                    return sender(core, text("s"),
                                  {{text("localhost"), integer(70000), nullptr},
                                   {text("localhost"), integer(2), nullptr}});
                },
                {"send s localhost 2 "},
                {"error openning OSC socket: s (host=localhost port=70000 header=): port out of "
                 "range"}},
        OscCase{"a client",
                [](corvala_core* core) -> Action* {
                    // Listed as "client" and not "send" because its target has a link set.
                    return new OscClient(core, text("cl"), {text("localhost"), integer(5), nullptr},
                                         new Var(core, "$answer", here()), nullptr, nullptr, false,
                                         here());
                },
                {"client cl localhost 5 "},
                {}},
        OscCase{"an empty host listens on localhost",
                [](corvala_core* core) {
                    return receiver(core, text("r"), text(""), integer(free_port()), text("/x"));
                },
                {"recv r 127.0.0.1:PORT /x"},
                {}},
        OscCase{"no host expression passes none",
                [](corvala_core* core) {
                    // A null host is not the same as a host expression: the endpoint is printed as
                    // <any> and not as 127.0.0.1.
                    return receiver(core, text("r"), nullptr, integer(free_port()), nullptr);
                },
                {"recv r <any>:PORT "},
                {}},
        OscCase{"a port of 0 declares nothing",
                [](corvala_core* core) {
                    // The type is right but the value is not, and the refusal comes before
                    // anything is entered in the registry.
                    return receiver(core, text("r"), nullptr, integer(0), nullptr);
                },
                {},
                {"OscRecv: r: port must be a strictly positive int (got 0)"}},
        OscCase{"a prefix that is no string listens without one",
                [](corvala_core* core) {
                    // A wrong prefix is reported but not fatal, unlike a wrong port: the receiver
                    // listens with an empty prefix.
                    return receiver(core, text("r"), nullptr, integer(free_port()), integer(1));
                },
                {"recv r <any>:PORT "},
                {"OscRecv: r: header must be a string (got a Int)"}},
        OscCase{"oscoff stops the receiver it names",
                [](corvala_core* core) -> Action* {
                    return new OscOff(core, text("r"), nullptr, nullptr, here());
                },
                {},
                {}},
        OscCase{"oscon is gone",
                [](corvala_core* core) -> Action* {
                    // Firing it yields two reports, in this order, and no entry.
                    return new OscOn(core, text("r"), nullptr, nullptr, here());
                },
                {},
                {"DEPRECATED: 'OscOn' action no longuer exists",
                 "just redefine the oscreive/oscsend command where you need it"}}));

// The entry lasts as long as the action: present after the firing, gone once the action is
// destroyed, while the core goes on.
TEST(OscActions, AReceiverLeavesTheRegistryWhenItGoes) {
    Driven d;
    ActionPtr a(receiver(d.core.get(), text("r"), nullptr, integer(free_port()), nullptr));
    d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
    EXPECT_EQ(registry(*d.core).size(), 1u);
    a.reset();
    EXPECT_TRUE(registry(*d.core).empty());
    d.finish();
}

TEST(OscActions, AReceiverWhoseHostDoesNotResolveListensNowhere) {
    Driven d;
    // Kept in a variable because the expected report quotes the port.
    const int port = free_port();
    // The top-level name "invalid" is reserved and never resolves, so the failure does not depend
    // on the network the test runs in.
    ActionPtr a(
        receiver(d.core.get(), text("r"), text("no.such.host.invalid"), integer(port), text("/x")));
    d.instant([&] { return a->Fire(0.0, 0.0, RELATIVE); });
    // Nothing is declared: the receiver does not fall back to listening on every address.
    EXPECT_TRUE(registry(*d.core).empty());
    std::vector<std::string> errors;
    // Another filter than in the table above: here the reports that mention the current scope are
    // dropped.
    for (const std::string& e : reports::errors(d.capture))
        if (e.find("current scope") == std::string::npos) errors.push_back(e);
    // The failed lookup is reported first, then what it means for the receiver.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Network connection failed (gethostbyname)",
                          "OscRecv: r: host no.such.host.invalid cannot be resolved: nothing is "
                          "received on port " +
                              std::to_string(port)}));
    d.finish();
}
