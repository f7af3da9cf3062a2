// One breakpoint of a map literal read into numbers: its arguments spread over the
// dimensions, its compact steps turned into linear or cubic segments, and the slopes that
// a following cubic step starts with.
#include "Exp/Maps/RealNimList.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"

#include <cmath>

namespace {

// An interpolation type may be written as a string or as a symbol; both are accepted and handed to
// to_interpol.
bool is_text(const TaggedValue& v) {
    return v.is<StringValue>() || v.is<SymbValue>();
}

// A tab without storage reads as an empty one, so the n == 0 tests of the callers cover both
// cases. The fallback is static because a reference to it is returned.
const data_tab_t& elements_of(const TabValue& tab) {
    static const data_tab_t none;
    return tab.val ? *tab.val : none;
}

// The single entry read before the dimension was known, copied into every dimension.
template <class T>
void spread(std::vector<T>& entries, size_t n) {
    // An empty list must stay empty: entry() then still gives its default, and read_type can still
    // tell from an empty u that no parameters were given.
    if (entries.empty()) return;
    const T first = entries.front();
    entries.resize(n, first);
}

// Reads dimension i of a list that may hold an entry per dimension, a single shared entry or
// nothing. With {4} and i = 2 it gives 4; with an empty list it gives `otherwise`.
double entry(const std::vector<double>& entries, size_t i, double otherwise) {
    if (i < entries.size()) return entries[i];
    return entries.empty() ? otherwise : entries.front();
}

} // namespace

// Returns false so that a reader can end with `return fail();`. No method here clears the flag
// again, so one failure stops the later reads of the same breakpoint.
bool RealNimPoint::fail() {
    error = true;
    return false;
}

// The dimension is settled once. Until then an argument is held as a single entry, and settling
// copies it across: with abscissae {2} already read, an end tab of three elements leads to
// adjust(3) and abscissae becomes {2, 2, 2}. Later calls change nothing and only answer whether n
// agrees. Settling on 1 is just as final: a tab of two elements is refused afterwards.
bool RealNimPoint::adjust(size_t n) {
    if (dimension_fixed) return n == dimension;
    dimension_fixed = true;
    dimension = n;
    if (n >= 2) {
        spread(types, n);
        for (std::vector<double>* entries :
             {&abscissae, &starts, &ends, &start_slopes, &end_slopes, &u, &v, &w, &alpha})
            spread(*entries, n);
    }
    // The parameter lists are left out, since a linear step does not need them; a generated cubic
    // step asks for their room through reserve_poly.
    reserve_tween();
    return true;
}

void RealNimPoint::reserve_tween() {
    types.reserve(dimension);
    for (std::vector<double>* entries : {&abscissae, &starts, &ends, &start_slopes, &end_slopes})
        entries->reserve(dimension);
}

void RealNimPoint::reserve_poly() {
    for (std::vector<double>* entries : {&u, &v, &w, &alpha})
        entries->reserve(dimension);
}

// While the dimension is open it is 1, so a number is stored once and adjust() spreads it later;
// once it is fixed, the number is repeated at once. A tab goes through fill(), which may itself
// fix the dimension.
bool RealNimPoint::process_argument(std::vector<double>& out, const TaggedValue& value) {
    if (error) return false;
    if (value.is_numeric()) {
        out.assign(dimension, value.get_double());
        return true;
    }
    if (const TabValue* tab = value.as<TabValue>()) return fill(out, *tab);
    CORVALA_ERROR("Nim definition: argument must be numeric or vector (got %s) [nim3]",
                  value.kindname());
    return fail();
}

bool RealNimPoint::fill(std::vector<double>& out, const TabValue& tab) {
    if (error) return false;
    const data_tab_t& elements = elements_of(tab);
    const size_t n = elements.size();
    // A tab of one element reads as a number; an empty one has nothing to read.
    if ((dimension_fixed && n != dimension) || n == 0) {
        CORVALA_ERROR("Nim definition: heterogeneous size in vectorized definition (%zu and "
                      "%zu) [nim1]",
                      static_cast<size_t>(dimension), n);
        return fail();
    }
    // This must come before the clear and the loop: adjust() raises `dimension`, the loop's bound,
    // to n, and it may also resize `out`. With an open dimension and n = 1, the bound is already
    // 1.
    if (!dimension_fixed && n >= 2) adjust(n);
    out.clear();
    for (size_t i = 0; i < dimension; ++i) {
        // A failure here leaves `out` partly filled; the error flag is what marks its content as
        // unusable.
        if (!elements[i].is_numeric()) {
            CORVALA_ERROR("Nim definition: non numeric value is some vector argument (%s) [nim2]",
                          elements[i]->kindname());
            return fail();
        }
        out.push_back(elements[i]->get_double());
    }
    return true;
}

