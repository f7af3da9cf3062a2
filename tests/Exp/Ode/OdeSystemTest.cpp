// ODE systems on the integrator: accuracy against closed forms in every mode, the
// sampling grid, root events, restarts and the set-up errors.
#include "Exp/Ode/OdeSystem.h"
#include "DampedOscillator.h"
#include "Support/Reports.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace damped_oscillator;

// With a slope of 1 the state equals the time passed plus the starting value, so any recorded
// state shows directly when it was taken.
long clock_rhs(double, const std::vector<double>*, std::vector<double>* d) {
    (*d)[0] = 1;
    return 0;
}
// Returns -1 where the other functions return 0, and leaves the derivative unwritten.
long failing_rhs(double, const std::vector<double>*, std::vector<double>*) {
    return -1;
}
// On the clock this goes from -0.6 through zero at time 0.6 while rising, a root that lies between
// two sampling dates.
double at_six_tenths(double, const std::vector<double>* y) {
    return (*y)[0] - 0.6;
}

// Resets the global error counter and silences the console for each test, then turns the echo on
// again for whatever runs next. Messages gather in capture throughout one test, so several checks
// look at the last error or compare the number of errors.
struct OdeSystemTest : ::testing::Test {
    OdeSystemTest() {
        reset_global_error_counter();
        host_console::set_echo(false);
    }
    ~OdeSystemTest() override { host_console::set_echo(true); }
    std::vector<std::string> errors() const { return reports::errors(capture); }
    // A system of one variable starting from 0 at time 0. The two small numbers are the relative
    // and the absolute tolerance, order -1 asks for the default, and the 0 after it selects the
    // builtin solver.
    static ode_system clock(int order = -1) {
        return ode_system({0.0}, 0.0, 0.25, "clock", clock_rhs, "-", nullptr, 1e-8, 1e-10, order, 0,
                          yy::location());
    }
    host_console::Capture capture;
};

