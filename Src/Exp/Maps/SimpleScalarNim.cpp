/*
 * Evaluates, cuts, simplifies and validates one segment of a scalar map. The kind selects the
 * formula, y0 and c fix the two ends, and u, v, w and alpha shape the kinds that are not easings.
 * Cutting relies on evaluation: the new end values are read from the old fields before any of them
 * changes. Segments built field by field stay raw until simplify_ssn reduces the degenerate ones
 * to linear, and check then tells whether the fields agree with each other.
 */
#include "Exp/Maps/SimpleScalarNim.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Maps/EasingFormulas.h"
#include "Exp/Maps/NimNote.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace {

double pow2(double e) {
    return std::pow(2.0, e);
}

} // namespace

double nim_height(interpolate_type k, double y, double y1) {
    if (k == IT_LINEAR && std::isinf(y) && std::isinf(y1)) return 0.0;
    return y1 - y;
}

// Leaves u, v and w at 0 and alpha at 1, so a ramp of infinite width, whose slope lives in w, has
// to be built through with_fields.
SimpleScalarNim::SimpleScalarNim(interpolate_type k, double width, double y, double y1)
    : kind(k), d(width), y0(y), c(nim_height(k, y, y1)) {
    simplify_ssn();
}

SimpleScalarNim SimpleScalarNim::with_fields(interpolate_type k, double width, double y0, double c,
                                             double u, double v, double w, double alpha) {
    SimpleScalarNim s;
    s.kind = k;
    s.d = width;
    s.y0 = y0;
    s.c = c;
    s.u = u;
    s.v = v;
    s.w = w;
    s.alpha = alpha;
    return s;
}

bool SimpleScalarNim::is_ramp() const {
    return kind == IT_LINEAR && std::isinf(d) && std::isinf(c);
}

// The logarithm and the exponential divide by u: as u shrinks (a tempo that hardly
// changes) their start value ln(v)/u + w, or (e^(-u·w) - v)·alpha/u, is the difference of
// large terms and carries their rounding. When y0 is that start value up to this rounding,
// the value is taken as y0 plus the growth from the start, which log1p and expm1 compute
// without cancellation; otherwise the formula as it stands.
bool SimpleScalarNim::is_start_value(double start, double magnitude) const {
    // The tolerance grows with the terms that were subtracted, not with their small difference:
    // for terms around 1e6 it is about 1.4e-8.
    return std::isfinite(start) && std::fabs(start - y0) <= 64 * DBL_EPSILON * magnitude;
}

