/*
 * Checks the dates at which a loop runs its body, for numeric, tab, invalid and zero periods, and
 * how it catches up when it is fired late, after a stall or under a latency. The tests on Driven
 * build an Lfwd around one message, fire it inside an instant, move the time on where needed and
 * compare d.sent, whose entries read as receiver, date and argument. The last test loads a score
 * text instead and plays it by commands. Errors are read back from the capture, so a silent
 * failure in a good case shows up too.
 */
#include "RunTime/Execution/ExecLoop.h"

#include "ExecTestSupport.h"
#include "Platform/Max/ext_time.h"
#include "RoadTestSupport.h"
#include "Support/Reports.h"
#include "Tree/Actions/Loops.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace ex;

namespace {

// The period expression of each case, built fresh for its loop.
enum class Period { one, tab123, text, empty_tab, zero };

Expression* period_expression(Period p) {
    // Wraps each number as an IntValue in a vector the TabValue shares; an empty list gives a tab
    // with no elements, which the empty_tab case needs.
    auto tab = [](std::initializer_list<long> xs) {
        data_tab_t elements;
        for (long x : xs)
            elements.push_back(IntValue(x));
        return new TabValue(std::make_shared<data_tab_t>(std::move(elements)));
    };
    switch (p) {
    case Period::one:
        return new IntValue(1);
    case Period::tab123:
        return tab({1, 2, 3});
    case Period::text:
        return pstring_value("fast");
    case Period::empty_tab:
        return tab({});
    case Period::zero:
        return new IntValue(0);
    }
    // No enumerator gets here; the line only gives every path a return value.
    return nullptr;
}

struct LoopCase {
    const char* what;
    Period period;
    long during_count; // -1: none
    // Beats between the loop's date and its firing; above 0 it selects Fire_late, otherwise Fire.
    double late;
    // Where the run stops; an iteration written later than this must not be listed in expected.
    double horizon;
    std::vector<std::string> expected;
    const char* error; // a text the errors must contain, or null
};

class LoopRuns : public ::testing::TestWithParam<LoopCase> {};

} // namespace

TEST_P(LoopRuns, IterationsAtTheirDates) {
    const LoopCase& c = GetParam();
    Driven d;
    auto* body = new ActionList{d.message("tick", {7})};
    CorvDuration period(period_expression(c.period), RELATIVE);
    // With -1 the count stays null, and the loop is then given no clause at all rather than this
    // empty one.
    DuringClause during{nullptr, c.during_count >= 0 ? new IntValue(c.during_count) : nullptr};
    const std::string name = "l";
    ActionPtr loop(new Lfwd(d.core.get(), &name, nullptr, &period, nullptr, body, nullptr,
                            c.during_count >= 0 ? &during : nullptr, here()));
    d.instant([&] {
        return c.late > 0 ? loop->Fire_late(0.0, c.late, RELATIVE) : loop->Fire(0.0, 0.0, RELATIVE);
    });
    d.advance_to(c.horizon);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    const auto errors = reports::errors(d.capture);
    // The text has to open a message, not just occur in it. Other errors may stand beside it, so
    // one match is enough.
    if (c.error) {
        // A constant text is also refused where the loop is built.
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
            return e.find(c.error) == 0;
        })) << c.what;
    } else {
        EXPECT_TRUE(errors.empty()) << c.what;
    }
    d.finish();
}

// The tab case starts with its second element: waits of 2, 3 and 1 give 0, 2, 5 and 6, and the
// next, at 8, is past the horizon. In the late case the iterations written at 0, 1, 2 and 3 are
// overdue and fire together, and the one written at 4 comes 4 - 3.5 = 0.5 later. A bad period
// still lets the first iteration through.
INSTANTIATE_TEST_SUITE_P(
    Periods, LoopRuns,
    ::testing::Values(
        LoopCase{
            "period 1", Period::one, -1, 0, 2.5, {"tick@0 7", "tick@1 7", "tick@2 7"}, nullptr},
        LoopCase{
            "during count 3", Period::one, 3, 0, 10, {"tick@0 7", "tick@1 7", "tick@2 7"}, nullptr},
        LoopCase{"tab period waits 2, 3, 1",
                 Period::tab123,
                 -1,
                 0,
                 7,
                 {"tick@0 7", "tick@2 7", "tick@5 7", "tick@6 7"},
                 nullptr},
        LoopCase{"a text period stops the loop",
                 Period::text,
                 -1,
                 0,
                 3,
                 {"tick@0 7"},
                 "Bad period in loop (expect a numeric or a tab of numeric, got a 'String'"},
        LoopCase{"an empty tab period is reported",
                 Period::empty_tab,
                 -1,
                 0,
                 3,
                 {"tick@0 7"},
                 "Bad period in loop (expect a non-empty tab of numeric)"},
        LoopCase{"3.5 beats late catches up, then waits half a beat",
                 Period::one,
                 -1,
                 3.5,
                 1.2,
                 {"tick@0 7", "tick@0 7", "tick@0 7", "tick@0 7", "tick@0.5 7"},
                 nullptr}));

