// Data curves: the group built from a map's breakpoints, and the samples assigned to the
// written variables.
#include "Tree/Curves/CurveTestSupport.h"

#include "Exp/Maps/NewInterpolatedMap.h"
#include "Tree/Curves/DataCurve.h"

using namespace ct;

namespace {

// Builds data curves in the global frame and reads back the single group they generate, as plain
// numbers that a table can compare.
struct DataCurveTest : CurveTest {
    std::unique_ptr<DataCurveModel> data_curve(std::initializer_list<const char*> names) {
        // The written variables come from targets(), so the fixture keeps them alive and bound.
        // The grain is half a beat, which sets the spacing of the samples expected below.
        auto d = std::make_unique<DataCurveModel>(&core, "dc", yy::location(), *targets(names),
                                                  nullptr, CorvDuration(0.5, RELATIVE));
        // Binds the abscissa in the same global frame as the targets. The group writes it and
        // fire_action reads it, and a test can set it by name with set_global.
        Expression::finalize(d->abscissa, &globals);
        return d;
    }
    // The at(0) throws if no group was built, so callers check build_curve first. The first delay
    // is 0, the start of the curve, and the others are the distances between successive
    // breakpoints.
    static std::vector<double> delays_of(const DataCurveModel& d) {
        std::vector<double> out;
        for (const CorvDuration* x : d.groups.at(0).delays)
            out.push_back(x->eval());
        return out;
    }
    static std::vector<double> values_of(const DataCurveModel& d) {
        std::vector<double> out;
        const auto& row = d.groups.at(0).segments.at(0);
        for (const SimpleContFunction& s : row)
            out.push_back(s.start_value->eval()->get_double());
        // Segments share their end points, so n segments give n start values plus the end of the
        // last one: n + 1 values, as many as there are delays. An empty row gives no values, since
        // back() needs an element.
        if (!row.empty()) out.push_back(row.back().end_value->eval()->get_double());
        return out;
    }
};

// y = 2x over [0, 2], then from 4 to 5 over [2, 3].
std::shared_ptr<NewInterpolatedMap> bent_line() {
    // The first four vectors give the starting and ending points of the first segment for the sole
    // dimension: from (0, 0) to (2, 4). The step passed to add_last is relative, so 1 moves the
    // end from 2 to 3, but the value 5 is absolute.
    auto m = std::make_shared<NewInterpolatedMap>(std::vector<interpolate_type>{IT_LINEAR},
                                                  std::vector<double>{0}, std::vector<double>{0},
                                                  std::vector<double>{2}, std::vector<double>{4});
    m->add_last(IT_LINEAR, 1, 5);
    return m;
}

// The first dimension breaks at 0, 1 and 2, the second at 0, second_break and 2. The last step of
// the second is 2 - second_break so that both dimensions end together at 2 for any choice of the
// middle point.
std::shared_ptr<NewInterpolatedMap> two_dims(double second_break) {
    auto m = std::make_shared<NewInterpolatedMap>(
        std::vector<interpolate_type>{IT_LINEAR, IT_LINEAR}, std::vector<double>{0, 0},
        std::vector<double>{0, 10}, std::vector<double>{1, second_break},
        std::vector<double>{1, 20});
    m->add_last({IT_LINEAR, IT_LINEAR}, {1, 2 - second_break}, {5, 30});
    return m;
}

// At abscissa 0 the three dimensions give 0, 1 and 2, so each value tells which dimension it came
// from.
std::shared_ptr<NewInterpolatedMap> three_dims() {
    return std::make_shared<NewInterpolatedMap>(
        std::vector<interpolate_type>{IT_LINEAR, IT_LINEAR, IT_LINEAR},
        std::vector<double>{0, 0, 0}, std::vector<double>{0, 1, 2}, std::vector<double>{1, 1, 1},
        std::vector<double>{1, 2, 3});
}

// The group plays the abscissa, not the map's values: its points are the breakpoints of all
// dimensions put in order. With breaks at 1 and 1.5 the values are 0, 1, 1.5, 2 and the delays 0,
// 1, 0.5, 0.5. A break at 1.00005 is too close to 1 to make a point of its own and the point stays
// at 1.
TEST_F(DataCurveTest, TheGroupRunsThroughTheMergedBreakpointsOfEveryDimension) {
    struct Case {
        const char* what;
        std::shared_ptr<NewInterpolatedMap> map;
        std::vector<double> delays, values;
    };
    const Case cases[] = {
        {"one dimension", bent_line(), {0, 2, 1}, {0, 2, 3}},
        {"two dimensions", two_dims(1.5), {0, 1, 0.5, 0.5}, {0, 1, 1.5, 2}},
        {"close breakpoints merge", two_dims(1.00005), {0, 1, 1}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        auto d = data_curve({"$y"});
        ASSERT_TRUE(d->build_curve(*c.map)) << c.what;
        ASSERT_EQ(d->groups.size(), 1u);
        EXPECT_EQ(delays_of(*d), c.delays) << c.what;
        EXPECT_EQ(values_of(*d), c.values) << c.what;
        for (const SimpleContFunction& s : d->groups[0].segments[0])
            EXPECT_EQ(s.interpolation->eval()->get_ustring(), "linear");
    }
}

// The curve spans 3 beats at a grain of 0.5, which makes 7 samples. The slope is 2 up to abscissa
// 2 and 1 after it, so the step in y goes from 1 to 0.5: 4, then 4.5, then 5.
TEST_F(DataCurveTest, EverySampleAssignsTheMapAtTheAbscissa) {
    auto d = data_curve({"$y"});
    const auto map = bent_line();
    ASSERT_TRUE(d->build_curve(*map));
    std::vector<double> dates;
    d->action = [&](double date) { dates.push_back(date); };
    // The copy must be taken before the second build_curve, which builds the model's group anew
    // while this run still plays the old points.
    SeqContFunction run_copy = d->groups[0];
    d->build_curve(*bent_line()); // a later firing: the copy keeps its own points
    curve_state s;
    s.exec = &run;
    std::vector<double> ys;
    // The increment uses the delay that eval has just left in s.next. At tempo 60 beats and
    // seconds coincide, so run.seconds can be set to the beat.
    for (double beat = 0; !s.finished; beat += s.next) {
        run.seconds = beat;
        run_copy.eval(s, beat);
        // Must follow eval, which writes the abscissa of this sample. fire_action then reads it,
        // assigns the map's value to $y and calls the action.
        d->fire_action(beat, map);
        ys.push_back(global("$y")->get_double());
    }
    EXPECT_EQ(ys, (std::vector<double>{0, 1, 2, 3, 4, 4.5, 5}));
    EXPECT_EQ(dates.size(), ys.size());
    EXPECT_TRUE(errors().empty());
}

// A single variable accepts a map of any dimension and receives a tab when there are several, so
// that case is no error. With several variables a mismatch is reported, yet the leading variables
// that have a matching dimension are still assigned and the action still fires.
TEST_F(DataCurveTest, DimensionMismatchesAreReportedAtEverySample) {
    struct Case {
        const char* what;
        std::shared_ptr<NewInterpolatedMap> map;
        std::initializer_list<const char*> names;
        std::vector<std::string> errors;
        std::vector<std::string> shown; // the variables after the sample
    };
    const Case cases[] = {
        {"a tab for one variable", two_dims(1.5), {"$t"}, {}, {"TAB[0.0, 10.0]"}},
        {"three dimensions, two variables",
         three_dims(),
         {"$a", "$b"},
         {"DataCurve: mismatch between nim dimension (3) and the number of sampling variables (2)"},
         {"0.0", "1.0"}},
        {"one dimension, two variables",
         bent_line(),
         {"$p", "$q"},
         {"DataCurve: mismatch between nim dimension (1) and the number of sampling variables (2)"},
         {"0.0", "<undef>"}},
    };
    for (const Case& c : cases) {
        host_console::Capture capture;
        auto d = data_curve(c.names);
        int fired = 0;
        d->action = [&](double) { ++fired; };
        ASSERT_TRUE(d->build_curve(*c.map));
        // No group runs here, so the abscissa is set by hand before the sample is taken.
        set_global(d->abscissa->name, FloatValue(0));
        d->fire_action(0, c.map);
        EXPECT_EQ(errors_of(capture), c.errors) << c.what;
        std::vector<std::string> shown;
        for (const char* n : c.names)
            shown.push_back(show(global(n)));
        // With three dimensions the third value is dropped; with one dimension $q gets nothing and
        // stays undefined.
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(fired, 1) << c.what;
    }
}

// A default-built map gives the group no point to start from. build_curve then reports the curve
// by its name, returns false and leaves groups empty, so a caller must not go on to groups[0].
TEST_F(DataCurveTest, AMapWithoutBreakpointsHasNothingToPlay) {
    auto d = data_curve({"$y"});
    EXPECT_FALSE(d->build_curve(NewInterpolatedMap()));
    EXPECT_TRUE(d->groups.empty());
    EXPECT_EQ(errors(),
              std::vector<std::string>{"DataCurve dc: the map has no breakpoint to play"});
}

} // namespace
