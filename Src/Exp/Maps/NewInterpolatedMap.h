// The interpolated-map value of the score language: a function of one real variable whose
// result has one or more dimensions, each a scalar map. A map without dimension is the
// "bad formed" map that a failed construction leaves. Values hold it through `nim_t` and
// share it: the extension operations change it in place for every holder.
//
// Entry: `NewInterpolatedMap`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/maps.md.
#pragma once

#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

class RealNimList;
class TaggedValue;
class CorvDuration;
class Expression;
class Reference;

// One breakpoint of a curve action made from a map: the delay since the breakpoint
// before, one value per curve variable, the interpolation to the next one.
struct NimBreakpoint {
    std::unique_ptr<CorvDuration> delay;
    std::vector<Expression*> values; // owned
    Expression* type = nullptr;      // owned
    NimBreakpoint() = default;
    NimBreakpoint(NimBreakpoint&&) noexcept = default;
    NimBreakpoint& operator=(NimBreakpoint&&) noexcept = default;
    ~NimBreakpoint();
};
using break_point_t = std::vector<NimBreakpoint>;

class NewInterpolatedMap {
public:
    // No dimension.
    NewInterpolatedMap() = default;
    // The map of an evaluated literal; none when the literal is in error.
    explicit NewInterpolatedMap(const RealNimList& list);
    // One linear segment per dimension, from y0 at x0 to y1 over the width; nothing when
    // the vectors are empty or of unequal sizes. The types only count the dimensions.
    NewInterpolatedMap(const std::vector<interpolate_type>& types, const std::vector<double>& x0,
                       const std::vector<double>& y0, const std::vector<double>& widths,
                       const std::vector<double>& y1);
    NewInterpolatedMap(const NewInterpolatedMap&) = default; // copies every dimension
    NewInterpolatedMap& operator=(const NewInterpolatedMap&) = default;

    std::size_t dimension() const { return dims_.size(); }
    const std::vector<ScalarInterpolatedMap>& dimensions() const { return dims_; }

    bool is_continuous() const;
    // Some dimension's abscissae differ from the first dimension's.
    bool multiple_breakpoints() const;
    bool check(bool report) const;

    // The value of a map of exactly one dimension.
    bool apply(double x, double& out) const;
    // out[i] is dimension i at x; the caller sizes out.
    bool apply(double x, std::vector<double>& out) const;
    // out[i] is dimension i at xs[i].
    bool apply(const std::vector<double>& xs, std::vector<double>& out) const;

    // Extension of a map of exactly one dimension.
    bool add_first(interpolate_type t, double width, double value);
    bool add_first(interpolate_type t, double width, double start, double end);
    bool add_last(interpolate_type t, double width, double end);
    bool add_last(interpolate_type t, double width, double start, double end);
    // Extension of every dimension, one entry each.
    bool add_first(const std::vector<interpolate_type>& types, const std::vector<double>& widths,
                   const std::vector<double>& values);
    bool add_first(const std::vector<interpolate_type>& types, const std::vector<double>& widths,
                   const std::vector<double>& starts, const std::vector<double>& ends);
    bool add_last(const std::vector<interpolate_type>& types, const std::vector<double>& widths,
                  const std::vector<double>& ends);
    bool add_last(const std::vector<interpolate_type>& types, const std::vector<double>& widths,
                  const std::vector<double>& starts, const std::vector<double>& ends);
    // The push-back of the collections library: a name or a tab of names, numbers or tabs
    // of numbers, spread over the dimensions.
    bool add_last(const TaggedValue& type, const TaggedValue& width, const TaggedValue& end);
    bool add_last(const TaggedValue& type, const TaggedValue& width, const TaggedValue& start,
                  const TaggedValue& end);
    // A copy of sim as a new last dimension.
    bool push_back_sim(const ScalarInterpolatedMap& sim);

    // The breakpoints of a curve that plays the map on `vars` (one variable): every delay
    // in beats, every value a Float (or a tab of them, one per dimension), every type the
    // interpolation's name. Null after its report when the map cannot be played so (several
    // variables, no dimension, dimensions whose segments differ in width).
    std::unique_ptr<break_point_t>
    make_breakpoints_from_nim(const std::vector<Reference*>& vars) const;

    long _compare(const NewInterpolatedMap& other) const;
    // `_compare` with the dimensions' `key_compare`: a strict weak order, for container keys.
    long key_compare(const NewInterpolatedMap& other) const;

    // Printing in score syntax (NewInterpolatedMapPrinting.cpp).
    std::ostream& show(std::ostream& os) const;
    std::ostream& show_body_single_breakpoint(std::ostream& os) const;

    // The algebra, dimension by dimension (NewInterpolatedMapAlgebra.cpp). The new maps
    // belong to the caller.
    double integrate(unsigned long row, double a, double b) const;
    double integrate(unsigned long row) const;
    NewInterpolatedMap* integrate_symb(double xs, double c0) const;
    double domain_start() const;
    double domain_end() const;
    NewInterpolatedMap* reciproc() const;
    NewInterpolatedMap* inverse_symb() const;
    NewInterpolatedMap* scale_x(double k) const;
    NewInterpolatedMap* scale_y(double k) const;

private:
    bool all_checked() const;
    bool spread_types(const TaggedValue& value, std::vector<interpolate_type>& out) const;
    bool spread_numbers(const TaggedValue& value, std::vector<double>& out) const;

    std::vector<ScalarInterpolatedMap> dims_;
};
