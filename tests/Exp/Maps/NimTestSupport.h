// What the map tests share: a fixture that collects the console and counts the errors.
#pragma once

#include "Base/Error.h"
#include "Exp/Maps/SimpleScalarNim.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

class NimTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_console::set_echo(false);
        reset_global_error_counter();
    }
    void TearDown() override { host_console::set_echo(true); }

    std::vector<std::string> errors() const { return reports::errors(capture); }
    std::vector<std::string> posts() const { return reports::posts(capture); }
    int error_count() const { return get_global_error_counter(); }
    void forget() {
        capture.clear();
        reset_global_error_counter();
    }

    host_console::Capture capture;
};

namespace nim_support {

constexpr double INF = std::numeric_limits<double>::infinity();

inline SimpleScalarNim seg(interpolate_type k, double d, double y0, double c, double u = 0,
                           double v = 0, double w = 0, double alpha = 1.0) {
    return SimpleScalarNim::with_fields(k, d, y0, c, u, v, w, alpha);
}

// A parameterised segment whose start and end values are those of its formula.
inline SimpleScalarNim fitted(interpolate_type k, double d, double u, double v, double w,
                              double alpha = 1.0) {
    // A non-zero height, or the plog formula reads its start value.
    SimpleScalarNim s = SimpleScalarNim::with_fields(k, d, 0, 1, u, v, w, alpha);
    s.y0 = s.eval(1e-300);
    s.c = s.eval(std::nextafter(d, 0.0)) - s.y0;
    return s;
}

} // namespace nim_support
