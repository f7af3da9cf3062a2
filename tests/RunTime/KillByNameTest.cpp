/*
 * Drives a kill action against a running group and checks, from the messages sent and the console
 * lines, what the target expression ended. The parameterised test turns each case into a target,
 * fires the abort between the group's two messages and compares the whole run. A separate test
 * aims at a group that has already finished, where silence about the name is what counts.
 */
#include "ExecTestSupport.h"
#include "Support/Reports.h"
#include "Tree/Actions/Commands.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ex;

namespace {

enum class Target { group_name, unknown_name, exe_of_group, zero, float_value };

struct KillCase {
    const char* what;
    Target target;
    std::vector<std::string> expected;
    const char* report; // a line the console must show, or null
};

class KillByName : public ::testing::TestWithParam<KillCase> {};

} // namespace

// Group "g" sends a at 1 and b at 2; an abort fired at 1.5 names its target.
TEST_P(KillByName, AbortsWhatItNames) {
    const KillCase& c = GetParam();
    Driven d;
    // Delays add up from one action to the next: a is due at 0 + 1 = 1 and b at 1 + 1 = 2, so an
    // abort at 1.5 can only stop b.
    ActionPtr g(d.group("g", {d.message("a", {0}, 1), d.message("b", {1}, 1)}));
    // The number of this run is kept for the case that targets an instance instead of a name.
    const unsigned long id = d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    Expression* target = nullptr;
    switch (c.target) {
    case Target::group_name:
        target = pstring_value("g");
        break;
    case Target::unknown_name:
        target = pstring_value("nothing");
        break;
    case Target::exe_of_group:
        target = new ExeValue(id);
        break;
    case Target::zero:
        target = new IntValue(0);
        break;
    case Target::float_value:
        target = new FloatValue(2.5);
        break;
    }
    ActionPtr abort(new KillAction(target, d.core.get(), "abort", nullptr, nullptr, here()));
    abort->add_followed_by(d.message("after", {0}), here());
    d.advance_to(1.5);
    d.instant([&] { return abort->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(4);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    const auto lines = d.capture.texts();
    if (c.report)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            // Position 0 makes this a prefix match: the line must open with the report but may go
            // on after it.
            return l.find(c.report) == 0;
        })) << c.what;
    else
        EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KillByName,
    ::testing::Values(
        KillCase{"a group by name", Target::group_name, {"a@1 0", "after@1.5 0"}, nullptr},
        KillCase{"an instance by number", Target::exe_of_group, {"a@1 0", "after@1.5 0"}, nullptr},
        KillCase{"zero does nothing", Target::zero, {"a@1 0", "after@1.5 0", "b@2 1"}, nullptr},
        KillCase{"an unknown name",
                 Target::unknown_name,
                 {"a@1 0", "after@1.5 0", "b@2 1"},
                 "abort: bad argument: unknown group 'nothing'"},
        KillCase{"a number that names nothing",
                 Target::float_value,
                 {"a@1 0", "after@1.5 0", "b@2 1"},
                 "abort: cannot abort '2.5'"}));

// A simple curve aborts its own earlier run before each start: a group of the score that
// is not running is nothing to end, not an unknown name.
TEST(KillByNameIdle, AnIdleGroupOfTheScoreIsNotReported) {
    Driven d;
    ActionPtr g(d.group("g", {d.message("a", {0}, 1)}));
    d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(2);
    // The group's only message went out at 1, so at 2 the name is known but has no run left to
    // end.
    ActionPtr abort(
        new KillAction(pstring_value("g"), d.core.get(), "abort", nullptr, nullptr, here()));
    d.instant([&] { return abort->Fire(0.0, 0.0, RELATIVE); });
    const auto lines = d.capture.texts();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("unknown group") != std::string::npos;
    }));
    EXPECT_EQ(d.sent, (std::vector<std::string>{"a@1 0"}));
    d.finish();
}