// Takes numbers that were read earlier, such as the ends of the previous step, under the same size
// rule as a tab: once the dimension is fixed to 3, a list of one entry is refused, not spread.
bool RealNimPoint::fill(std::vector<double>& out, const std::vector<double>& in) {
    if (error) return false;
    if ((dimension_fixed && in.size() != dimension) || in.empty()) {
        CORVALA_ERROR("Nim definition: heterogeneous size in vectorized definition (%zu and "
                      "%zu) [nim1b]",
                      static_cast<size_t>(dimension), in.size());
        return fail();
    }
    if (!dimension_fixed && in.size() >= 2) adjust(in.size());
    out = in;
    return true;
}

bool RealNimPoint::fill(std::vector<double>& out, double x) {
    if (error) return false;
    out.assign(dimension, x);
    return true;
}

// Ordinary breakpoints

RealNimPoint::RealNimPoint(int dim, const std::vector<double>& starts_in,
                           const TaggedValue& abscissa, bool is_relative, const TaggedValue& type,
                           const TaggedValue& end)
    : relative(is_relative) {
    // A failed read returns early, leaving `error` set and the later lists unfilled. The type may
    // be a tab that fixes the dimension and spreads the values read before it, so the slopes,
    // which need the values, types and parameters of each dimension, are computed last.
    if (dim > 0) adjust(static_cast<size_t>(dim));
    if (!process_argument(abscissae, abscissa)) return;
    if (!fill(starts, starts_in)) return;
    if (!process_argument(ends, end)) return;
    if (!read_type(type)) return;
    compute_tg();
}

// Accepts three forms: one text for all dimensions, a tab with one text per dimension, or a map
// holding a kind with its parameters. Only the map form fills u, v, w and alpha.
bool RealNimPoint::read_type(const TaggedValue& type) {
    if (is_text(type)) {
        types.assign(dimension, to_interpol(type));
    } else if (const TabValue* tab = type.as<TabValue>()) {
        const data_tab_t& elements = elements_of(*tab);
        const size_t n = elements.size();
        if ((dimension_fixed && n != dimension) || n == 0) {
            CORVALA_ERROR("Nim definition: heterogeneous size in vectorized definition of the "
                          "interpolation type (%zu and %zu) [nim4]",
                          static_cast<size_t>(dimension), n);
            return fail();
        }
        if (!dimension_fixed && n >= 2) adjust(n);
        types.clear();
        for (size_t i = 0; i < dimension; ++i) {
            if (!is_text(elements[i])) {
                CORVALA_ERROR("Nim definition: bad interpolation type (recquire string, got %s) "
                              "[nim5]",
                              elements[i]->kindname());
                return fail();
            }
            types.push_back(to_interpol(elements[i].forget()));
        }
    } else if (const MapValue* map = type.as<MapValue>()) {
        // The written form of a type with its parameters; missing keys read as undefined.
        auto get = [map](const char* key) {
            if (!map->val) return Value();
            const auto found = map->val->find(string_value(key));
            return found == map->val->end() ? Value() : found->second;
        };
        const Value kind = get("kind");
        const Value pu = get("u");
        const Value pv = get("v");
        const Value pw = get("w");
        const Value pa = get("alpha");
        if (!is_text(kind) || !pu.is_numeric() || !pv.is_numeric() || !pw.is_numeric()) {
            CORVALA_ERROR("Nim definition: bad complex interpolation type [nim6cplx]");
            return fail();
        }
        // This form carries one kind and one set of parameters, repeated over the dimensions.
        types.assign(dimension, to_interpol(kind.forget()));
        u.assign(dimension, pu->get_double());
        v.assign(dimension, pv->get_double());
        w.assign(dimension, pw->get_double());
        // An alpha left out is the plain curve.
        alpha.assign(dimension, pa.auto_tag() == UndefName::tag ? 1.0 : pa->get_double());
    } else {
        CORVALA_ERROR("Nim definition: bad interpolation type (recquire string, got %s) [nim6]",
                      type.kindname());
        return fail();
    }
    // The test below relies on the enumeration placing the parameterised kinds from IT_POLY3 on.
    // The map form has filled u by now and so keeps its kind.
    if (u.empty()) {
        // A parameterised type named without its parameters has no curve to follow: the
        // segment keeps its two values and joins them straight.
        for (interpolate_type& t : types)
            if (t >= IT_POLY3) {
                CORVALA_WARNING("Nim definition: interpolation type %s without its parameters, "
                                "taken as linear",
                                interpol_to_pr_str(t).c_str());
                t = IT_LINEAR;
            }
    }
    return true;
}