// Offsets outside the segment are held at its ends, and both ends are answered from y0 and c
// rather than from the formula. A segment of width 0 therefore acts as a jump, y0 up to offset 0
// and y0 + c after it, and the divisions by d below never meet a zero.
double SimpleScalarNim::eval(double x) const {
    if (x <= 0) return y0;
    if (x >= d) return y0 + c;
    // The scopes' time maps are mostly linear and read at every step: no easing table.
    if (kind == IT_LINEAR) return std::isinf(d) ? y0 + x * w : y0 + x * c / d;
    double eased;
    if (algebraic_easing(kind, x, y0, c, d, eased)) return eased;

    // Here t runs from 0 to 1 and p from 0 to 2, so the in-out kinds change formula at p = 1, the
    // middle of the segment.
    const double t = x / d;
    const double p = x / (d * 0.5);
    const double h = c / 2;
    switch (kind) {
    case IT_ELASTIC_IN: {
        if (t == 1) return y0 + c;
        const double period = 0.3 * d;
        const double r = t - 1;
        return y0 -
               c * pow2(10 * r) * std::sin(2 * std::numbers::pi * (r * d - period / 4) / period);
    }
    case IT_ELASTIC_OUT: {
        if (t == 1) return y0 + c;
        const double period = 0.3 * d;
        return y0 + c +
               c * pow2(-10 * t) * std::sin(2 * std::numbers::pi * (x - period / 4) / period);
    }
    case IT_ELASTIC_IN_OUT: {
        if (p == 2) return y0 + c;
        const double period = 0.44999999999999996 * d;
        const double shift = period / 4;
        const double r = p - 1;
        const double wave = std::sin(2 * std::numbers::pi * (r * d - shift) / period);
        if (p < 1) return y0 - h * pow2(10 * r) * wave;
        return y0 + c + h * pow2(-10 * r) * wave;
    }
    case IT_EXP_IN:
        // The curve leaves from c / 1024 above y0, not from y0 itself; the exact start comes from
        // the early return for offset 0.
        return y0 + c * pow2(10 * (t - 1));
    case IT_EXP_OUT:
        return y0 + c * (1 - pow2(-10 * x / d));
    case IT_EXP_IN_OUT:
        if (p < 1) return y0 + h * pow2(10 * (p - 1));
        return y0 + h * (2 - pow2(-10 * (p - 1)));
    case IT_SINE_IN:
        return y0 + c - c * std::cos(t * std::numbers::pi / 2);
    case IT_SINE_OUT:
        return y0 + c * std::sin(t * std::numbers::pi / 2);
    case IT_SINE_IN_OUT:
        return y0 - h * (std::cos(std::numbers::pi * x / d) - 1);
    case IT_POLY3:
        return y0 + x * (w + x * (v + u * x));
    case IT_PINV: {
        // The formula ignores y0, so y0 has to equal 1 / v for the segment to begin where it says.
        // A zero denominator is answered with +infinity.
        const double g = u * x + v;
        if (g == 0) return INFINITY;
        return 1 / g;
    }
    case IT_PLOG: {
        const double g = u * x + v;
        // Outside the logarithm's domain, or with no height, the segment stays at its start value.
        // The negated form also catches a NaN argument.
        if (!(g > 0 && c != 0)) return y0;
        if (v > 0) {
            const double lv = std::log(v);
            if (is_start_value(lv / u + w, std::fabs(lv / u) + std::fabs(w)))
                return y0 + std::log1p(u * x / v) / u;
        }
        return std::log(g) / u + w;
    }
    case IT_PEXP: {
        const double e0 = std::exp(-u * w);
        if (is_start_value((e0 - v) * (alpha / u),
                           (std::fabs(e0) + std::fabs(v)) * std::fabs(alpha / u)))
            return y0 + alpha * e0 * std::expm1(u * x) / u;
        return (std::exp(u * (x - w)) - v) * (alpha / u);
    }
    case IT_SQRT: {
        // A radicand below 0 falls back to the start value instead of giving NaN.
        const double g = u * x + v;
        if (g >= 0) return alpha * std::sqrt(g) + w;
        return y0;
    }
    case IT_DSQRT: {
        const double g = u * x + v;
        if (g > 0) return alpha * w / std::sqrt(g);
        return y0;
    }
    default: // linear and the algebraic easings were answered above
        break;
    }
    // Reached only by a kind that neither the easing formulas nor this switch handles, so a new
    // kind needs its case here.
    CORVALA_INTERNAL_ERROR();
    return 0.0;
}

// Looks at the two end values only, which is the exact answer for a segment that keeps one
// direction.
double SimpleScalarNim::min_val() const {
    return std::min(y0, y0 + c);
}

double SimpleScalarNim::max_val() const {
    return std::max(y0, y0 + c);
}

bool SimpleScalarNim::is_con() const {
    switch (kind) {
    case IT_LINEAR:
    case IT_BACK_IN:
    case IT_BACK_OUT:
    case IT_CUBIC_IN:
    case IT_CUBIC_OUT:
    case IT_CIRC_IN:
    case IT_CIRC_OUT:
    case IT_CIRC_IN_OUT:
    case IT_EXP_IN:
    case IT_EXP_OUT:
    case IT_QUAD_IN:
    case IT_QUAD_OUT:
    case IT_QUART_IN:
    case IT_QUART_OUT:
    case IT_QUINT_IN:
    case IT_QUINT_OUT:
    case IT_SINE_IN:
    case IT_SINE_OUT:
    case IT_PINV:
    case IT_PLOG:
    case IT_PEXP:
    case IT_SQRT:
    case IT_DSQRT:
        return true;
    default:
        return false;
    }
}

