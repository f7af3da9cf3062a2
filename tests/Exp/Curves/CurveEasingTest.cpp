// The single-precision easing of curves against the double-precision segments of maps.
#include "Exp/Curves/CurveEasing.h"
#include "Exp/Maps/SimpleScalarNim.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Samples each segment at its start, its end and fifteen interior points, and names the failing
// type in the message, because one loop covers the whole code range from IT_LINEAR to
// IT_SINE_IN_OUT.
TEST(CurveEasingTest, EveryEasingTypeFollowsItsMapSegmentInSinglePrecision) {
    struct Shape {
        float y0, height, width;
    };
    const Shape shapes[] = {{0, 10, 2}, {-3, 7.5f, 0.5f}, {100, -40, 3}};
    for (int code = IT_LINEAR; code <= IT_SINE_IN_OUT; ++code) {
        const auto type = static_cast<interpolate_type>(code);
        for (const Shape& s : shapes) {
            const SimpleScalarNim segment =
                SimpleScalarNim::with_fields(type, s.width, s.y0, s.height, 0, 0, 0, 1);
            // The ends are exact: the curve then assigns the breakpoint values.
            EXPECT_NEAR(curve_easing(0, type, s.y0, s.height, s.width), s.y0, 1e-5)
                << interpol_to_str(type);
            // The tolerance scales with the height: a height of -40 allows 0.004, a height of 10
            // only 0.001.
            EXPECT_NEAR(curve_easing(s.width, type, s.y0, s.height, s.width), s.y0 + s.height,
                        1e-4 * std::fabs(s.height))
                << interpol_to_str(type);
            // Interior sixteenths only, as both ends were checked above. For the shape {100, -40,
            // 3} the bound is 2e-5 * (100 + 80) = 0.0036.
            for (int i = 1; i < 16; ++i) {
                const float x = s.width * static_cast<float>(i) / 16;
                EXPECT_NEAR(curve_easing(x, type, s.y0, s.height, s.width),
                            segment.eval(static_cast<double>(x)),
                            2e-5 * (std::fabs(s.y0) + 2 * std::fabs(s.height)))
                    << interpol_to_str(type) << " at " << x;
            }
        }
    }
}

TEST(CurveEasingTest, CurvesHaveNoClampingAndALinearSegmentWithoutWidthStaysAtItsStart) {
    // 1 + 2 * 3 / 2 = 4, so the line goes on past its end value of 3.
    EXPECT_EQ(curve_easing(3, IT_LINEAR, 1, 2, 2), 4.0f); // beyond the width
    EXPECT_EQ(curve_easing(-1, IT_LINEAR, 1, 2, 2), 0.0f);
    // With a width of 0 there is no slope to follow, so the result is y0 whatever x is.
    EXPECT_EQ(curve_easing(5, IT_LINEAR, 1, 2, 0), 1.0f);
}

TEST(CurveEasingTest, ParameterisedTypesAreAnInternalFaultForCurves) {
    host_console::set_echo(false);
    for (int code = IT_POLY3; code <= IT_DSQRT; ++code) {
        // A fresh capture for each code, so that the count of one error belongs to this call
        // alone.
        host_console::Capture capture;
        EXPECT_EQ(curve_easing(0.5f, static_cast<interpolate_type>(code), 1, 1, 1), 0.0f);
        ASSERT_EQ(reports::errors(capture).size(), 1u);
        // rfind with position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(reports::errors(capture)[0].rfind("Internal Error", 0), 0u);
    }
    host_console::set_echo(true);
}

} // namespace