// Derives both slopes from the mean slope s of the segment, or from the parameters when the kind
// has them. For a segment from 0 to 10 over a width of 2, s is 5: a linear one gets 5 and 5, a
// quad-in one gets 0 at the start and 10 at the end.
void RealNimPoint::compute_tg() {
    start_slopes.assign(dimension, 0.0);
    end_slopes.assign(dimension, 0.0);
    for (size_t i = 0; i < dimension; ++i) {
        const double d = entry(abscissae, i, 0);
        // A step without width has no slope: it would start the next cubic step at NaN.
        const double s = d == 0 ? 0.0 : (entry(ends, i, 0) - entry(starts, i, 0)) / d;
        const double pu = entry(u, i, 0);
        const double pv = entry(v, i, 0);
        const double pw = entry(w, i, 0);
        const double pa = entry(alpha, i, 1);
        // This is u·x + v at the end of the segment, x = d; at the start, x = 0, it is simply v.
        // The cases built on that expression therefore use the same formula twice, with pv for a
        // and with g for b.
        const double g = pu * d + pv;
        double a = 0;
        double b = 0;
        const interpolate_type kind =
            i < types.size() ? types[i] : (types.empty() ? IT_LINEAR : types.front());
        // Both slopes begin at 0, so a case that sets only b leaves the start flat, and one that
        // sets only a leaves the end flat.
        switch (kind) {
        case IT_LINEAR:
            a = b = s;
            break;
        case IT_BACK_IN:
            b = 7.10474 * s;
            break;
        case IT_BACK_OUT:
            a = 7.10474 * s;
            break;
        case IT_BACK_IN_OUT:
            a = b = 7.10474 * s;
            break;
        case IT_BOUNCE_IN:
        case IT_BOUNCE_OUT:
        case IT_BOUNCE_IN_OUT:
        case IT_CUBIC_IN:
            b = 3 * s;
            break;
        case IT_CUBIC_OUT:
            a = 3 * s;
            break;
        case IT_CIRC_IN:
        case IT_ELASTIC_IN:
            b = s;
            break;
        case IT_CIRC_OUT:
        case IT_ELASTIC_OUT:
            a = s;
            break;
        case IT_EXP_IN:
            b = 14.426950408889635 * s;
            break;
        case IT_EXP_OUT:
            a = 14.426950408889635 * s;
            break;
        case IT_QUAD_IN:
            b = 2 * s;
            break;
        case IT_QUAD_OUT:
            a = 2 * s;
            break;
        case IT_QUART_IN:
            b = 4 * s;
            break;
        case IT_QUART_OUT:
            a = 4 * s;
            break;
        case IT_QUINT_IN:
            b = 5 * s;
            break;
        case IT_QUINT_OUT:
            a = 5 * s;
            break;
        case IT_SINE_IN:
            b = 1.5707963267948966 * s;
            break;
        case IT_SINE_OUT:
            a = 1.5707963267948966 * s;
            break;
        // These kinds keep both slopes at 0, so a cubic step that follows one of them starts flat.
        case IT_CUBIC_IN_OUT:
        case IT_CIRC_IN_OUT:
        case IT_ELASTIC_IN_OUT:
        case IT_EXP_IN_OUT:
        case IT_QUAD_IN_OUT:
        case IT_QUART_IN_OUT:
        case IT_QUINT_IN_OUT:
        case IT_SINE_IN_OUT:
            break;
        // The derivative of u·x³ + v·x² + w·x, taken at x = 0 and at x = d.
        case IT_POLY3:
            a = pw;
            b = (3 * pu * d + 2 * pv) * d + pw;
            break;
        case IT_PINV:
            a = -pu / (pv * pv);
            b = -pu / (g * g);
            break;
        case IT_PLOG:
            a = 1 / pv;
            b = 1 / g;
            break;
        case IT_PEXP:
            a = pa * std::exp(-pu * pw);
            b = pa * std::exp(pu * (d - pw));
            break;
        case IT_SQRT:
            a = pa * pu / (2 * std::sqrt(pv));
            b = pa * pu / (2 * std::sqrt(g));
            break;
        case IT_DSQRT:
            // The derivative of alpha·w / √(u·x + v).
            a = -pa * pu * pw / (2 * std::sqrt(pv * pv * pv));
            b = -pa * pu * pw / (2 * std::sqrt(g * g * g));
            break;
        default:
            CORVALA_INTERNAL_ERROR();
            break;
        }
        // An infinite or undefined slope cannot start a cubic step.
        start_slopes[i] = std::isfinite(a) ? a : 0.0;
        end_slopes[i] = std::isfinite(b) ? b : 0.0;
    }
}