// A stalled scheduler: the wake-ups written at 2 s and 3 s come at 3.3 s. Both fire
// then, late, and the loop is back on its written dates. A stall of more than fifty
// periods is no runaway: every missed iteration fires and the loop goes on.
TEST(ExecLoop, AfterAStallTheLoopKeepsItsWrittenDates) {
    struct Case {
        double period;
        double stall_to; // seconds
        double horizon;
        std::size_t late; // iterations fired at the end of the stall
        std::vector<std::string> after;
    };
    // With period 0.01 the iterations at 0 and 0.01 fire before the stall. Those written from 0.02
    // to 1.00 are overdue at 1.005, which makes 99, and the loop resumes at 1.01.
    const Case cases[] = {
        {1, 3.3, 6.5, 2, {"tick@4 7", "tick@5 7", "tick@6 7"}},
        {0.01, 1.005, 1.03, 99, {"tick@1.01 7", "tick@1.02 7", "tick@1.03 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        Driven d;
        auto* body = new ActionList{d.message("tick", {7})};
        CorvDuration period(new FloatValue(c.period), RELATIVE);
        const std::string name = "l";
        ActionPtr loop(new Lfwd(d.core.get(), &name, nullptr, &period, nullptr, body, nullptr,
                                nullptr, here()));
        d.instant([&] { return loop->Fire(0.0, 0.0, RELATIVE); });
        // One and a half periods in, the iterations at 0 and at one period have fired and the next
        // is still waiting.
        d.advance_to(c.period * 1.5);
        ASSERT_EQ(d.sent.size(), 2u);
        host_time::advance_simulated(c.stall_to * 1000.0);
        // The small margin keeps an iteration written right at the horizon, such as 1.03, inside
        // the run despite rounding.
        d.advance_to(c.horizon + 1e-6);
        ASSERT_EQ(d.sent.size(), 2 + c.late + c.after.size());
        // A stream prints 3.3 as it stands in the sent lines, where std::to_string would pad it to
        // 3.300000.
        std::ostringstream stalled;
        stalled << "tick@" << c.stall_to << " 7";
        for (std::size_t k = 2; k < 2 + c.late; ++k)
            EXPECT_EQ(d.sent[k], stalled.str()) << k;
        EXPECT_EQ(std::vector<std::string>(d.sent.begin() + long(2 + c.late), d.sent.end()),
                  c.after);
        EXPECT_TRUE(reports::errors(d.capture).empty());
        d.finish();
    }
}

TEST(ExecLoop, AZeroPeriodIsAbortedAfterTenThousandIterations) {
    Driven d;
    auto* body = new ActionList{d.message("tick", {7})};
    CorvDuration period(new IntValue(0), RELATIVE);
    const std::string name = "l";
    ActionPtr loop(
        new Lfwd(d.core.get(), &name, nullptr, &period, nullptr, body, nullptr, nullptr, here()));
    // Twice the messages expected in this single instant, so that the batch limit is not what ends
    // the loop.
    d.core->max_messages_in_batch = 20000;
    // No time passes between iterations, so all of them run inside this call; the loop is over
    // when it returns, and the number is 0.
    EXPECT_EQ(d.instant([&] { return loop->Fire(0.0, 0.0, RELATIVE); }), 0u);
    EXPECT_EQ(d.sent.size(), 10000u);
    const auto errors = reports::errors(d.capture);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("More than 10000 iterations in a loop with a 0. period. Loop "
                                 "aborted!"),
              std::string::npos);
    d.finish();
}

// A latency puts the loop's own scope ahead of the musician: the iterations up to where
// the scope stands run at once, the next ones at their dates in that scope.
TEST(ExecLoop, TheFirstIterationIsLateByItsScopesLatency) {
    struct Case {
        const char* attributes;
        std::vector<std::string> expected;
    };
    // At 60 BPM a beat is a second, so both kinds of latency compare directly. With 1/2, the
    // iterations written at 0, 0.25 and 0.5 run at once and the one at 0.75 comes at 0.75 - 0.5 =
    // 0.25. With 0.25 s only the first two are due at once. The clause in the score ends each run
    // at five lines.
    const Case cases[] = {
        {"@tight",
         {"print@0 tick", "print@0.25 tick", "print@0.5 tick", "print@0.75 tick", "print@1 tick"}},
        {"@tight @latency 1/2",
         {"print@0 tick", "print@0 tick", "print@0 tick", "print@0.25 tick", "print@0.5 tick"}},
        {"@tight @latency 0.25 s",
         {"print@0 tick", "print@0 tick", "print@0.25 tick", "print@0.5 tick", "print@0.75 tick"}},
        {"@latency 1/2",
         {"print@0 tick", "print@0 tick", "print@0 tick", "print@0.25 tick", "print@0.5 tick"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        road::Performance p;
        ASSERT_TRUE(p.load(std::string("BPM 60\nNOTE 60 8.0 e1\n    loop l 1/4 ") + c.attributes +
                           " { print tick\n    } during [5 #]\n"));
        ASSERT_TRUE(p.command("start", {road::text("")}));
        ASSERT_TRUE(p.command("nextevent"));
        // Steps of 1/8 are exact in binary, so t gathers no rounding error and meets each
        // quarter-beat date exactly.
        for (double t = 0.125; t <= 3.0; t += 0.125)
            p.advance_to(t);
        EXPECT_EQ(p.sent, c.expected);
        EXPECT_TRUE(reports::errors(p.capture).empty());
    }
}