// The start does not move, so u, v, w and alpha remain valid and the parameterised kinds are cut
// exactly.
void SimpleScalarNim::keep_before(double x) {
    if (d == x) return;
    // An easing shape squeezed into a shorter width is only an approximation of the cut.
    if (is_easing_interpol(kind) && kind != IT_LINEAR)
        post_nim_note("Aproximate keep_before in NIM");
    // The height must be read before d changes, since eval clamps at d and divides by it. A ramp
    // becomes finite here, its height computed from w.
    c = eval(x) - y0;
    d = x;
}

// Moves the start of the segment to offset x while its end value stays put. Each parameterised
// formula is rewritten for the new origin; an easing kind has no such rewriting and becomes a
// straight line to the old end. Offsets below NIM_EPS, negative ones included, change nothing.
void SimpleScalarNim::keep_after(double x) {
    if (x < NIM_EPS) return;
    // NaN is refused with the infinite offsets: either would spread into every field.
    if (!std::isfinite(x)) {
        CORVALA_ERROR("Nim: keep after bad infinite parameter");
        return;
    }
    // Both ends are taken while kind and parameters still describe the old segment; after the
    // switch, eval would answer for the new origin with the old width.
    const double b = eval(x);
    const double e = y0 + c;
    switch (kind) {
    case IT_LINEAR:
        break;
    case IT_POLY3: {
        // Expansion of the cubic around x, which needs the old v after v is overwritten. With u =
        // 1, v = w = 0 and a cut at 2, v becomes 6 and w 12; offset 1 then gives 8 + 12 + 6 + 1 =
        // 27, the old value at 3.
        const double old_v = v;
        v = v + 3 * u * x;
        w = w + 2 * old_v * x + 3 * u * x * x;
        break;
    }
    case IT_PINV:
    case IT_PLOG:
    case IT_SQRT:
    case IT_DSQRT:
        v = u * x + v;
        break;
    case IT_PEXP:
        // The exponent is u(x - w), so dropping the first x of the segment amounts to lowering w
        // by as much.
        w = w - x;
        break;
    default:
        post_nim_note("Aproximate keep_after in NIM");
        kind = IT_LINEAR;
        break;
    }
    y0 = b;
    d = d - x;
    c = e - b;
}

SimpleScalarNim SimpleScalarNim::slice(double a, double b) const {
    if (kind != IT_LINEAR)
        post_nim_note("Aproximate slice in a %s NIM", interpol_to_str(kind).c_str());
    const double ya = eval(a);
    const double yb = eval(b);
    const double width = b - a;
    // Keeps the kind and stretches it between the two evaluated ends. Only an infinite width keeps
    // w, as the slope of the remaining ramp.
    SimpleScalarNim r = with_fields(kind, width, ya, nim_height(kind, ya, yb), u, v,
                                    std::isinf(width) ? w : 0.0, 1.0);
    r.simplify_ssn();
    return r;
}