// Generated breakpoints

RealNimPoint::RealNimPoint(int dim, KindPoly kind, const TaggedValue& abscissa, bool is_relative,
                           const TaggedValue& value, const TaggedValue* tangent,
                           const std::vector<double>* initial, const RealNimPoint* previous)
    : relative(is_relative) {
    if (dim > 0) adjust(static_cast<size_t>(dim));
    if (!process_argument(abscissae, abscissa)) return;
    // The previous step wins over the initial values; `initial` is read for the first breakpoint
    // only.
    const std::vector<double>* from = previous ? &previous->ends : initial;
    if (!from) {
        // The first step of a literal without initial values has nowhere to start from;
        // the front end never builds one.
        CORVALA_INTERNAL_ERROR();
        fail();
        return;
    }
    if (!fill(starts, *from)) return;
    if (!process_argument(ends, value)) return;
    // The increment becomes an absolute value, because the next step takes these ends as its
    // starts. From an initial value of 2, increments of 3 and then -1 give ends of 5 and 4. It
    // runs after `value` is read, since a tab there may still change the dimension.
    for (size_t i = 0; i < ends.size(); ++i)
        ends[i] += entry(starts, i, 0);

    if (kind == KIND_POLY_LINEAR) {
        types.assign(dimension, IT_LINEAR);
        start_slopes.clear();
        for (size_t i = 0; i < dimension; ++i) {
            const double d = entry(abscissae, i, 0);
            start_slopes.push_back(d == 0 ? 0.0 : (ends[i] - entry(starts, i, 0)) / d);
        }
        // A straight segment has the same slope throughout; storing it at the end lets a cubic
        // step carry on from it.
        end_slopes = start_slopes;
        return;
    }

    // Starting with the slope the previous step ended on avoids a corner at the join. A first step
    // starts flat, and a step without a tangent ends flat.
    if (previous) {
        if (!fill(start_slopes, previous->end_slopes)) return;
    } else if (!fill(start_slopes, 0.0)) {
        return;
    }
    if (tangent) {
        if (!process_argument(end_slopes, *tangent)) return;
    } else if (!fill(end_slopes, 0.0)) {
        return;
    }
    // The tangent may be a tab that fixes the dimension, so the types and parameters are sized
    // only after it has been read.
    types.assign(dimension, IT_POLY3);
    reserve_poly();
    u.clear();
    v.clear();
    w.clear();
    alpha.clear();
    for (size_t i = 0; i < dimension; ++i) {
        const double d = entry(abscissae, i, 0);
        // The coefficients divide by powers of d. Testing the square also refuses a width so small
        // that its square underflows to 0, such as 1e-200.
        if (d * d == 0) {
            CORVALA_ERROR("Nim definition: bad zero duration [nim6b]");
            fail();
            return;
        }
        // The cubic Hermite segment from s with slope t0 to e with slope t1.
        const double s = entry(starts, i, 0);
        const double e = entry(ends, i, 0);
        const double t0 = entry(start_slopes, i, 0);
        const double t1 = entry(end_slopes, i, 0);
        w.push_back(t0);
        // Going from 0 to 1 over d = 2 with both slopes 0 gives u = -2/8 = -0.25, v = 3/4 = 0.75
        // and w = 0. At x = 2 the rise is -2 + 3 = 1 and the slope is -3 + 3 = 0, as asked.
        u.push_back((2 * (s - e) + (t0 + t1) * d) / (d * d * d));
        v.push_back(-(3 * (s - e) + 2 * t0 * d + t1 * d) / (d * d));
        alpha.push_back(1.0);
    }
}
