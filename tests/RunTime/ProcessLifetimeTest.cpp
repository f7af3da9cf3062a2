// A score that goes while instances of its processes and objects still run (a value may
// even hold one) ends them first: nothing they would do later happens, and nothing reaches
// the score's freed actions afterwards.
#include "ExecTestSupport.h"
#include "Parser/parsedriver.h"
#include "Support/Reports.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

using namespace ex;

namespace {

// An instance of P or S sends begin at once and owes end 5 later, so it is still running when the
// score goes at 2. O adds its $id to what is shouted: @shout(10) to O(1) sets $x to 11, which
// sends "heard 1 11".
const char* const definitions = "@obj_def O($id) {\n"
                                "  @local $x := 0\n"
                                "  @broadcast @shout($w) { $x := $w + $id }\n"
                                "  @whenever ($x > 0) { heard $id $x\n }\n"
                                "}\n"
                                "@proc_def ::P($n) {\n"
                                "  begin $n\n"
                                "  5 end $n\n"
                                "}\n"
                                "@proc_def ::S($n) @StaticScope {\n"
                                "  begin $n\n"
                                "  5 end $n\n"
                                "}\n";

struct LifetimeCase {
    const char* actions;
    std::vector<std::string> expected; // all that is ever sent
};

class ScoreGoesFirst : public ::testing::TestWithParam<LifetimeCase> {};

} // namespace

// Fires the note's actions by hand, deletes the score at 2 and runs on to 8. An instance that
// outlived the score would send its end at 5, and that extra message would fail the comparison.
TEST_P(ScoreGoesFirst, ItsRunningInstancesEndQuietly) {
    const LifetimeCase& c = GetParam();
    Driven d;
    ParseDriver parser;
    parser.core = d.core.get();
    std::unique_ptr<Score> score =
        parser.parse_string(std::string(definitions) + "NOTE 60 1\n" + c.actions);
    ASSERT_NE(score, nullptr);
    d.instant([&] {
        score->events()[1]->fire_associated_action();
        return 0ul;
    });
    d.advance_to(2);
    score.reset();
    d.advance_to(8);
    EXPECT_EQ(d.sent, c.expected);
    EXPECT_TRUE(reports::errors(d.capture).empty());
}

// The instance is in turn unheld, held by a variable, in a static scope, given a ==> continuation,
// and an object with a live whenever. The continuation's "after 1" must not appear either: ending
// with the score does not trigger it.
INSTANTIATE_TEST_SUITE_P(Table, ScoreGoesFirst,
                         ::testing::Values(LifetimeCase{"  ::P(1)\n", {"begin@0 1"}},
                                           LifetimeCase{"  let $x := ::P(1)\n", {"begin@0 1"}},
                                           LifetimeCase{"  let $x := ::S(1)\n", {"begin@0 1"}},
                                           LifetimeCase{"  ::P(1)\n  ==> after 1\n", {"begin@0 1"}},
                                           LifetimeCase{"  let $o := obj::O(1)\n  1 @shout(10)\n",
                                                        {"heard@1 1 11"}}));
