// A map as the breakpoints of a curve that plays it: delays in beats from the widths of
// the first dimension, values and interpolations per dimension.
#include "Exp/Maps/NewInterpolatedMap.h"

#include "Exp/Expressions/Expression.h"
#include "Exp/Maps/NimTestSupport.h"
#include "Tree/duration.h"

#include <sstream>

namespace {

// "delay: values | type" per breakpoint.
std::string listed(const break_point_t& points) {
    // The delay printed first is the time since the previous breakpoint, not a position on the
    // curve.
    std::ostringstream os;
    for (const NimBreakpoint& p : points) {
        os << p.delay->number << ":";
        for (const Expression* v : p.values)
            v->show(os << " ");
        p.type->show(os << " | ") << "\n";
    }
    return os.str();
}

NewInterpolatedMap one_dimension() {
    NewInterpolatedMap m({IT_LINEAR}, {0}, {0}, {2}, {2});
    m.add_last(IT_CUBIC_IN, 1, 3);
    return m;
}

// Linear first segments (0 -> 1 and 1 -> 3), then a cubic one and a steeper linear one
// (a linear one of the same slope would extend the first) of width 1.
NewInterpolatedMap two_dimensions(double second_width) {
    // Only the second dimension's first width varies. With 2 both dimensions change segment
    // together; with 3 their first breakpoints lie apart.
    NewInterpolatedMap m({IT_LINEAR, IT_LINEAR}, {0, 0}, {0, 1}, {2, second_width}, {1, 3});
    m.add_last({IT_CUBIC_IN, IT_LINEAR}, {1, 1}, {2, 5});
    return m;
}

using NimBreakpointsTest = NimTest;

} // namespace

// Two segments give three breakpoints. Each one carries the width of the segment before it, hence
// 0 for the first, and the type of the segment that starts there. The last starts none and is
// given "linear".
TEST_F(NimBreakpointsTest, OneBreakpointPerSegmentEnd) {
    // What counts in these cases is the number of variables, so the entry itself is null.
    const std::vector<Reference*> one_variable(1, nullptr);
    const struct {
        NewInterpolatedMap map;
        const char* points;
    } cases[] = {
        {one_dimension(), "0: 0.0 | \"linear\"\n2: 2.0 | \"cubic\"\n1: 3.0 | \"linear\"\n"},
        {two_dimensions(2), "0: TAB[0.0, 1.0] | TAB[\"linear\", \"linear\"]\n"
                            "2: TAB[1.0, 3.0] | TAB[\"cubic\", \"linear\"]\n"
                            "1: TAB[2.0, 5.0] | TAB[\"linear\", \"linear\"]\n"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<break_point_t> points = c.map.make_breakpoints_from_nim(one_variable);
        ASSERT_NE(points, nullptr) << (errors().empty() ? "" : errors().front());
        EXPECT_EQ(listed(*points), c.points);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(NimBreakpointsTest, WhatACurveCannotPlayIsRefused) {
    const std::vector<Reference*> one_variable(1, nullptr), two_variables(2, nullptr);
    const struct {
        NewInterpolatedMap map;
        const std::vector<Reference*>* vars;
        const char* error;
    } cases[] = {
        {one_dimension(), &two_variables,
         "NIM in DataCurve: several iteration variables: Not Yet Implemented  [nim13a]"},
        {NewInterpolatedMap(), &one_variable, "NIM in DataCurve: empty NIM [nim13b]"},
        {two_dimensions(3), &one_variable,
         "NIM in DataCurve: non uniform delay not yet implemented [nim13c] (1 0 2.000000 "
         "3.000000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case expects exactly two errors, so those of the case before must be dropped first.
        forget();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.map.make_breakpoints_from_nim(*c.vars), nullptr);
        // The capture has to be closed in the same pass, since the test library allows only one
        // capture of stderr at a time. It is read before the assertion that could leave the loop.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(errors().size(), 2u);
        EXPECT_EQ(errors()[0], c.error);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(errors()[1].rfind("Internal Error (please report): ", 0), 0u) << errors()[1];
        // The only two-dimensional map here is the one with unequal widths, and it is the one case
        // where the map itself is written to stderr.
        EXPECT_EQ(err.find("NIM en cause: ") != std::string::npos, c.map.dimension() == 2);
    }
}