// Rewrites a segment whose parameters make it constant or straight as a linear one, leaving y0 as
// it is. The kinds with parameters would otherwise be refused by check or divide by zero in eval.
void SimpleScalarNim::simplify_ssn() {
    // Both height and width must vanish: a segment of width 0 that still has a height is a jump
    // and has to survive.
    if (std::fabs(c) < NIM_EPS && (d < 0 || std::fabs(d) < NIM_EPS)) {
        d = 0;
        kind = IT_LINEAR;
        c = 0;
        return;
    }
    switch (kind) {
    case IT_POLY3:
        // Only w·x is left of the cubic, so the height is d·w: width 4 and w = 0.5 give 2. An
        // infinite width with w = 0 would make that product NaN, hence the explicit 0.
        if (std::fabs(u) < NIM_EPS && std::fabs(v) < NIM_EPS) {
            kind = IT_LINEAR;
            c = (std::isinf(d) && w == 0) ? 0.0 : d * w;
        }
        break;
    case IT_PINV:
        if (u == 0) {
            kind = IT_LINEAR;
            c = 0;
        }
        break;
    case IT_PEXP:
        if (alpha == 0) {
            kind = IT_LINEAR;
            c = 0;
        }
        break;
    case IT_SQRT:
        if (u == 0 || alpha == 0) {
            kind = IT_LINEAR;
            c = 0;
        }
        break;
    case IT_DSQRT:
        // w multiplies the whole expression for this kind, so a zero w flattens it too, unlike
        // IT_SQRT where w is only added.
        if (w == 0 || u == 0 || alpha == 0) {
            kind = IT_LINEAR;
            c = 0;
        }
        break;
    default:
        break;
    }
}

// Fails at the first rule broken. With report false it is silent, except for NaN fields and widths
// below -1e-7, which are reported either way.
bool SimpleScalarNim::check(bool report) const {
// Reports (when asked) and fails; a macro so that each text keeps its format check.
#define CHECK_FAIL(...)                                                                            \
    do {                                                                                           \
        if (report) CORVALA_ERROR(__VA_ARGS__);                                                    \
        return false;                                                                              \
    } while (0)
    if (!is_valid_interpol(kind)) CHECK_FAIL("SimpleScalarNim of bad kind");

    const std::string name = interpol_to_str(kind);
    if (std::isnan(d) || d < -1e-7 || std::isnan(y0) || std::isnan(c) || std::isnan(u) ||
        std::isnan(v) || std::isnan(w) || std::isnan(alpha)) {
        // A NaN field is reported even on a silent check: it can only come from a bug.
        CORVALA_ERROR("SimpleScalarNim with kind %s with bad duration or bad parameter: y0=%g "
                      "d=%g c=%g u=%g v=%g w=%g, alpha=%g",
                      name.c_str(), y0, d, c, u, v, w, alpha);
        return false;
    }
    // Happens when y0 and c are infinities of opposite sign.
    if (std::isnan(y0 + c)) CHECK_FAIL("SimpleScalarNim: incorrect y0 / c parameters");

    // The value of u·x + v at the end of the segment; v is its value at the start. The expression
    // is linear in x, so these two bound everything in between.
    const double g = d * u + v;
    if (is_easing_interpol(kind)) {
        if (!std::isinf(d)) {
            // An infinite height is accepted only on a segment without width, that is a jump to
            // infinity.
            if (std::isfinite(c) || d < NIM_EPS) return true;
            CHECK_FAIL("SimpleScalarNim of %s kind with finite duration and infinite increase 4",
                       name.c_str());
        }
        // Over an infinite width only two shapes are valid: a ramp, with infinite height and
        // nonzero w, or a constant, with both c and w at 0.
        if (std::isinf(c)) {
            if (w != 0) return true;
            CHECK_FAIL("SimpleScalarNim of %s kind with infinite duration and incorrect w param 3",
                       name.c_str());
        }
        if (c != 0)
            CHECK_FAIL("SimpleScalarNim of %s kind with infinite duration and incorrect c param 2",
                       name.c_str());
        if (w == 0) return true;
        CHECK_FAIL("SimpleScalarNim of %s kind with infinite duration and incorrect w param 1",
                   name.c_str());
    }
    // Relies on the order of interpolate_type: a kind placed after IT_PEXP is tested on alpha as
    // well.
    if (kind >= IT_PEXP && std::fabs(alpha) < NIM_EPS)
        CHECK_FAIL("SimpleScalarNim of %s kind can be simplified into constant", name.c_str());

    switch (kind) {
    case IT_POLY3:
        if (std::isinf(u) || std::isinf(y0) || std::isinf(v) || std::isinf(w))
            CHECK_FAIL("SimpleScalarNim of POLY3 kind with incorrect inf parameters");
        if (std::fabs(u) >= NIM_EPS || std::fabs(v) >= NIM_EPS) return true;
        CHECK_FAIL("SimpleScalarNim of POLY3 can be simplified into a linear");
    case IT_PINV:
        if (std::isinf(u) || std::isinf(v))
            CHECK_FAIL("SimpleScalarNim of PINV kind with incorrect inf parameters");
        if (u == 0) CHECK_FAIL("SimpleScalarNim of PINV kind with null u parameter");
        // u.x + v must keep its sign across the segment.
        if (std::fabs(v * g) <= 1e-7 || v * g >= 0) return true;
        CHECK_FAIL("SimpleScalarNim of PINV kind with nullable range %f %f %e", v, g, v * g);
    case IT_PLOG:
        if (std::fabs(g) >= NIM_EPS && std::fabs(u) >= NIM_EPS && v * g < 0)
            CHECK_FAIL("SimpleScalarNim of PLOG kind with incorrect u, v parameters %g %g %g", u, v,
                       g);
        // The logarithm and the exponential both divide by u, so they share the tests that follow.
        [[fallthrough]];
    case IT_PEXP:
        if (u == 0)
            CHECK_FAIL("SimpleScalarNim of %s kind with incorrect u parameter", name.c_str());
        if (std::isinf(u) || std::isinf(v) || std::isinf(w) || std::isinf(y0))
            CHECK_FAIL("SimpleScalarNim of %s kind with incorrect inf parameters", name.c_str());
        return true;
    case IT_SQRT:
    case IT_DSQRT:
        if (std::isinf(u) || std::isinf(v) || std::isinf(w))
            CHECK_FAIL("SimpleScalarNim of SQRT kind with incorrect inf parameters");
        // Testing both ends is enough for the whole radicand, and the margin of NIM_EPS admits a
        // curve that starts or stops at zero.
        if (v < -NIM_EPS || g < -NIM_EPS) {
            if (kind == IT_SQRT)
                CHECK_FAIL("SimpleScalarNim of SQRT kind with negative range %f %f", v, g);
            CHECK_FAIL("SimpleScalarNim of DSQRT kind with negative range %f %f", v, g);
        }
        return true;
    default:
        return true;
    }
}

