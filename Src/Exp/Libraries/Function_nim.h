// The numerical library on interpolated maps: extremes, integrals, projections,
// sampling, linearisation, breakpoint alignment, simplification, filters, aggregation,
// concatenation, scaling and the keyframe export.
//
// Every function leaves its argument maps untouched and answers a new map made of
// linear segments (or the argument itself where it says so). A failure is reported and
// answers Undef; evaluation goes on.
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Libraries/BuiltinDeclarations.h"
#include "Exp/Maps/InterpolationType.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Exp/Values/Values.h"

#include <string>
#include <vector>

// The smallest (largest) end-point value of every dimension: a Float for a map of one
// dimension, a Tab of Floats otherwise. Interior extremes of non-monotone segments are not
// looked for; a dimension without segment answers the largest (smallest) double.
Value nim_min_val(const nim_t& n);
Value nim_max_val(const nim_t& n);

template <int N>
struct nim_observer_fn;
template <>
struct nim_observer_fn<1> {
    using type = Value (*)(const nim_t&);
};
template <>
struct nim_observer_fn<2> {
    using type = Value (*)(const nim_t&, const Value&);
};
template <>
struct nim_observer_fn<3> {
    using type = Value (*)(const nim_t&, const Value&, const Value&);
};

// A built-in whose first argument must be a map with at least one dimension; the further
// arguments go to the wrapped operation unchecked.
template <int N>
class NimObserver : public PredefinedFunction {
public:
    using fn_t = typename nim_observer_fn<N>::type;
    NimObserver(ScoreEnvironment* env, const std::string& name, fn_t fn);
    Value apply(_param_t& args) const override;
    fn_t fn;
};
extern template class NimObserver<1>;
extern template class NimObserver<2>;
extern template class NimObserver<3>;

// "@aggregate": the dimensions of several maps (or of a tab of maps) side by side.
CORVALA_APPLY_FUNCTION(AggregateNim);
// "@concat_nim": the second map appended after the first, dimension by dimension.
CORVALA_APPLY_FUNCTION(ConcatNim);
CORVALA_APPLY_FUNCTION(ScaleX);
CORVALA_APPLY_FUNCTION(ScaleY);

// One dimension of a result grown from linear segments: the first made by the constructor,
// the others appended, so that the merging rules of `add_last` apply.
class LinearDimension {
public:
    // The segment from (x0, y0) over `width` to y1; x0 is read for the first segment only.
    // False when the append was refused.
    bool join(double x0, double y0, double width, double y1);
    ScalarInterpolatedMap map;
    bool started = false;
};

// ---- wrapped operations (Function_nim.cpp) ----
Value integrate0(const nim_t& n);
Value inverse_symb(const nim_t& n);
Value projection(const nim_t& n, const Value& k);
// b appended after a; null (reported when `report`) when the dimensions differ or an
// append is refused.
nim_t concat_nim(const nim_t& a, const nim_t& b, bool report);

// ---- sampling (Function_nim_sampling.cpp) ----
Value sample(const nim_t& n, const Value& count);
Value linearize(const nim_t& n, const Value& tolerance);
Value align_breakpoints(const nim_t& n);
// The largest step from x, within [0, dx], over which dimension m moves by at most tol,
// by n levels of bisection.
double delta_interval(int n, const ScalarInterpolatedMap& m, double x, double y, double tol,
                      double dx, double y_end);

// ---- simplification (Function_nim_simplify.cpp) ----
Value simplify_radial_distance_t(const nim_t& n, const Value& tolerance);
Value simplify_radial_distance_v(const nim_t& n, const Value& tolerance);
Value simplify_lang_v(const nim_t& n, const Value& tolerance, const Value& step);
// The squared distance from p to the segment [a, b].
double distance_to_segment(const std::vector<double>& a, const std::vector<double>& b,
                           const std::vector<double>& p);

// ---- filters (Function_nim_filters.cpp) ----
Value filter_median_t(const nim_t& n, const Value& half_width);
Value filter_min_t(const nim_t& n, const Value& half_width);
Value filter_max_t(const nim_t& n, const Value& half_width);
Value window_filter_t(const nim_t& n, const Value& coefficients, const Value& center);

// ---- keyframe export (Function_nim_keyframes.cpp) ----
Value nim2vezer(const nim_t& n);
// The easing name of a type; a type that has none is reported and exported as "linear".
std::string interpolation_type2vezer(interpolate_type t);
