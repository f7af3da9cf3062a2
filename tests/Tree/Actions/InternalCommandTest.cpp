// Internal commands fired by a score: binding at construction, argument conversion and
// checks at firing, the fast-forward and guard rules, and the continuation that always
// fires.
#include "Tree/Actions/Commands.h"

#include "Exp/Maps/NewInterpolatedMap.h"
#include "RunTime/ExecTestSupport.h"
#include "Support/Reports.h"
#include "Tree/Score.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace ex;

namespace {

// One row of the table. The arguments come from a function, so the expressions are built inside
// the running test, which hands the raw pointers to the command, and not while the table itself is
// set up.
struct CommandCase {
    const char* what;
    const char* command;
    std::function<std::vector<Expression*>()> args;
    // True leaves the command without a condition; false gives it a condition that is constantly
    // false.
    bool guard;
    int ff_mode;
    Locality locality;
    const char* variable; // a global's printed value after the firing, or null
    const char* value;
    // With -1 the check is skipped, as in the rows that say nothing about verbosity. The core
    // starts each row at 0, so an expected 0 means the command left it alone.
    int verbosity; // expected, or -1
    // Compared whole and in order, after the reports containing "(at " are dropped. An empty list
    // therefore demands silence.
    std::vector<std::string> errors;
};

class InternalCommands : public ::testing::TestWithParam<CommandCase> {};

Expression* num(double x) {
    return new FloatValue(x);
}
Expression* integer(long x) {
    return new IntValue(x);
}
Expression* text(const char* s) {
    return pstring_value(s);
}

} // namespace

