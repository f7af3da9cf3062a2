// One segment of a scalar interpolated map: a value moving from a start value to an end
// value over a width, following an interpolation type. A segment always works on an
// offset measured from its own start; the map places it on the abscissa.
#pragma once

#include "Exp/InterpolationType.h"

#include <ostream>

// The tolerance of every comparison of abscissae and values of interpolated maps.
constexpr double NIM_EPS = 2.220446049250313e-11;

// a and b equal, or closer than NIM_EPS.
inline bool nim_equal(double a, double b) {
    return a == b || (a - b < NIM_EPS && b - a < NIM_EPS);
}

class SimpleScalarNim {
public:
    interpolate_type kind = IT_LINEAR;
    double d = 0.0;  // width; may be +infinity for the last segment of a map
    double y0 = 0.0; // start value
    double c = 0.0;  // height: the end value is y0 + c; infinite for a ramp of slope w
    double u = 0.0;
    double v = 0.0;
    double w = 0.0; // also the slope of a linear segment of infinite width
    double alpha = 1.0;

    SimpleScalarNim() = default;
    // From kind, width, start and end values; simplified.
    SimpleScalarNim(interpolate_type k, double width, double y, double y1);
    // Every field as given, not simplified.
    static SimpleScalarNim with_fields(interpolate_type k, double width, double y0, double c,
                                       double u, double v, double w, double alpha);

    double end_value() const { return y0 + c; }
    bool is_ramp() const;

    double eval(double x) const;
    double min_val() const;
    double max_val() const;
    bool is_con() const;

    void keep_before(double x);
    void keep_after(double x);
    SimpleScalarNim slice(double a, double b) const;
    void simplify_ssn();
    bool check(bool report) const;
};

// The height of a segment from y to y1: a linear segment between two infinite values is
// flat, not NaN.
double nim_height(interpolate_type k, double y, double y1);

std::ostream& operator<<(std::ostream& os, const SimpleScalarNim& s);
