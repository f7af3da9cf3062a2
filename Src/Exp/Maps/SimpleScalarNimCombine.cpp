// Pointwise sum, product and quotient of two segments that cover the same interval. Sums
// of linear and poly3 segments and of two segments of one easing kind, and products of
// polynomials up to degree 3, are exact; every other pair becomes the chord between the
// combined end values, with a note on the console.
#include "Exp/Maps/SimpleScalarNim.h"

#include "Exp/Maps/NimNote.h"

#include <cmath>

namespace {

// A height given as such, except between two infinite values of a linear segment.
double height_of(interpolate_type k, double start, double height) {
    if (k == IT_LINEAR && std::isinf(start) && std::isinf(start + height)) return 0;
    return height;
}

// Over an infinite width only straight lines and constants make sense: the tail of a map.
SimpleScalarNim linear_tail(double width, double start, double slope) {
    SimpleScalarNim r = SimpleScalarNim::with_fields(IT_LINEAR, width, start,
                                                     slope == 0 ? 0.0 : INFINITY, 0, 0, slope, 1.0);
    r.simplify_ssn();
    return r;
}

// y0 + w·x + v·x² + u·x³ at x.
double poly_at(const SimpleScalarNim& s, double x) {
    return s.y0 + x * (s.w + x * (s.v + s.u * x));
}

void post_pair_note(const char* fmt, interpolate_type a, interpolate_type b) {
    post_nim_note(fmt, interpol_to_str(a).c_str(), interpol_to_str(b).c_str());
}

} // namespace

int SimpleScalarNim::degree() const {
    if (kind != IT_POLY3) return -1;
    if (u != 0) return 3;
    if (v != 0) return 2;
    return w != 0 ? 1 : 0;
}

SimpleScalarNim SimpleScalarNim::add_sim(const SimpleScalarNim& o) const {
    if (o.kind < kind) return o.add_sim(*this);
    const double start = y0 + o.y0;
    const double height = c + o.c;
    if (std::isinf(d)) return linear_tail(d, start, linear_slope() + o.linear_slope());

    SimpleScalarNim r;
    if (kind == IT_LINEAR && o.kind < IT_POLY3) {
        r = with_fields(o.kind, d, start, height_of(o.kind, start, height), 0, 0, 0, 1.0);
    } else if (kind == IT_LINEAR && o.kind == IT_POLY3) {
        r = with_fields(IT_POLY3, d, start, height, o.u, o.v, linear_slope() + o.w, 1.0);
    } else if (kind == o.kind && kind < IT_POLY3) {
        r = with_fields(kind, d, start, height, 0, 0, 0, 1.0);
    } else if (kind == IT_POLY3 && o.kind == IT_POLY3) {
        r = with_fields(IT_POLY3, d, start, height, u + o.u, v + o.v, w + o.w, 1.0);
    } else {
        post_pair_note("Problem in add_sim, not yet implemented with interpolation %s and %s", kind,
                       o.kind);
        r = SimpleScalarNim(IT_LINEAR, d, start, start + height);
    }
    r.simplify_ssn();
    return r;
}

SimpleScalarNim SimpleScalarNim::times_sim(const SimpleScalarNim& o) const {
    if (o.kind < kind) return o.times_sim(*this);
    const double start = y0 * o.y0;
    if (d == 0) return with_fields(IT_LINEAR, 0, start, 0, 0, 0, 0, 1.0);

    const bool both_linear = kind == IT_LINEAR && o.kind == IT_LINEAR;
    if (std::isinf(d)) {
        // Two tails: (y0a + sa·x)·(y0b + sb·x), whose height is infinite unless constant.
        const double sa = linear_slope();
        const double sb = o.linear_slope();
        if (!both_linear || sa * sb == 0) {
            if (!both_linear)
                post_pair_note("Problem in times_sim, not yet implemented with interpolation %s "
                               "and %s",
                               kind, o.kind);
            return linear_tail(d, start, both_linear ? y0 * sb + sa * o.y0 : 0.0);
        }
        SimpleScalarNim r = with_fields(IT_POLY3, d, start, std::copysign(INFINITY, sa * sb), 0,
                                        sa * sb, y0 * sb + sa * o.y0, 1.0);
        r.simplify_ssn();
        return r;
    }

    SimpleScalarNim r;
    if (kind == IT_POLY3 && o.kind == IT_POLY3 && degree() + o.degree() <= 3) {
        const double w1 = y0 * o.w + w * o.y0;
        const double v1 = y0 * o.v + w * o.w + v * o.y0;
        const double u1 = y0 * o.u + w * o.v + v * o.w + u * o.y0;
        r = with_fields(IT_POLY3, d, start, poly_at(*this, d) * poly_at(o, d) - start, u1, v1, w1,
                        1.0);
    } else if (kind == IT_LINEAR && o.kind == IT_POLY3 && o.u == 0) {
        const double sa = linear_slope();
        r = with_fields(IT_POLY3, d, start, (y0 + c) * (o.y0 + o.w * d + o.v * d * d) - start,
                        sa * o.v, y0 * o.v + sa * o.w, y0 * o.w + sa * o.y0, 1.0);
    } else if (both_linear) {
        const double sa = linear_slope();
        const double sb = o.linear_slope();
        r = with_fields(IT_POLY3, d, start, (y0 + c) * (o.y0 + o.c) - start, 0, sa * sb,
                        o.y0 * sa + y0 * sb, 1.0);
    } else {
        post_pair_note("Problem in times_sim, not yet implemented with interpolation %s and %s",
                       kind, o.kind);
        r = SimpleScalarNim(IT_LINEAR, d, start, (y0 + c) * (o.y0 + o.c));
    }
    r.simplify_ssn();
    return r;
}

SimpleScalarNim SimpleScalarNim::divide_sim(const SimpleScalarNim& o) const {
    // A quotient by a value 0 is taken as 0: a map must not carry NaN or infinities.
    auto quotient = [](double a, double b) { return b == 0 ? 0.0 : a / b; };
    const double q0 = quotient(y0, o.y0);
    if (d == 0) return with_fields(IT_LINEAR, 0, q0, 0, 0, 0, 0, 1.0);

    const bool o_constant = o.d < NIM_EPS || (o.kind == IT_LINEAR && std::fabs(o.c) < NIM_EPS);
    if (!o_constant)
        post_pair_note("Simplification in divide_sim with interpolation %s and %s", kind, o.kind);
    if (std::isinf(d)) return linear_tail(d, q0, o_constant ? quotient(linear_slope(), o.y0) : 0.0);
    SimpleScalarNim r(IT_LINEAR, d, q0, quotient(y0 + c, o.y0 + o.c));
    return r;
}