// Each row builds a group of two actions, the command under test and then a message, and fires the
// group once. The variable, the verbosity and the reports show what the command did; the message
// shows that the firing went on after it, whatever happened to the command.
TEST_P(InternalCommands, ConvertCheckAndAlwaysContinue) {
    const CommandCase& c = GetParam();
    Driven d;
    // Score variables are set only once a score is loaded.
    Score score(nullptr, "commands", false, false);
    d.core->set_score(&score);
    // Declared after the score, so it is destroyed first: the core lets go of its pointer while
    // the score still exists, on every way out of the test.
    struct unset {
        corvala_core* core;
        ~unset() { core->set_score(nullptr); }
    } unset_score{d.core.get()};
    Environment& g = d.genv()->frame();
    // A known start value of 0 lets a row tell a command that did nothing ("0") from one that ran
    // ("7" or "1.5").
    g.set_var(g.define_var("$v", false, -1), IntValue(0));
    d.core->corvala_verbosity(0);
    auto* attributes = new AttributeList;
    // The condition goes in before the command is constructed from this attribute list.
    if (!c.guard) attributes->push_back(new CondAttribute(new BoolValue(false)));
    // The name is bound here, with its "corvala::" prefix, although the expected reports quote it
    // bare. An unknown name or a wrong argument count is reported by this construction, yet an
    // object still comes back and is fired like the others.
    auto* command = new Internal_comm(d.core.get(), nullptr, attributes,
                                      std::string("corvala::") + c.command, c.args(), here());
    command->locality = c.locality;
    const std::string name = "g";
    // The message stands second, so it can only go out if control passes beyond the command.
    ActionList list{command, d.message("after", {1})};
    ActionPtr group(
        new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, nullptr, nullptr, here()));
    // The mode is set after the building and put back right after the firing, so only the firing
    // sees it and the closing steps run under scrub_all.
    d.core->ff_message_mode = c.ff_mode;
    d.instant([&] { return group->Fire(0.0, 0.0, RELATIVE); });
    d.core->ff_message_mode = scrub_all;
    if (c.variable) {
        // The variable is read with an unsafe getter, so the environment stays locked until the
        // end of this block.
        ProtectEnv lock(d.genv());
        // The comparison is on printed text, which lets one check serve the integer 7 and the
        // float 1.5. A row that names a variable must also give a value, since the null case is
        // only tested on the name.
        EXPECT_EQ(d.genv()->frame().unsafe_get_var(c.variable)->get_string(), c.value) << c.what;
    }
    if (c.verbosity >= 0) {
        EXPECT_EQ(d.core->verbose(), c.verbosity) << c.what;
    }
    // The capture belongs to the driver, which exists before the command is built, so reports of
    // the construction and of the firing end up in the same list.
    std::vector<std::string> errors;
    for (const std::string& e : reports::errors(d.capture))
        if (e.find("(at ") == std::string::npos) errors.push_back(e);
    EXPECT_EQ(errors, c.errors) << c.what;
    // The same for every row, including the refused, guarded and skipped commands: exactly one
    // message, at date 0. A missing or doubled continuation fails here.
    EXPECT_EQ(d.sent, std::vector<std::string>{"after@0 1"}) << c.what;
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InternalCommands,
    ::testing::Values(CommandCase{"setvar assigns the value",
                                  "setvar",
                                  [] {
                                      // The argument is "v" without the dollar, and the variable
                                      // that changes is $v.
                                      return std::vector<Expression*>{text("v"), integer(7)};
                                  },
                                  true,
                                  scrub_all,
                                  GLOBAL,
                                  "$v",
                                  "7",
                                  -1,
                                  {}},
                      CommandCase{"a float becomes an integer",
                                  "verbose()",
                                  [] { return std::vector<Expression*>{num(2.7)}; },
                                  true,
                                  scrub_all,
                                  GLOBAL,
                                  nullptr,
                                  nullptr,
                                  2,
                                  {}},
                      CommandCase{"a text where a number is needed",
                                  "verbose()",
                                  [] { return std::vector<Expression*>{text("loud")}; },
                                  true,
                                  scrub_all,
                                  GLOBAL,
                                  nullptr,
                                  nullptr,
                                  0,
                                  {"Bad argument type in internal command 'verbose()'"}},
                      CommandCase{"a symbol is a name",
                                  "setvar",
                                  [] {
                                      // Here the name is a symbol and carries its dollar, yet it
                                      // reaches the same $v as the text "v" does. The value 1.5 is
                                      // kept as a float, unlike the 2.7 that the verbosity command
                                      // cuts to 2.
                                      return std::vector<Expression*>{
                                          new SymbValue(uid_for_symbol{UniqueIdentifier("$v"), {}}),
                                          num(1.5)};
                                  },
                                  true,
                                  scrub_all,
                                  GLOBAL,
                                  "$v",
                                  "1.5",
                                  -1,
                                  {}},
                      CommandCase{"a list of floats refuses a text",
                                  "harmlist",
                                  [] {
                                      // The first element is a valid float, so it is the second
                                      // one alone that makes the list refused.
                                      return std::vector<Expression*>{num(1), text("x")};
                                  },
                                  true,
                                  scrub_all,
                                  GLOBAL,
                                  nullptr,
                                  nullptr,
                                  -1,
                                  {"Bad type in internal command. Vector of float expected."}},
                      CommandCase{
                          "an unknown command is reported where it is built and does nothing",
                          "nope",
                          [] { return std::vector<Expression*>{integer(1)}; },
                          true,
                          scrub_all,
                          GLOBAL,
                          nullptr,
                          nullptr,
                          -1,
                          {"nope command is not defined"}},
                      CommandCase{"a wrong count is refused where it is built",
                                  "setvar",
                                  [] { return std::vector<Expression*>{text("v")}; },
                                  true,
                                  scrub_all,
                                  GLOBAL,
                                  "$v",
                                  "0",
                                  -1,
                                  {"setvar command requires 2 arguments, 1 provided"}},
                      CommandCase{"a false guard performs nothing",
                                  "setvar",
                                  [] {
                                      // The same arguments as the first row, which leaves 7; only
                                      // the guard differs, so the expected 0 is due to it.
                                      return std::vector<Expression*>{text("v"), integer(7)};
                                  },
                                  false,
                                  scrub_all,
                                  GLOBAL,
                                  "$v",
                                  "0",
                                  -1,
                                  {}},
                      CommandCase{"a local command is skipped during a fast-forward",
                                  "setvar",
                                  [] {
                                      // Local and scrub_skip_local together: the assignment is
                                      // left out and $v stays 0, but the message behind it is
                                      // still sent.
                                      return std::vector<Expression*>{text("v"), integer(7)};
                                  },
                                  true,
                                  scrub_skip_local,
                                  LOCAL,
                                  "$v",
                                  "0",
                                  -1,
                                  {}},
                      CommandCase{"a global command is run during a fast-forward",
                                  "setvar",
                                  [] {
                                      // Differs from the row before only in the locality, which
                                      // shows that the locality, and not the mode alone, decides
                                      // whether the command runs.
                                      return std::vector<Expression*>{text("v"), integer(7)};
                                  },
                                  true,
                                  scrub_skip_local,
                                  GLOBAL,
                                  "$v",
                                  "7",
                                  -1,
                                  {}}));