// The mode follows from which functions are given: 1 for an explicit part alone, 2 for an implicit
// one alone, 3 for both. A linear solver exists only where there is an implicit part. The
// integration tolerance is far below the 1e-6 allowed against the closed form, which leaves room
// for error building up over the interval.
TEST_F(OdeSystemTest, TheDampedOscillatorFollowsItsClosedFormInEveryMode) {
    struct Case {
        const char* what;
        rhs_t fE, fI;
        int order;
        odetype_t mode;
    };
    // The mixed method of the default order meets its tolerance only loosely on this
    // problem; the fifth order holds it.
    const Case cases[] = {{"explicit", oscillator, nullptr, -1, 1},
                          {"implicit", nullptr, oscillator, -1, 2},
                          {"imex", spring, damping, 5, 3}};
    for (const Case& c : cases) {
        ode_system s({1.0, 0.0}, 0.0, 0.1, "fE", c.fE, "fI", c.fI, 1e-12, 1e-14, c.order, 0,
                     yy::location());
        EXPECT_EQ(s.type(), c.mode) << c.what;
        EXPECT_EQ(s.has_linear_solver(), c.fI != nullptr) << c.what;
        ASSERT_TRUE(s.eval(5.0, 0.1, RECORD_ALL)) << c.what;
        // From 0 to 5 in steps of 0.1 makes 50 samples, since the start itself is not recorded.
        ASSERT_EQ(s.recorded_times.size(), 50u) << c.what;
        for (size_t i = 0; i < s.recorded_times.size(); ++i)
            EXPECT_NEAR(s.recorded_states[i][0], closed_form(s.recorded_times[i]), 1e-6)
                << c.what << " at " << s.recorded_times[i];
        EXPECT_EQ(s.exchange_time, s.recorded_times.back()) << c.what;
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(OdeSystemTest, OneStepAtATimeReachesTheSameStates) {
    ode_system s({1.0, 0.0}, 0.0, 0.1, "fE", oscillator, "-", nullptr, 1e-10, 1e-12, -1, 0,
                 yy::location());
    // Comes before the first one_step_eval, whose results are then read from the exchange fields.
    s.set_one_step_exchange_buffer();
    // Multiples of 0.25 are exact in binary, so the loop reaches 3 itself and the time below can
    // be compared for equality.
    for (double t = 0.25; t <= 3; t += 0.25) {
        // Starts as true so that the check below proves the call writes it.
        bool root = true;
        double reached = -1;
        ASSERT_TRUE(s.one_step_eval(t, root, reached));
        EXPECT_FALSE(root);
        EXPECT_EQ(s.exchange_time, t);
        EXPECT_NEAR(s.exchange_state[0], closed_form(t), 1e-6);
    }
}

TEST_F(OdeSystemTest, SamplesLieOnTheGridAfterTheStartAndARootTakesItsGridPoint) {
    ode_system s = clock();
    ASSERT_TRUE(s.eval(1.0, 0.25, RECORD_ALL));
    EXPECT_EQ(s.recorded_times, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));

    ode_system r = clock();
    // An empty list of directions is accepted and the rising root is found; the system further
    // down asks for rising crossings with 1.
    r.add_rootfinding({at_six_tenths}, {});
    ASSERT_TRUE(r.eval(1.0, 0.25, RECORD_ALL));
    // The root at 0.6 replaces the sample due at 0.75, giving 0.25, 0.5, 0.6 and 1.0. The count
    // stays at four, and sampling goes on at 1.0 rather than 0.4 later.
    ASSERT_EQ(r.recorded_times.size(), 4u);
    EXPECT_NEAR(r.recorded_times[2], 0.6, 1e-8);
    EXPECT_EQ(r.recorded_times[3], 1.0);
    // Root indices point into recorded_times, and the flag list has one entry per root with one
    // flag per root function.
    EXPECT_EQ(r.root_indices, std::vector<int>{2});
    EXPECT_EQ(r.root_flags_list, (std::vector<std::vector<bool>>{{true}}));

    ode_system step = clock();
    step.add_rootfinding({at_six_tenths}, {1});
    step.set_one_step_exchange_buffer();
    bool root = false;
    double t = 0;
    // The step stops at the root instead of going on to 1.0, and both t and exchange_time give the
    // date reached.
    ASSERT_TRUE(step.one_step_eval(1.0, root, t));
    EXPECT_TRUE(root);
    EXPECT_NEAR(t, 0.6, 1e-8);
    EXPECT_EQ(step.exchange_time, t);
    EXPECT_EQ(step.exchange_root_flags, std::vector<bool>{true});
}

TEST_F(OdeSystemTest, SamplingEdgeCases) {
    ode_system wide = clock();
    ASSERT_TRUE(wide.eval(0.1, 0.25, RECORD_ALL)); // the only sample is beyond the end
    EXPECT_EQ(wide.recorded_times, std::vector<double>{0.25});
    EXPECT_NEAR(wide.exchange_state[0], 0.25, 1e-8);

    ode_system none = clock();
    // So short an interval yields no sample: exchange_time is infinite and the state stays the
    // initial one. A caller can tell this from a real sample by testing for infinity.
    ASSERT_TRUE(none.eval(1e-12, 0.25, RECORD_END));
    EXPECT_TRUE(std::isinf(none.exchange_time));
    EXPECT_EQ(none.exchange_state, std::vector<double>{0.0});
    EXPECT_TRUE(errors().empty());

    struct Case {
        double tn, grain;
        const char* error;
    };
    // Zero, a negative number and NaN give the same message. NaN makes every ordering comparison
    // false, so a check written as grain <= 0 would let it through. In the last case, doubles near
    // 1e17 lie 16 apart, so adding 1 leaves the date unchanged and sampling could not advance.
    const Case refused[] = {{1, 0, "ode system: sampling step cannot be negative"},
                            {1, -0.5, "ode system: sampling step cannot be negative"},
                            {1, NAN, "ode system: sampling step cannot be negative"},
                            {1e17, 1, "ode system: sampling step 1 vanishes at date 1e+17"}};
    for (const Case& c : refused) {
        // A capture for this case alone, so the expected list holds a single error.
        host_console::Capture one;
        ode_system s = clock();
        EXPECT_FALSE(s.eval(c.tn, c.grain, RECORD_ALL)) << c.grain;
        EXPECT_EQ(reports::errors(one), std::vector<std::string>{c.error});
    }
}

// The order is tested just outside the range of each method and on some of its limits. The value
// -1 is not checked against the range: it stands for the default.
TEST_F(OdeSystemTest, SetUpErrorsThrowWithTheirTexts) {
    struct Case {
        rhs_t fE, fI;
        int order;
        const char* message; // null: construction succeeds
    };
    const Case cases[] = {
        {nullptr, nullptr, -1, "missing an evolution function"},
        {clock_rhs, nullptr, 9, "integration order for explicit methods are in [2..8]"},
        {clock_rhs, nullptr, 1, "integration order for explicit methods are in [2..8]"},
        {nullptr, clock_rhs, 6, "integration order for implicit methods are in [2..5]"},
        {clock_rhs, clock_rhs, 2, "integration order for mixed methods are in [3..5]"},
        {clock_rhs, nullptr, 8, nullptr},
        {nullptr, clock_rhs, 5, nullptr},
        {clock_rhs, clock_rhs, 3, nullptr},
        {clock_rhs, clock_rhs, -1, nullptr},
    };
    for (const Case& c : cases) {
        // Both ways out are checked: a construction that succeeds requires a null message, and an
        // exception requires a message with the same text.
        try {
            ode_system s({0.0}, 0, 0.1, "fE", c.fE, "fI", c.fI, 1e-4, 1e-4, c.order, 0,
                         yy::location());
            EXPECT_EQ(c.message, nullptr) << "order " << c.order;
        } catch (const OdeException& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A negative tolerance means the default of 1e-4, whereas 0 is a real value and is kept: here the
// relative one is replaced and the absolute one stays 0.
TEST_F(OdeSystemTest, NegativeTolerancesBecomeTheDefaultAndZeroStays) {
    ode_system s({0.0}, 0, 0.1, "fE", clock_rhs, "-", nullptr, -1, 0, -1, 1, yy::location());
    EXPECT_EQ(s.reltol(), 1e-4);
    EXPECT_EQ(s.abstol(), 0.0);
    EXPECT_FALSE(s.has_linear_solver()); // no implicit part: no solver whatever lapack says
    struct Case {
        int lapack;
        int size;
        bool uses_lapack;
    };
    // With -1 the choice depends on size: 50000 variables still take the builtin solver, 50001
    // take Lapack. The values 1 and 0 force the choice, even for a single variable.
    for (const Case& c :
         {Case{-1, 50001, true}, Case{-1, 50000, false}, Case{1, 1, true}, Case{0, 1, false}}) {
        // Explicit: the choice is made without building a matrix of that size.
        ode_system l(std::vector<double>(static_cast<size_t>(c.size), 0.0), 0, 0.1, "fE", clock_rhs,
                     "-", nullptr, 1e-4, 1e-4, -1, c.lapack, yy::location());
        EXPECT_EQ(l.uses_lapack(), c.uses_lapack) << c.lapack << " " << c.size;
    }
}

// The implicit part is solved by the solver that was asked for, and both answer alike.
TEST_F(OdeSystemTest, TheLapackSolverIsTheOneUsedWhenAskedAndAnswersAsTheBuiltinOne) {
    struct Case {
        int lapack;
        bool lapack_used;
    };
    std::vector<std::vector<double>> answers;
    // With -1 a system of two variables falls to the builtin solver, being far below the size
    // where Lapack is chosen.
    for (const Case& c : {Case{1, true}, Case{0, false}, Case{-1, false}}) {
        ode_system s({1.0, 0.0}, 0.0, 0.1, "-", nullptr, "fI", oscillator, 1e-12, 1e-14, -1,
                     c.lapack, yy::location());
        EXPECT_EQ(s.solves_with_lapack(), c.lapack_used) << c.lapack;
        ASSERT_TRUE(s.eval(5.0, 0.1, RECORD_ALL)) << c.lapack;
        ASSERT_EQ(s.recorded_times.size(), 50u) << c.lapack;
        std::vector<double> xs;
        for (size_t i = 0; i < s.recorded_times.size(); ++i) {
            EXPECT_NEAR(s.recorded_states[i][0], closed_form(s.recorded_times[i]), 1e-6)
                << c.lapack << " at " << s.recorded_times[i];
            xs.push_back(s.recorded_states[i][0]);
        }
        answers.push_back(xs);
        std::ostringstream stats;
        s.print_stat(stats);
        EXPECT_NE(stats.str().find(c.lapack_used ? "   Lapack solver\n" : "   Builtin solver\n"),
                  std::string::npos)
            << stats.str();
    }
    // The first two answers come from Lapack and from the builtin solver. They must agree to
    // 1e-10, much closer than either is held to the closed form, so a difference between the
    // solvers shows even when both are accurate.
    for (size_t i = 0; i < answers[0].size(); ++i)
        EXPECT_NEAR(answers[0][i], answers[1][i], 1e-10) << i;
    EXPECT_TRUE(errors().empty());
}

// Two refusals behave differently. A state of the wrong size leaves the system as it was, while a
// change of kind disables it for good in this test.
TEST_F(OdeSystemTest, RestartsKeepTheKindOrDisableTheSystem) {
    ode_system s = clock();
    EXPECT_FALSE(s.reInit({1.0, 2.0}, 0, false, nullptr, nullptr));
    EXPECT_EQ(errors().back(), "Ode system: new system in reInit must have the same size as the "
                               "initial one (got 2 expect 1)");
    // Null functions keep the present ones. Starting from 10 at date 2, the clock reads 11 at date
    // 3.
    ASSERT_TRUE(s.reInit({10.0}, 2.0, false, nullptr, nullptr)); // still usable
    ASSERT_TRUE(s.eval(3.0, 0.5, RECORD_ALL));
    EXPECT_NEAR(s.recorded_states.back()[0], 11.0, 1e-8);

    EXPECT_FALSE(s.reInit({0.0}, 0, false, nullptr, clock_rhs));
    EXPECT_EQ(errors().back(), "Ode system: new system in reInit must have a compatible type (was "
                               "explicit, got implicit)");
    // The disabled system refuses to evaluate without reporting again, so the number of errors
    // must not grow.
    const size_t reported = errors().size();
    EXPECT_FALSE(s.eval(1.0, 0.5, RECORD_ALL));
    EXPECT_EQ(errors().size(), reported);
    std::ostringstream os;
    s.print_stat(os);
    EXPECT_EQ(os.str(), "\nSolver in error (bad arguments)\n");

    // A mixed system restarted with one side keeps running on it, the other side nothing.
    ode_system m({0.0}, 0, 0.1, "fE", clock_rhs, "fI", clock_rhs, 1e-8, 1e-10, -1, 0,
                 yy::location());
    // Before the restart both parts add a slope of 1. Had the old implicit part been kept, the
    // state at date 1 would be 2 instead of 1. The type stays 3, as the system is still solved as
    // a mixed one.
    ASSERT_TRUE(m.reInit({0.0}, 0, false, clock_rhs, nullptr));
    ASSERT_TRUE(m.eval(1.0, 0.5, RECORD_ALL));
    EXPECT_NEAR(m.recorded_states.back()[0], 1.0, 1e-8);
    EXPECT_EQ(m.type(), 3);
}

// Two functions with one direction are refused together: none is installed, so the flags remain
// empty even after the exchange buffer is set up.
TEST_F(OdeSystemTest, RootFunctionsNeedOneDirectionEachOrNone) {
    ode_system s = clock();
    s.add_rootfinding({at_six_tenths, at_six_tenths}, {1});
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Ode system: number of zcrossing functions and "
                                       "number of zcrossing directions differs (2 and 1)"});
    s.set_one_step_exchange_buffer();
    EXPECT_TRUE(s.exchange_root_flags.empty());
}

// The failure reaches the caller as a false result and an error message, not as an exception, and
// the system still answers with its explicit type.
TEST_F(OdeSystemTest, AFailingRightHandSideIsReportedAndTheSystemStaysUsable) {
    ode_system s({0.0}, 0, 0.1, "bad", failing_rhs, "-", nullptr, 1e-4, 1e-4, -1, 0,
                 yy::location());
    EXPECT_FALSE(s.eval(1.0, 0.5, RECORD_ALL));
    EXPECT_EQ(errors().back(), "ode: error in integration (akode)");
    EXPECT_EQ(s.type(), 1);
}

TEST_F(OdeSystemTest, StatisticsNameTheMethodAndItsCounts) {
    ode_system s({1.0, 0.0}, 0.0, 0.1, "osc", spring, "damp", damping, 1e-6, 1e-8, 4, 0,
                 yy::location());
    ASSERT_TRUE(s.eval(1.0, 0.5, RECORD_END));
    std::ostringstream os;
    s.print_stat(os);
    const std::string text = os.str();
    // Looks for single lines instead of comparing the whole text, because the counts depend on the
    // steps the integrator takes. Order 4 is reported for both parts of the mixed method, and the
    // relative tolerance also as a percentage: 1e-6 * 100 = 0.0001.
    for (const char* line :
         {"\nSolver Statistics: solve (osc', damp) on [0, 1]\n", "   Mixed method (fE + fI)\n",
          "   Builtin solver\n", "   Integration Explicit method order 4 ",
          "   Integration Implicit method order 4 ", "   Relative tolerance 1e-06 (0.0001%)\n",
          "   Total number of Newton iterations = "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

} // namespace
