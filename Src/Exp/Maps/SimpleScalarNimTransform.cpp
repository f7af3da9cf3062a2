// Geometric transformations of one segment: vertical moves, scalings of the abscissa and
// of the values, and clipping into a band. A scaling by 0 flattens the segment to 0 at
// once: the parameterised kinds divide by the factor, and a ramp's infinite height times
// 0 would be NaN.
#include "Exp/Maps/SimpleScalarNim.h"

#include "Exp/Maps/NimNote.h"

#include <cmath>

namespace {

// Parameters that the linear and easing kinds never read.
void clear_parameters(SimpleScalarNim& s) {
    s.u = s.v = s.w = 0;
    s.alpha = 1.0;
}

// The straight line between the two end values, for a shape whose move has no form of
// its kind.
void become_chord(SimpleScalarNim& s) {
    s.kind = IT_LINEAR;
    clear_parameters(s);
}

} // namespace

void SimpleScalarNim::shift_y_in_place(double delta) {
    y0 += delta;
    switch (kind) {
    case IT_PINV: {
        // The start value 1/v moves up by delta; the rest of the curve follows 1/(u·x + v).
        const double denominator = delta * v + 1;
        if (std::fabs(denominator) < NIM_EPS)
            become_chord(*this);
        else
            v = v / denominator;
        break;
    }
    case IT_PLOG:
    case IT_SQRT:
        w += delta;
        break;
    case IT_PEXP:
        v -= u * delta / alpha;
        break;
    case IT_DSQRT: {
        // The start value alpha·w / √v moves up by delta.
        const double aw = alpha * w;
        const double denominator = aw + std::sqrt(v) * delta;
        if (std::fabs(denominator) < NIM_EPS)
            become_chord(*this);
        else
            v = aw * aw * v / (denominator * denominator);
        break;
    }
    default:
        break;
    }
}

SimpleScalarNim SimpleScalarNim::scale_x(double k) const {
    SimpleScalarNim r = *this;
    r.d = d * k;
    r.c = nim_height(kind, y0, y0 + c);
    if (kind < IT_POLY3) {
        // The easing shapes follow their width; only a ramp carries its slope.
        r.alpha = 1.0;
        if (std::isinf(d) && k > 0) r.w = w / k;
    } else if (k > 0) {
        // The parameterised kinds read the offset itself: x becomes x / k in the formula.
        switch (kind) {
        case IT_POLY3:
            r.u = u / (k * k * k);
            r.v = v / (k * k);
            r.w = w / k;
            break;
        case IT_PLOG:
            // ln(u·x/k + v) / u = (ln(u·x + k·v) - ln k) / u.
            r.v = v * k;
            r.w = w - std::log(k) / u;
            break;
        case IT_PEXP:
            r.u = u / k;
            r.w = w * k;
            r.alpha = alpha / k;
            break;
        default: // pinv, sqrt, dsqrt: u·x/k + v
            r.u = u / k;
            break;
        }
    }
    r.simplify_ssn();
    return r;
}

SimpleScalarNim SimpleScalarNim::scale_y(double k) const {
    if (k == 0) {
        SimpleScalarNim r = with_fields(IT_LINEAR, d, 0, 0, 0, 0, 0, 1.0);
        r.simplify_ssn();
        return r;
    }
    SimpleScalarNim r = *this;
    r.y0 = k * y0;
    r.c = nim_height(kind, k * y0, k * (y0 + c));
    switch (kind) {
    case IT_LINEAR:
        if (std::isinf(c) || std::isnan(c)) {
            // A ramp keeps its infinite height; its direction is in w.
            r.c = c - k * y0;
            r.u = r.v = 0;
            r.w = k * w;
        } else {
            clear_parameters(r);
        }
        break;
    case IT_POLY3:
        r.u = k * u;
        r.v = k * v;
        r.w = k * w;
        r.alpha = 1.0;
        break;
    case IT_PINV:
        r.u = u / k;
        r.v = v / k;
        r.alpha = 1.0;
        break;
    case IT_PLOG:
        if (k > 0) {
            // k·(ln(u·x + v) / u + w) = ln((u/k)·x + v/k) / (u/k) + k·w + k·ln(k) / u.
            r.u = u / k;
            r.v = v / k;
            r.w = k * w + k * std::log(k) / u;
            r.alpha = 1.0;
        } else {
            become_chord(r);
        }
        break;
    case IT_PEXP:
        r.alpha = k * alpha;
        break;
    case IT_SQRT:
        r.u = k * k * u;
        r.v = k * k * v;
        r.w = k * w;
        if (k < 0) r.alpha = -alpha; // √(k²·g) is |k|·√g
        break;
    case IT_DSQRT:
        r.w = k * w;
        break;
    default:
        clear_parameters(r);
        break;
    }
    r.simplify_ssn();
    return r;
}

void SimpleScalarNim::scale_in_place(double k) {
    if (k == 0) {
        kind = IT_LINEAR;
        y0 = c = 0;
        clear_parameters(*this);
        return;
    }
    y0 *= k;
    c *= k;
    switch (kind) {
    case IT_LINEAR:
    case IT_DSQRT:
        w *= k;
        break;
    case IT_POLY3:
        u *= k;
        v *= k;
        w *= k;
        break;
    case IT_PINV:
        u /= k;
        v /= k;
        break;
    case IT_PLOG:
        if (k > 0) {
            w = k * w + k * std::log(k) / u;
            u /= k;
            v /= k;
        } else {
            become_chord(*this);
        }
        break;
    case IT_PEXP:
        alpha *= k;
        break;
    case IT_SQRT:
        u *= k * k;
        v *= k * k;
        w *= k;
        if (k < 0) alpha = -alpha;
        break;
    default:
        break;
    }
}

std::vector<SimpleScalarNim> SimpleScalarNim::limitor(double lo, double hi) const {
    if (kind != IT_LINEAR) post_nim_note("Limitor on NIM linearized !!");
    const double s = y0;
    const bool ramp = std::isinf(d) && std::isinf(c);
    // A ramp heads where its slope points, whatever the sign of its infinite height.
    const double e = ramp ? std::copysign(INFINITY, w) : y0 + c;
    // Where the straight line from s to e crosses the bound B (only asked when it does).
    auto cross = [&](double bound) { return ramp ? (bound - s) / w : (bound - s) * d / c; };
    auto piece = [&](double width, double from, double to) {
        SimpleScalarNim p(IT_LINEAR, width, from, to);
        // Up to an infinite bound a ramp goes on as itself.
        if (std::isinf(width) && std::isinf(p.c)) p.w = w;
        return p;
    };

    if (s <= lo) {
        if (e <= lo) return {piece(d, lo, lo)};
        const double tl = cross(lo);
        if (e <= hi) return {piece(tl, lo, lo), piece(d - tl, lo, e)};
        const double th = cross(hi);
        return {piece(tl, lo, lo), piece(th - tl, lo, hi), piece(d - th, hi, hi)};
    }
    if (s <= hi) {
        if (e <= lo) {
            const double tl = cross(lo);
            return {piece(tl, s, lo), piece(d - tl, lo, lo)};
        }
        if (e <= hi) return {*this};
        const double th = cross(hi);
        return {piece(th, s, hi), piece(d - th, hi, hi)};
    }
    if (e <= lo) {
        const double th = cross(hi);
        const double tl = cross(lo);
        return {piece(th, hi, hi), piece(tl - th, hi, lo), piece(d - tl, lo, lo)};
    }
    if (e <= hi) {
        const double th = cross(hi);
        return {piece(th, hi, hi), piece(d - th, hi, e)};
    }
    return {piece(d, hi, hi)};
}
