#include "RunTime/Execution/ExecOdeCurve.h"

#include "ExecTestSupport.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Support/Reports.h"
#include "Tree/Actions/OdeCurve.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace ex;

namespace {

struct Rhs : FunctionDefinition {
    Rhs() : FunctionDefinition("@decay", 3, yy::location()) {}
    Value apply(_param_t&) const override { return Value(); }
};

// dy/dt = -y
long decay(double, const std::vector<double>* y, std::vector<double>* ydot) {
    for (std::size_t i = 0; i < y->size(); ++i)
        (*ydot)[i] = -(*y)[i];
    return 0;
}

// dy/dt = -y until t passes 0.35, where the integrator is told the right-hand side cannot
// be evaluated.
long decay_then_fail(double t, const std::vector<double>* y, std::vector<double>* ydot) {
    if (t > 0.35) return -1;
    return decay(t, y, ydot);
}

// Refuses every date past the start: the integrator fails on its way to the first point.
long fail_past_start(double t, const std::vector<double>* y, std::vector<double>* ydot) {
    if (t > 0.0) return -1;
    return decay(t, y, ydot);
}

// An ODE curve over the global $y, sending "y" with $y at each step, its right-hand side
// compiled to `f`.
struct DecayCurve {
    DecayCurve(Driven& d, rhs_t f, const char* time, double grain, long async) {
        Environment& g = d.genv()->frame();
        g.set_var(g.define_var("$y", false, -1), IntValue(0));
        ode_t o;
        o.initial = {"$y", TabValue(std::make_shared<data_tab_t>(
                                        std::initializer_list<Value>{FloatValue(1.0)}))
                               .clone()};
        o.equation = {std::string("$y"), ode_term_t{false, &rhs, std::string(time), "$y"}, {}};
        if (async > 0) o.parameters.emplace_back("async", new IntValue(async));
        auto* y = new Var(d.core.get(), "$y", here());
        Expression::finalize(y, &g);
        auto* lines = new std::list<std::list<Expression*>*>{new std::list<Expression*>{y}};
        auto* attributes = new AttributeList{new GrainAttribute(new CorvDuration(grain, RELATIVE)),
                                             new ActionAttribute(Action::make_message(
                                                 d.core.get(), pstring_value("y"), lines, here()))};
        const std::string name = "ode";
        curve = new OdeCurve(d.core.get(), &name, nullptr, attributes, std::move(o), nullptr,
                             nullptr, here(), &list);
        owner.reset(curve);
        Expression::finalize(curve->model->state.get(), &g);
        OdeCompiledEntries entries;
        entries.rhs = [&](const FunctionDefinition* h) { return h == &rhs ? f : nullptr; };
        compiled = curve->model->finalize(entries);
        (void)list.take_all();
    }

    Rhs rhs;
    OdeCurveList list;
    OdeCurve* curve = nullptr;
    ActionPtr owner;
    bool compiled = false;
};

struct OdeCase {
    const char* what;
    const char* time;
    double grain;
    double delay;      // the firing's lateness
    std::size_t steps; // messages expected within one second
    long async = 0;    // points the solver thread computes ahead
};

class OdeCurveRuns : public ::testing::TestWithParam<OdeCase> {};

} // namespace

TEST_P(OdeCurveRuns, FollowsTheExponentialDecayAtItsGrain) {
    const OdeCase& c = GetParam();
    Driven d;
    DecayCurve ode(d, &decay, c.time, c.grain, c.async);
    ASSERT_TRUE(ode.compiled);

    const unsigned long id = d.instant([&] { return ode.curve->Fire(0.0, c.delay, RELATIVE); });
    d.advance_to(1.0 + 1e-6);
    EXPECT_EQ(d.sent.size(), c.steps) << c.what;
    EXPECT_EQ(id != 0, c.steps > 0) << c.what;
    for (std::size_t i = 0; i < d.sent.size(); ++i) {
        // "y@date value"
        std::istringstream in(d.sent[i].substr(2));
        double date = 0, value = 0;
        in >> date >> value;
        EXPECT_NEAR(date, static_cast<double>(i) * c.grain, 1e-4) << c.what << " " << d.sent[i];
        EXPECT_NEAR(value, std::exp(-date), 1e-4) << c.what << " " << d.sent[i];
    }
    EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
    if (!d.sent.empty()) {
        EXPECT_EQ(d.sent.front(), "y@0 1.0") << c.what;
    }
    d.finish();
    EXPECT_EQ(d.genv()->live_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Grains, OdeCurveRuns,
    ::testing::Values(OdeCase{"relative time, a tenth of a beat", "$RNOW", 0.1, 0.0, 11},
                      OdeCase{"physical time, a quarter", "$NOW", 0.25, 0.0, 5},
                      OdeCase{"fired late, it runs nothing", "$RNOW", 0.1, 0.5, 0},
                      OdeCase{"solved ahead on a thread of its own", "$RNOW", 0.1, 0.0, 11, 4},
                      OdeCase{"solved ahead past the queue", "$NOW", 0.25, 0.0, 5, 40}));

namespace {

class OdeCurveFailures : public ::testing::TestWithParam<long> {};

// Fires a curve over `f` solved with `async` points ahead (0: by its step) and runs one
// second: the curve sends `sent`, still runs after its firing instant only when
// `outlives_firing`, reports the failure once and leaves nothing running.
void expect_failure_ends_curve(rhs_t f, long async, bool outlives_firing,
                               const std::vector<std::string>& sent) {
    Driven d;
    DecayCurve ode(d, f, "$RNOW", 0.1, async);
    ASSERT_TRUE(ode.compiled);
    EXPECT_EQ(d.instant([&] { return ode.curve->Fire(0.0, 0.0, RELATIVE); }) != 0u,
              outlives_firing);
    d.advance_to(1.0 + 1e-6);
    EXPECT_EQ(d.sent, sent);
    // A failure met in a later wake-up also names the curve it ran in.
    const auto errors = reports::errors(d.capture);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "ode: error in integration (akode)");
    EXPECT_LE(errors.size(), 2u);
    for (std::size_t i = 1; i < errors.size(); ++i)
        EXPECT_EQ(errors[i], "    current scope: ode");
    EXPECT_EQ(d.genv()->live_count(), 0u);
    d.finish();
}

} // namespace

// An integrator that fails ends its curve at the step that meets the failure, whether the
// step integrates itself or waits for a solver thread: the scheduler goes on, nothing is
// left running, and the failure is reported once.
TEST_P(OdeCurveFailures, TheFailureEndsTheCurveAndTheRestRuns) {
    expect_failure_ends_curve(&decay_then_fail, GetParam(), true, {"y@0 1.0", "y@0.1 0.904837"});
}

// A failure on the way to the first point ends the curve within its firing instant, after
// it has published its initial state, whether or not its solver thread has already ended
// by the time the curve is started.
TEST_P(OdeCurveFailures, AFailureBeforeTheFirstPointEndsTheCurveInItsFiringInstant) {
    expect_failure_ends_curve(&fail_past_start, GetParam(), false, {"y@0 1.0"});
}

INSTANTIATE_TEST_SUITE_P(Solving, OdeCurveFailures, ::testing::Values(0L, 4L, 40L));
