/*
 * Builds score actions from input they must refuse and checks the errors reported and the state
 * the actions are left in. The table-driven test empties the fixture's capture, runs one builder,
 * then compares the first and last errors, since one refusal may be reported both plainly and with
 * its place in the score. The builders still return an object after an error, and its delay must
 * be finite. The other tests apply the same idea to the two combination operators and to the
 * limited number of CPU domains, where the refused item must leave no continuation and no index
 * behind.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Expressions/OperatorExpression.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/OscActions.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace at;

namespace {

// Stands in for the real commands, so the errors depend on these two entries alone. The number is
// the argument count: 1 for tempo, and -1 for print, which is accepted with no arguments at the
// end of the first test.
struct Table : CommandTable {
    // The result points into the map, so it is valid only while the table lives. An unknown name
    // gives null. Keys carry no "corvala::" prefix, and the reports show the bare name too.
    const CommandEntry* find(const std::string& name) const override {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : &it->second;
    }
    std::map<std::string, CommandEntry> entries{{"tempo", {"tempo", 1}}, {"print", {"print", -1}}};
};

struct ErrorCase {
    const char* what;
    std::function<Action*(ActionTest&)> build;
    // The first error reported, and a text the last one holds (for located reports).
    const char* first;
    // Looked for anywhere in the last error, as a located report has more text around it. When
    // there is a single error, this and the field above are checked against the same string.
    const char* last_holds;
};

yy::location here() {
    return tt::line(7);
}

// A message without argument lines, for tests where any valid action will do. Building it reports
// nothing, which the exact error count of the combination test relies on.
Message* message(ActionTest& t) {
    return static_cast<Message*>(Action::make_message(&t.core, t.str("m"), nullptr, here()));
}

} // namespace

class ActionErrors : public ActionTest {
public:
    Table table;
};

TEST_F(ActionErrors, BuildersReportWhatTheyRefuse) {
    // Static so that the lambdas can use it without a capture. It is set again on every run,
    // because the fixture and its table are new each time.
    static Table* commands = nullptr;
    commands = &table;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ErrorCase cases[] = {
        {"unknown command",
         [](ActionTest& t) {
             return new Internal_comm(&t.core, nullptr, nullptr, "corvala::nope", {}, here(),
                                      commands);
         },
         "nope command is not defined", "nope command is not defined"},
        {"argument count",
         [](ActionTest& t) {
             return new Internal_comm(&t.core, nullptr, nullptr, "corvala::tempo", {}, here(),
                                      commands);
         },
         "tempo command requires 1 arguments, 0 provided", "provided"},
        {"callback that applies to nothing",
         [](ActionTest& t) {
             // A variable to receive into is present, but that does not excuse the callback: the
             // number 3 cannot be applied, and this is what gets reported.
             return new OscRecv(&t.core, t.str("r"), {nullptr, t.num(9000), t.str("/a")},
                                {new std::vector<Var*>{t.var("$v")}, t.num(3)}, nullptr, nullptr,
                                here());
         },
         "OscRecv: bad callback specification: callback is not applicable", "not applicable"},
        {"receiver with nothing to receive",
         [](ActionTest& t) {
             return new OscRecv(&t.core, t.str("r"), {nullptr, t.num(9000), t.str("/a")},
                                {nullptr, nullptr}, nullptr, nullptr, here());
         },
         "OscRecv: bad callback specification: no variables and no applicable", "Internal Error"},
        {"default handler of two variables",
         [](ActionTest& t) {
             // The null third member of the address makes this the default handler. It takes one
             // variable, and the two given here are the 2 in the message.
             return new OscRecv(&t.core, t.str("r"), {nullptr, t.num(9000), nullptr},
                                {new std::vector<Var*>{t.var("$a"), t.var("$b")}, nullptr}, nullptr,
                                nullptr, here());
         },
         "OscRecv: bad callback specification: default handler requires only one variable or "
         "applicable with one argument (instead of 2)",
         "(instead of 2)"},
        {"tab handling given a string",
         [](ActionTest& t) {
             // The text "3" is not converted to a number: only an integer constant is accepted,
             // however the string reads.
             auto* targets = new std::vector<OscAddress>{{t.str("h"), t.num(1), nullptr}};
             return new OscSend(&t.core, t.str("s"), targets, nullptr,
                                tt::attrs({new OscHandlingTabAttribute(t.str("3"))}), false,
                                here());
         },
         "attribute @osc_handling_tab must be an integer constant", "at line 7"},
        {"tab handling given an expression",
         [](ActionTest& t) {
             auto* targets = new std::vector<OscAddress>{{t.str("h"), t.num(1), nullptr}};
             return new OscSend(&t.core, t.str("s"), targets, nullptr,
                                tt::attrs({new OscHandlingTabAttribute(t.var("$n"))}), false,
                                here());
         },
         "attribute @osc_handling_tab must be an integer constant, not a general expression",
         "at line 7"},
        {"client callback of a number",
         [](ActionTest& t) {
             return new OscClient(&t.core, t.str("c"), {t.str("h"), t.num(1), nullptr}, t.num(3),
                                  nullptr, nullptr, false, here());
         },
         "osc_client: callback specification must be a variable, a function or a process, got 3",
         "at line 7"},
        {"future assignment to no process",
         [](ActionTest& t) {
             // A null first text means that only the last error is checked. The target is the
             // number 1, not a variable or a process, hence the report.
             return new FuturAssignment(&t.core, unique_id("d1"),
                                        static_cast<Expression*>(t.num(1)), t.num(2), nullptr,
                                        nullptr, here());
         },
         nullptr, "Unknown proc in future assignment"},
        {"tight action with seconds after beats",
         [](ActionTest& t) {
             // The message is built without error; the refusal comes from add_delay, and the
             // action must keep a finite delay afterwards.
             Action* a = message(t);
             a->add_delay(CorvDuration(1.0, ABSOLUTE));
             return a;
         },
         nullptr, "Tight with absolute and relative delays impossible!"},
        {"NaN delay",
         [nan](ActionTest& t) {
             return new Message(&t.core, new CorvDuration(nan, RELATIVE), nullptr, t.str("m"),
                                nullptr, "", here());
         },
         nullptr, "Bad delay (NaN)"},
        {"infinite delay",
         [inf](ActionTest& t) {
             return new Message(&t.core, new CorvDuration(inf, ABSOLUTE), nullptr, t.str("m"),
                                nullptr, "", here());
         },
         nullptr, "Bad delay (infinite)"},
        {"constant delay 1/0",
         [](ActionTest& t) {
             // The delay is an expression here, not a plain number, so two errors are due: the
             // division reports itself first, then the duration. The duration reads as NaN, not as
             // infinite.
             auto* e =
                 new BinaryExpression(here(), BINOP_DIV, new FloatValue(1.0), new FloatValue(0.0));
             return new Message(&t.core, new CorvDuration(e, RELATIVE), nullptr, t.str("m"),
                                nullptr, "", here());
         },
         "Division by zero", "Bad duration (NaN): '1.0 / 0.0'"},
        {"constant infinite delay",
         [inf](ActionTest& t) {
             return new Message(&t.core, new CorvDuration(new FloatValue(inf), ABSOLUTE), nullptr,
                                t.str("m"), nullptr, "", here());
         },
         "Bad duration (infinite): 'inf'", "Bad duration (infinite)"},
    };
    for (const auto& c : cases) {
        // Without this, the first error could be one left by an earlier case.
        capture.clear();
        ActionPtr a(c.build(*this));
        std::vector<std::string> e = errors();
        // Must stop the test, since front and back of an empty vector are undefined.
        ASSERT_FALSE(e.empty()) << c.what;
        if (c.first) {
            EXPECT_EQ(e.front(), c.first) << c.what;
        }
        EXPECT_NE(e.back().find(c.last_holds), std::string::npos) << c.what << ": " << e.back();
        // A refused delay is never scheduled as inf or NaN.
        EXPECT_TRUE(std::isfinite(a->delay.number)) << c.what;
    }
    // The accepted counterpart of the refused commands: an argument count of -1 lets an empty list
    // through and the entry is kept.
    ActionPtr any(new Internal_comm(&core, nullptr, nullptr, "corvala::print", {}, here(), &table));
    EXPECT_NE(static_cast<Internal_comm*>(any.get())->command_entry, nullptr);
}

TEST_F(ActionErrors, CombinationOperatorsNeedBothSides) {
    struct Case {
        bool followed_by;
        bool empty_before;
        const char* first;
        const char* located;
    };
    // Both operators, each with one side empty in turn: true stands for ==> and false for +=>. The
    // side that is empty decides the first message.
    const Case cases[] = {
        {true, true, "Cannot use '==>' operator with no previous action!",
         "incorrect use of combination operator"},
        {false, true, "Cannot use '+=>' operator with no previous action!",
         "incorrect use of combination operator"},
        {true, false, "empty group cannot be a continuation (==>)",
         "incorrect use of combination operator "},
        {false, false, "empty group cannot be a continuation (+=>)",
         "incorrect use of combination operator"},
    };
    for (const auto& c : cases) {
        capture.clear();
        ActionList before;
        if (!c.empty_before) before.push_back(message(*this));
        auto* after = c.empty_before ? new ActionList{message(*this)} : new ActionList;
        ActionList* result = c.followed_by ? add_followed_by(&before, after, here())
                                           : add_ended_by(&before, after, here());
        // The left list is a local of this loop and comes back as the result even when the
        // combination is refused.
        EXPECT_EQ(result, &before);
        // Exactly two reports are due, the plain one and then the located one, so indexing 0 and 1
        // below is in range.
        ASSERT_EQ(errors().size(), 2u);
        EXPECT_EQ(errors()[0], c.first);
        EXPECT_NE(errors()[1].find(c.located), std::string::npos) << errors()[1];
        // A refused combination must not attach anything to the action before it. The list holds
        // bare pointers, so each action is released here, after its last check.
        for (Action* a : before) {
            EXPECT_EQ(a->continuation(), nullptr);
            ARoot::release(nullptr, a);
        }
    }
}

TEST_F(ActionErrors, RefusedCpuDomainIsNeverStoredAsAnIndex) {
    std::vector<ActionPtr> actions;
    // The bound is inclusive on purpose: it makes one domain more than max_cpu_domains, and only
    // that last one has to be refused.
    for (int i = 0; i <= GlobalEnvironment::max_cpu_domains; ++i)
        actions.emplace_back(new FuturAssignment(&core, unique_id("domain" + std::to_string(i)),
                                                 var("$v"), num(1), nullptr, nullptr, here()));
    auto* last = static_cast<FuturAssignment*>(actions.back().get());
    EXPECT_FALSE(last->cpu_valid);
    // Indices start at 1, as domain0 shows below, so 0 cannot be taken for a real domain.
    EXPECT_EQ(last->cpu_index, 0);
    EXPECT_NE(errors().back().find("CPU domain refused"), std::string::npos);
    auto* first = static_cast<FuturAssignment*>(actions.front().get());
    EXPECT_TRUE(first->cpu_valid);
    EXPECT_EQ(first->cpu_index, 1);
    // The same domain twice is one index.
    ActionPtr again(new FuturAssignment(&core, unique_id("domain0"), var("$w"), num(1), nullptr,
                                        nullptr, here()));
    // The table is full by now, yet domain0 still answers 1: a known name is looked up and needs
    // no new place.
    EXPECT_EQ(static_cast<FuturAssignment*>(again.get())->cpu_index, 1);
}
