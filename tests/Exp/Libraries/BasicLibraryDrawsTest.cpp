// Random draws, tolerant comparisons, extremes, clearing and tracing switches of the
// basic library, called by name through the registry.
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Functions/UserFunction.h"

#include <set>
#include <thread>

namespace {

using namespace lt;

// Calls the draws, comparisons, extremes, clearing and tracing functions by name and compares
// their results. A check row holds the function name, its arguments, the expected value and, where
// a report is due, the number of reports. Reports pile up over the rows of a test, so errors()[k]
// follows the order of the failing rows. Tests that alter a setting, such as the tolerance ratio
// or the traced functions, depend on the order of their statements.
class BasicDrawsTest : public LibraryTest {};

TEST_F(BasicDrawsTest, DrawsStayInTheirRanges) {
    // The draws are random, so the loop checks bounds over many rounds and not exact values.
    for (int k = 0; k < 200; ++k) {
        const double r = call("@random", {})->get_double();
        EXPECT_TRUE(r >= 0.0 && r < 1.0);
        // Each element of the tab is the upper bound for the draw at the same position.
        Value pair = call("@rand", {make_tab({I(10), I(20)})});
        EXPECT_LT(elements(pair)[0]->get_double(), 10.0);
        EXPECT_LT(elements(pair)[1]->get_double(), 20.0);
        // The sign of the bound is dropped: -3 draws from 0, 1 and 2.
        const long n = call("@rand_int", {I(-3)})->get_int();
        EXPECT_TRUE(n >= 0 && n <= 2) << n;
    }
    // A bound of zero leaves nothing to draw from; the result is 0, without a report.
    check({{"@rand_int", {I(0)}, I(0)}});
    EXPECT_TRUE(errors().empty());
    // A wrong argument count is reported, yet the call still gives a Float.
    Value r = call("@random", {I(1)});
    EXPECT_TRUE(r->is<FloatValue>());
    EXPECT_EQ(errors().back(), "Bad arguments number in call of random (1 provided, 0 expected)");
}

// Each thread draws its own sequence, the same from the same start: two instances on
// two threads do not disturb each other.
TEST_F(BasicDrawsTest, UniformDrawsArePerThreadAndRepeatable) {
    auto first_draws = [] {
        std::vector<double> d;
        for (int k = 0; k < 5; ++k)
            d.push_back(uniform_draw());
        return d;
    };
    std::vector<double> a, b;
    // Both sequences are drawn on new threads, because the test's own thread may have drawn before
    // and would not be at the start of its sequence.
    std::thread ta([&] { a = first_draws(); });
    std::thread tb([&] { b = first_draws(); });
    // Both threads must have ended before a and b are read, as they write them without a lock.
    ta.join();
    tb.join();
    EXPECT_EQ(a, b);
    // Five distinct values rule out a constant generator, which would pass the equality above.
    EXPECT_EQ(std::set<double>(a.begin(), a.end()).size(), 5u);
    for (double x : a)
        EXPECT_TRUE(x >= 0.0 && x < 1.0);
}

TEST_F(BasicDrawsTest, Between) {
    // Both bounds are strict, so 1 is not between 1 and 3. Tabs are compared by position and a
    // scalar serves for each position: 1 < 3 < 4 and 2 < 3 < 5. Two empty tabs have no position
    // that could fail, while sizes 1 and 2 are refused.
    check({
        {"@between", {I(1), I(2), I(3)}, B(true)},
        {"@between", {I(1), I(1), I(3)}, B(false)},
        {"@between", {make_tab({I(1), I(2)}), I(3), make_tab({I(4), I(5)})}, B(true)},
        {"@between", {make_tab({}), I(3), make_tab({})}, B(true)},
        {"@between", {make_tab({I(1)}), I(3), make_tab({I(4), I(5)})}, Value(), 1},
        {"@between", {I(1), str("2"), I(3)}, Value(), 1},
        // A bad element fails its position after one report.
        {"@between", {make_tab({str("a"), str("b")}), I(3), I(4)}, B(false), 1},
    });
    EXPECT_EQ(errors()[0], "@between: vector argument of unequal size");
    EXPECT_EQ(errors()[1],
              "@between: bad argument type: numeric and/or tab (of numeric) is recquired");
    EXPECT_EQ(errors()[2], "@between: non numeric argument");
}

TEST_F(BasicDrawsTest, ApproxIsRelativeToTheLargerMagnitude) {
    // The gap is divided by the larger magnitude: 5/105 is about 0.05 and passes, 20/120 is about
    // 0.17 and fails. With a tab each position must pass, so 10 against 101 fails the whole call.
    check({
        {"@approx", {I(100), I(105)}, B(true)},
        {"@approx", {I(100), I(120)}, B(false)},
        {"@approx", {I(0), I(0)}, B(true)},
        {"@approx", {I(0), I(1)}, B(false)},
        // Negative numbers are held to the same tolerance as positive ones.
        {"@approx", {I(-1), I(-100)}, B(false)},
        {"@approx", {I(-100), I(-105)}, B(true)},
        {"@approx", {I(-100), I(100)}, B(false)},
        {"@approx", {make_tab({I(100), I(10)}), I(101)}, B(false)},
        {"@approx", {make_tab({I(100), I(99)}), I(101)}, B(true)},
        {"@approx", {str("a"), I(1)}, Value(), 1},
    });
    const size_t slot = static_cast<size_t>(genv.system_slot(GlobalEnvironment::SV_APPROX_RATIO));
    // Writes the ratio straight into the slot of the system variable that @approx reads.
    auto set_ratio = [&](const Value& v) { globals.get_vm(slot).h_insert(v, 0.0, 0.0); };
    // A negative ratio counts by its magnitude: 40/140 is about 0.29, beyond the default tolerance
    // but within 0.5.
    set_ratio(F(-0.5));
    check({{"@approx", {I(100), I(140)}, B(true)}});
    // A ratio that is not a number gives the same answers as the default one, without a report.
    set_ratio(str("wide"));
    check({{"@approx", {I(100), I(120)}, B(false)}, {"@approx", {I(100), I(105)}, B(true)}});
}

TEST_F(BasicDrawsTest, ExtremesAndKeys) {
    // The largest value, 5, sits at the smallest key, so mixing up keys and values would show.
    const Value m = make_map({{I(1), I(5)}, {I(2), I(3)}, {I(3), F(3.0)}});
    // Empty containers give undef silently, whereas a wrong kind is reported. A nim of one
    // dimension gives a Float and one of two dimensions a tab with one entry per dimension.
    check({
        {"@min_val", {m}, I(3)},
        {"@max_val", {m}, I(5)},
        {"@min_key", {m}, I(1)},
        {"@max_key", {m}, I(3)},
        {"@max_key", {make_map({})}, Value()},
        {"@min_val", {make_tab({I(4), F(-1.0), I(7)})}, F(-1.0)},
        {"@max_val", {make_tab({})}, Value()},
        {"@min_key", {nim(1, 3)}, F(0.0)},
        {"@max_key", {nim(2, 3)}, make_tab({F(2.0), F(2.0)})},
        {"@max_val", {nim(1, 3)}, F(4.0)},
        {"@min_val", {nim(2, 2)}, make_tab({F(0.0), F(0.0)})},
        {"@min_key", {make_tab({I(1)})}, Value(), 1},
        {"@clear", {nim(1)}, Value(), 1},
        {"@min_val", {I(1)}, Value(), 1},
    });
    EXPECT_EQ(errors()[0], "@min_key: Bad argument type in function call Tab [baf3a]");
}

TEST_F(BasicDrawsTest, ClearEmptiesForEveryHolder) {
    const Value tab = make_tab({I(1), I(2)});
    const Value also = tab;
    Value cleared = call("@clear", {tab});
    EXPECT_TRUE(elements(also).empty());
    // The result holds the same data pointer as the argument: the tab is emptied in place and no
    // new one is made.
    EXPECT_EQ(cleared->as<TabValue>()->val, also.forget().as<TabValue>()->val);
    const Value m = make_map({{I(1), I(2)}});
    call("@clear", {m});
    EXPECT_TRUE(entries(m).empty());
}

TEST_F(BasicDrawsTest, TracingSwitches) {
    auto* f = new UserFunction(&genv, "$f", nullptr, nullptr, i(0), line(1), false);
    auto* g = new UserFunction(&genv, "$g", nullptr, nullptr, i(0), line(1), false);
    check({{"@Tracing", {}, B(true)}});
    EXPECT_TRUE(f->is_traced() && g->is_traced());

    // Functions can be given by name or by value, also inside a tab.
    check({{"@UnTracing", {make_tab({str("$f"), FctValue(g)})}, B(true)}});
    EXPECT_FALSE(f->is_traced() || g->is_traced());

    // Arguments that cannot be used make the result false but do not stop the others: $f is still
    // switched on.
    check({{"@Tracing", {str("$f"), I(3), str("$nowhere")}, B(false)}});
    EXPECT_TRUE(f->is_traced());
    EXPECT_FALSE(g->is_traced());
    // The unusable 1.5 comes first, and the symbol after it still takes effect.
    check({{"@UnTracing", {make_tab({F(1.5)}), symb("$f")}, B(false)}});
    EXPECT_FALSE(f->is_traced());
    // Warnings, not errors.
    EXPECT_TRUE(errors().empty());
    const auto warnings = posts();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "WARNING: ignore argument 3 in @Tracing");
    EXPECT_EQ(warnings[1], "WARNING: ignore element (in tab argument) 1.5 in @UnTracing");
}

TEST_F(BasicDrawsTest, ParserBuildersCallTheComparisons) {
    CallExpression* b = own(make_between(&core, i(1), i(2), i(3), line(1)));
    EXPECT_TRUE(same(b->eval(), B(true)));
    // 30/130 is about 0.23, outside the default tolerance.
    CallExpression* a = own(make_approx(&core, i(100), i(130), line(2)));
    EXPECT_TRUE(same(a->eval(), B(false)));
}

} // namespace
