// A broadcast of an object reaches every instance alive when it is called, and none when
// there is none; each instance knows itself.
#include "ExecTestSupport.h"
#include "Parser/parsedriver.h"
#include "RunTime/Core/CoreExecutionRoad.h"
#include "Support/Reports.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

using namespace ex;

namespace {

const char* const object = "@obj_def O($id) {\n"
                           "  @local $x := 0\n"
                           "  @broadcast @shout($w) { $x := $w + $id }\n"
                           "  @whenever ($x > 0) { if (@is_obj_O($THISOBJ)) { heard $id $x\n } }\n"
                           "}\n";

struct BroadcastCase {
    const char* what;
    const char* actions; // after the first event
    std::vector<std::string> expected;
};

const BroadcastCase broadcast_cases[] = {
    {"two instances",
     "  obj::O(1)\n  obj::O(2)\n  1 @shout(10)\n",
     {"heard@1 1 11", "heard@1 2 12"}},
    {"an instance killed before",
     "  obj::O(1)\n  obj::O(2)\n  1/2 abort obj::O\n  1 @shout(10)\n",
     {}},
    {"no instance", "  1 @shout(10)\n", {}},
    {"an instance made after", "  1 @shout(10)\n  1 obj::O(3)\n  1 @shout(1)\n", {"heard@3 3 4"}},
};

class Broadcasts : public ::testing::TestWithParam<BroadcastCase> {};

} // namespace

TEST_P(Broadcasts, ReachTheInstancesAliveWhenCalled) {
    const BroadcastCase& c = GetParam();
    Driven d;
    ParseDriver parser;
    parser.core = d.core.get();
    std::unique_ptr<Score> score =
        parser.parse_string(std::string(object) + "NOTE 60 1\n" + c.actions);
    ASSERT_NE(score, nullptr) << c.what;
    ASSERT_GE(score->events().size(), 2u);
    d.instant([&] {
        score->events()[1]->fire_associated_action();
        return 0ul;
    });
    d.advance_to(5);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    EXPECT_TRUE(reports::errors(d.capture).empty())
        << c.what << ": " << reports::errors(d.capture).front();
    EXPECT_TRUE(d.capture.texts(host_console::LineKind::warning).empty())
        << c.what << ": " << d.capture.texts(host_console::LineKind::warning).front();
    // The instances run the score's process: they go before the score does, as the score
    // facet has them go before it loads another.
    {
        ProtectEnv lock(d.genv());
        d.core->road().killall(*d.core);
    }
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(Table, Broadcasts, ::testing::ValuesIn(broadcast_cases));
