/*
 * Checks the form of abort that names both an owner and a child, so that only the child is
 * silenced while the owner plays on. The first part builds the actions by hand: each case supplies
 * an owner expression and a target, the abort fires before the owner has sent anything, and the
 * messages and console text are compared with the case. The second part loads small scores written
 * in the score language and steps a performance through them, so the same behaviour is also
 * reached by way of the parser.
 */
#include "ExecTestSupport.h"
#include "RoadTestSupport.h"
#include "Tree/Actions/Commands.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ex;

namespace {

// The kinds of owner expression tried. The idle owner is "inner" itself, a group the score knows
// but which has not started when the abort fires. Zero and undefined must pass quietly, whereas a
// float is reported.
enum class Of { owner_name, owner_exe, idle_owner, unknown_owner, zero, undefined, float_value };

struct KillOfCase {
    const char* what;
    const char* target; // null: a number, which names no group
    Of of;
    std::vector<std::string> expected;
    const char* report; // a line the console must show, or null for none at all
};

class KillOf : public ::testing::TestWithParam<KillOfCase> {};

// Finds the text anywhere in a console line, so a case may give just the part of a report that
// matters, without what stands before it.
bool shown(const host_console::Capture& capture, const char* part) {
    const auto lines = capture.texts();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

} // namespace

// Group "g" sends a at 1 and runs its child group "inner" (b) at 2; an abort of fired at
// 0.5 names the child and the owner.
TEST_P(KillOf, CancelsTheNamedChildInsideTheOwner) {
    const KillOfCase& c = GetParam();
    Driven d;
    // a is due at 1 and inner at 1 + 1 = 2, where it sends b at once. The abort at 0.5 therefore
    // comes before the child exists as a run: it has to cancel a launch that is still ahead, not
    // stop something already playing.
    ActionPtr g(d.group("g", {d.message("a", {0}, 1), d.group("inner", {d.message("b", {1})}, 1)}));
    const unsigned long id = d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    Expression* owner = nullptr;
    switch (c.of) {
    case Of::owner_name:
        owner = pstring_value("g");
        break;
    case Of::owner_exe:
        owner = new ExeValue(id);
        break;
    case Of::idle_owner:
        owner = pstring_value("inner");
        break;
    case Of::unknown_owner:
        owner = pstring_value("nothing");
        break;
    case Of::zero:
        owner = new IntValue(0);
        break;
    case Of::undefined:
        owner = new UndefValue();
        break;
    case Of::float_value:
        owner = new FloatValue(2.5);
        break;
    }
    // The casts give both branches of the conditional the same pointer type. The number 3 stands
    // in where a case has no name, to provoke the bad argument report.
    Expression* target = c.target ? static_cast<Expression*>(pstring_value(c.target))
                                  : static_cast<Expression*>(new IntValue(3));
    ActionPtr abort(
        new KillActionOf(owner, target, d.core.get(), "abort", nullptr, nullptr, here()));
    abort->add_followed_by(d.message("after", {0}), here());
    d.advance_to(0.5);
    d.instant([&] { return abort->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(4);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    // Without a report the console must be entirely empty, not merely free of errors, so any extra
    // line printed by a quiet case fails it.
    if (c.report)
        EXPECT_TRUE(shown(d.capture, c.report)) << c.what;
    else
        EXPECT_TRUE(d.capture.texts().empty()) << c.what;
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(Owners, KillOf,
                         ::testing::Values(KillOfCase{"a child by the owner's name",
                                                      "inner",
                                                      Of::owner_name,
                                                      {"after@0.5 0", "a@1 0"},
                                                      nullptr},
                                           KillOfCase{"a child by the owner's number",
                                                      "inner",
                                                      Of::owner_exe,
                                                      {"after@0.5 0", "a@1 0"},
                                                      nullptr},
                                           KillOfCase{"a name no child bears changes nothing",
                                                      "other",
                                                      Of::owner_name,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      nullptr},
                                           KillOfCase{"an owner of the score that is not running",
                                                      "inner",
                                                      Of::idle_owner,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      nullptr},
                                           KillOfCase{"an owner that names nothing",
                                                      "inner",
                                                      Of::unknown_owner,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      "abort of unknown group 'nothing'"},
                                           KillOfCase{"zero does nothing",
                                                      "inner",
                                                      Of::zero,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      nullptr},
                                           KillOfCase{"undefined does nothing",
                                                      "inner",
                                                      Of::undefined,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      nullptr},
                                           KillOfCase{"an owner of another kind",
                                                      "inner",
                                                      Of::float_value,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      "abort of : cannot abort '2.5'"},
                                           KillOfCase{"a target that is no name",
                                                      nullptr,
                                                      Of::owner_name,
                                                      {"after@0.5 0", "a@1 0", "b@2 1"},
                                                      "abort of : bad argument"}));

// The same through the score language: the loop's running body and a named group.
TEST(KillOfScore, AnAbortOfInTheScoreSilencesTheChild) {
    struct Case {
        const char* what;
        const char* score;
        std::vector<std::string> expected;
    };
    // At 60 BPM a beat lasts one second, so delays read as seconds: a at 1, inner at 2, the abort
    // at 0.5. The two scores differ only in the owner's name, so the lost "print@2 b" can only
    // come from the abort.
    const Case cases[] = {
        {"a group's child",
         "BPM 60\n"
         "NOTE 60 1.0 e1\n"
         "    group g {\n"
         "        1 print a\n"
         "        1 group inner { print b }\n"
         "    }\n"
         "    0.5 abort inner of g\n",
         {"print@1 a"}},
        {"an unknown owner leaves everything",
         "BPM 60\n"
         "NOTE 60 1.0 e1\n"
         "    group g {\n"
         "        1 print a\n"
         "        1 group inner { print b }\n"
         "    }\n"
         "    0.5 abort inner of nothing\n",
         {"print@1 a", "print@2 b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        road::Performance p;
        ASSERT_TRUE(p.load(c.score));
        ASSERT_TRUE(p.command("start", {road::text("")}));
        // This brings the first note, e1, whose actions launch the group; the times in the
        // expected lists count from here.
        ASSERT_TRUE(p.command("nextevent"));
        // Steps of 0.25 are exact in binary, so t reaches 3.0 without rounding and the run goes
        // well past 2, where b would print.
        for (double t = 0.25; t <= 3.0; t += 0.25)
            p.advance_to(t);
        EXPECT_EQ(p.sent, c.expected);
    }
}
