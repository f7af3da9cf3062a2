// One segment of a scalar interpolated map: a value moving from a start value to an end
// value over a width, following an interpolation type. A segment always works on an
// offset measured from its own start; the map places it on the abscissa.
#pragma once

#include "Exp/Maps/InterpolationType.h"

#include <ostream>
#include <vector>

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

    // Calculus (SimpleScalarNimCalculus.cpp). The chords of the linearisation join exactly
    // at evaluated points; tol 0 is 4% of the height, a negative tol a share of it.
    std::vector<SimpleScalarNim> linearize(double tol) const;
    void linearize(std::vector<SimpleScalarNim>& out, double tol, int depth, double xa, double ya,
                   double xb, double yb) const;
    double n_integrate(double a, double b, double eps) const;
    // Over the offsets a to b, 0 <= a <= b <= d.
    double integrate(double a, double b) const;
    // The antiderivative that starts at c0; the empty segment when there is no closed form.
    SimpleScalarNim integrate_symb(double c0) const;
    bool has_closed_integral() const;
    SimpleScalarNim derivate() const;
    bool has_closed_derivative() const;

    // Inversions (SimpleScalarNimInverse.cpp). reciproc is the inverse function of a
    // segment that starts at the abscissa x; inverse_symb the pointwise 1/y.
    SimpleScalarNim reciproc(double x) const;
    bool has_closed_reciproc() const;
    SimpleScalarNim inverse_symb() const;
    bool has_closed_inverse() const;
    SimpleScalarNim positive_nim() const;

    // Transformations (SimpleScalarNimTransform.cpp).
    void shift_y_in_place(double delta);
    SimpleScalarNim scale_x(double k) const;
    SimpleScalarNim scale_y(double k) const;
    void scale_in_place(double k);
    // One to three pieces; only the two end values are compared with the band.
    std::vector<SimpleScalarNim> limitor(double lo, double hi) const;

    // Pointwise combination of two segments over the same interval
    // (SimpleScalarNimCombine.cpp); the result takes this segment's width.
    SimpleScalarNim add_sim(const SimpleScalarNim& o) const;
    SimpleScalarNim times_sim(const SimpleScalarNim& o) const;
    SimpleScalarNim divide_sim(const SimpleScalarNim& o) const;
    int degree() const;

    // The slope of a linear segment: c / d, w for a ramp, 0 for a constant tail or a
    // segment without width (a jump has no slope to speak of).
    double linear_slope() const;
    // The part of the segment between the offsets a and b; exact for linear and
    // parameterised kinds (their parameters move to the new origin), the approximate
    // slice for the easing kinds.
    SimpleScalarNim exact_slice(double a, double b) const;
    // The linear segment of width 0 and value 0 that operations without an answer give.
    static SimpleScalarNim empty();

private:
    bool is_start_value(double start, double magnitude) const;
};

// The height of a segment from y to y1: a linear segment between two infinite values is
// flat, not NaN.
double nim_height(interpolate_type k, double y, double y1);

std::ostream& operator<<(std::ostream& os, const SimpleScalarNim& s);
