/*
 * Runs one small curve on a test stage and compares the dated messages it sends under different
 * synchronisation attributes. The curve is put together from tree nodes instead of being parsed,
 * and its action sends the curve's own variable, so each step leaves one message with a date and a
 * value. A table pairs a factory of attributes with the expected messages. For each row the test
 * makes a new stage, defines the variable, builds the curve, fires it inside an instant and then
 * advances the clock.
 */
#include "Exp/Expressions/Reference.h"
#include "RunTime/Execution/ExecCurve.h"
#include "RunTime/StageSupport.h"
#include "Support/Reports.h"
#include "Tree/Actions/Curves.h"

#include <list>
#include <string>
#include <vector>

using namespace ex;

namespace {

struct LatencyCase {
    const char* what;
    // A factory and not a ready list, because curve_with appends the action to the list and hands
    // it to the curve: each run needs a list of its own.
    std::function<AttributeList*()> sync;
    std::vector<std::string> expected;
};

// curve c @grain 0.25 { $x { 0 0, 1 4 } } @action := show $x, with its synchronisation
// attributes, fired at 0 beside the musician at 60 BPM.
Curve* curve_with(Stage& s, AttributeList* attributes) {
    auto x = [&s] { return s.var("$x"); };
    auto* bps = new std::list<breakpoint*>;
    // Each delay counts from the breakpoint before it. The value rises by 4 over one beat, so the
    // grain of 0.25 gives 0, 1, 2, 3 and 4.
    for (auto [delay, value] : {std::pair{0.0, 0.0}, std::pair{1.0, 4.0}})
        bps->push_back(
            new breakpoint(std::make_pair(new CorvDuration(delay, RELATIVE),
                                          new std::list<Expression*>{new FloatValue(value)}),
                           pstring_value("linear")));
    auto* groups = new CurveGroupList{{new std::list<Reference*>{x()}, bps}};
    auto* lines = new std::list<std::list<Expression*>*>{new std::list<Expression*>{x()}};
    attributes->push_back(
        new ActionAttribute(Action::make_message(s.core.get(), pstring_value("x"), lines, here())));
    const std::string name = "c";
    const CorvDuration grain(0.25, RELATIVE);
    return new Curve(s.core.get(), &name, nullptr, attributes, groups, nullptr, nullptr, &grain,
                     here());
}

} // namespace

// A latency puts the curve's scope ahead of the musician: its first steps are late at once
// and fire together, then it runs on from where its scope stands.
TEST(CurveLatency, TheFirstStepsCatchUpWithTheScope) {
    const LatencyCase cases[] = {
        {"no latency",
         [] { return attributes({new TightAttribute}); },
         {"x@0 0.0", "x@0.25 1.0", "x@0.5 2.0", "x@0.75 3.0", "x@1 4.0"}},
        {"half a beat",
         [] {
             // With a lead of 0.5 the steps of 0, 0.25 and 0.5 are due by date 0, and those of
             // 0.75 and 1 come at 0.25 and 0.5.
             return attributes(
                 {new TightAttribute, new LatencyAttribute(new CorvDuration(0.5, RELATIVE))});
         },
         {"x@0 0.0", "x@0 1.0", "x@0 2.0", "x@0.25 3.0", "x@0.5 4.0"}},
        {"a quarter of a second",
         [] {
             // At 60 BPM 0.25 second is 0.25 beat, so only the first two steps share date 0.
             return attributes(
                 {new TightAttribute, new LatencyAttribute(new CorvDuration(0.25, ABSOLUTE))});
         },
         {"x@0 0.0", "x@0 1.0", "x@0.25 2.0", "x@0.5 3.0", "x@0.75 4.0"}},
    };
    for (const LatencyCase& c : cases) {
        Stage s;
        // The curve never yields -1, so a message sent before the first step had set the variable
        // would show.
        s.define("$x", -1.0);
        ActionPtr curve(curve_with(s, c.sync()));
        s.instant([&] { static_cast<Curve*>(curve.get())->Fire(0.0, 0.0, RELATIVE); });
        // Well past the end of the one-beat curve, so a surplus step would also be recorded.
        s.advance_to(3.0);
        EXPECT_EQ(s.sent, c.expected) << c.what;
        EXPECT_TRUE(reports::errors(s.capture).empty()) << c.what;
        EXPECT_EQ(s.genv()->live_count(), 0u) << c.what;
    }
}
