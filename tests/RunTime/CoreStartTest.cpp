/*
 * Tests what happens between the start command and the first event. The clauses at the head of a
 * score are gathered at load into one start action and a negative offset; each start then runs
 * them by date, and the top level follows once the last has ended. The sent messages carry their
 * time since the start, so order and timing are checked together.
 */
#include "RoadTestSupport.h"

#include "RunTime/Core/CorvalaCoreStart.h"
#include "Tree/Action.h"

#include <sstream>

namespace {

using road::Performance;

// The print under the note never shows up in the expected lists: no test here triggers e1, so only
// the top level runs.
const char* const body = "BPM 60\n"
                         "print top\n"
                         "NOTE 60 1.0 e1\n"
                         "    print a\n";

} // namespace

TEST(CoreStart, StartClausesRunInTheBeatsBeforeEventZero) {
    struct Case {
        const char* what;
        const char* clauses;
        // Minus the largest clause date, or 0.0 without clauses.
        double offset;
        std::vector<std::string> expected;
    };
    // With dates 2 and 1 the run begins at -2, so the clause dated 1 prints at 2 - 1 = 1. The top
    // level waits for the clauses to end and not for beat zero: in the last row it starts at 1,
    // when the delayed print is done.
    const Case cases[] = {
        {"no clause: the top level starts at once", "", 0.0, {"print@0 top"}},
        {"the larger date first, the top level once both ended",
         "@eval_when_start (1) { print one }\n@eval_when_start (2) { print two }\n",
         -2.0,
         {"print@0 two", "print@1 one", "print@1 top"}},
        {"equal dates keep the written order",
         "@eval_when_start (1) { print first }\n@eval_when_start (1) { print second }\n",
         -1.0,
         {"print@0 first", "print@0 second", "print@0 top"}},
        {"a clause with a delay of its own holds the top level back",
         "@eval_when_start (2) { print two\n 1 print later }\n",
         -2.0,
         {"print@0 two", "print@1 later", "print@1 top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Performance p;
        ASSERT_TRUE(p.load(std::string(c.clauses) + body));
        EXPECT_EQ(p.core->start_offset(), c.offset);
        ASSERT_TRUE(p.command("start", {road::text("")}));
        for (double t = 0.05; t <= 3.0; t += 0.05)
            p.advance_to(t);
        EXPECT_EQ(p.sent, c.expected);
        EXPECT_FALSE(p.reported("start action too long"));
    }
}

TEST(CoreStart, EveryStartRunsTheClausesAgainAndALoadReplacesThem) {
    Performance p;
    ASSERT_TRUE(p.load(std::string("@eval_when_start (1) { print warm }\n") + body));
    ASSERT_TRUE(p.command("start", {road::text("")}));
    p.advance_to(2.0);
    ASSERT_TRUE(p.command("stop"));
    ASSERT_TRUE(p.command("start", {road::text("")}));
    p.advance_to(4.0);
    // Each start is a new time origin; a clause of instant actions lets the top level
    // start at once.
    EXPECT_EQ(p.sent, (std::vector<std::string>{"print@0 warm", "print@0 top", "print@0 warm",
                                                "print@0 top"}));
    ASSERT_TRUE(p.load(body));
    ASSERT_TRUE(p.command("start", {road::text("")}));
    p.advance_to(5.0);
    // Only the message sent after the second load is left in the list, and no clause of the
    // earlier score runs any more.
    EXPECT_EQ(p.sent, (std::vector<std::string>{"print@0 top"}));
}

TEST(CoreStart, TheStartActionListsAsABootstrapWithoutClauses) {
    Performance p;
    ASSERT_TRUE(p.load(body));
    ASSERT_TRUE(p.core->start_action());
    std::ostringstream os;
    p.core->start_action()->show(os);
    EXPECT_EQ(os.str(), "<Bootstrap>");
    ASSERT_TRUE(p.load(std::string("@eval_when_start { print far }\n") + body));
    // A clause written without a date gets 999999.999, which places it before any ordinary date.
    EXPECT_EQ(p.core->start_offset(), -999999.999);
    EXPECT_EQ(p.core->start_action()->name, "eval_when_start_action");
}