#undef CHECK_FAIL

std::ostream& operator<<(std::ostream& os, const SimpleScalarNim& s) {
    return os << "SSN:" << interpol_to_str(s.kind) << "(" << double_text(s.y0) << " -"
              << double_text(s.d) << "-> " << double_text(s.y0 + s.c) << ", u=" << double_text(s.u)
              << ", v=" << double_text(s.v) << ", w=" << double_text(s.w)
              << ", alpha=" << double_text(s.alpha) << ")";
}

double SimpleScalarNim::linear_slope() const {
    // Infinite widths are settled first because a ramp would give infinity over infinity.
    if (std::isinf(d)) return std::isinf(c) ? w : 0.0;
    if (d < NIM_EPS) return 0.0;
    return c / d;
}

// Both offsets count from the old start, so the end is cut before the start: with width 10, the
// slice from 3 to 7 keeps 7 and then drops 3, leaving 4. Cutting the start first would require b -
// a for the end.
SimpleScalarNim SimpleScalarNim::exact_slice(double a, double b) const {
    if (is_easing_interpol(kind) && kind != IT_LINEAR) return slice(a, b);
    SimpleScalarNim r = *this;
    // An end at or beyond the width is left alone, because keep_before would set the width to b
    // and stretch the segment.
    if (b < d) r.keep_before(b);
    r.keep_after(a);
    return r;
}

SimpleScalarNim SimpleScalarNim::empty() {
    return with_fields(IT_LINEAR, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
}
