/*
 * Builds, evaluates, extends and orders a map with several dimensions, kept as one
 * `ScalarInterpolatedMap` per dimension in `dims_`. Calls that take plain numbers work only when
 * there is exactly one dimension, apart from the evaluation of all dimensions at one x. Extensions
 * by vectors need one entry per dimension and run the check of the dimensions first. Extensions by
 * score values are spread into such vectors and then take the same path. Refusals come back as
 * false.
 */
#include "Exp/Maps/NewInterpolatedMap.h"

#include "Exp/Maps/RealNimList.h"
#include "Exp/Values/Values.h"

#include <algorithm>

// Construction

NewInterpolatedMap::NewInterpolatedMap(const RealNimList& list) {
    // A list in error leaves the map without dimensions, a state that the scalar evaluation and
    // the scalar extensions refuse.
    if (list.error) return;
    // A list of dimension 0 still gives one scalar map, built from index 0.
    const size_t n = std::max<size_t>(list.dimension, 1);
    dims_.reserve(n);
    for (size_t i = 0; i < n; ++i)
        dims_.emplace_back(list, i);
}

NewInterpolatedMap::NewInterpolatedMap(const std::vector<interpolate_type>& types,
                                       const std::vector<double>& x0, const std::vector<double>& y0,
                                       const std::vector<double>& widths,
                                       const std::vector<double>& y1) {
    const size_t n = types.size();
    // A constructor has no result to return, so vectors of unequal length show only as a map
    // without dimensions.
    if (n == 0 || x0.size() != n || y0.size() != n || widths.size() != n || y1.size() != n) return;
    dims_.resize(n);
    for (size_t i = 0; i < n; ++i)
        dims_[i].init(IT_LINEAR, x0[i], y0[i], widths[i], y1[i]);
}

// Predicates

bool NewInterpolatedMap::is_continuous() const {
    // A dimension without segments has nothing to break and is passed over; a map with no
    // dimensions counts as continuous.
    for (const ScalarInterpolatedMap& m : dims_)
        if (!m.segments.empty() && !m.is_continuous()) return false;
    return true;
}

// Answers whether the dimensions differ in their breakpoints. Comparing each with the first is
// enough, and the comparison is exact: {0, 1, 2} against {0, 1.5, 2} gives true at the second
// entry.
bool NewInterpolatedMap::multiple_breakpoints() const {
    if (dims_.size() < 2) return false;
    const std::vector<double>& first = dims_.front().breakpoints;
    for (size_t k = 1; k < dims_.size(); ++k) {
        const std::vector<double>& b = dims_[k].breakpoints;
        if (b.size() != first.size()) return true;
        for (size_t i = 0; i < b.size(); ++i)
            if (!(b[i] == first[i])) return true; // a NaN equals nothing
    }
    return false;
}

bool NewInterpolatedMap::check(bool report) const {
    // Stops at the first dimension that fails, so the later ones are neither checked nor reported.
    for (const ScalarInterpolatedMap& m : dims_)
        if (!m.check(report)) return false;
    return true;
}

bool NewInterpolatedMap::all_checked() const {
    // The vector forms of `apply`, `add_first` and `add_last` ask this on each call, so the check
    // runs again at every such evaluation.
    return check(true);
}

// Evaluation

bool NewInterpolatedMap::apply(double x, double& out) const {
    // `out` keeps its old value on refusal. This form does not run the check that the vector forms
    // run.
    if (dims_.size() != 1) return false;
    out = dims_.front().apply(x);
    return true;
}

bool NewInterpolatedMap::apply(double x, std::vector<double>& out) const {
    if (!all_checked()) return false;
    // Sized by the caller: entries past the dimensions are left alone.
    const size_t n = std::min(out.size(), dims_.size());
    // Every dimension is read at the same x. With three dimensions and an `out` of two entries,
    // the third is not evaluated and the answer is still true.
    for (size_t i = 0; i < n; ++i)
        out[i] = dims_[i].apply(x);
    return true;
}

bool NewInterpolatedMap::apply(const std::vector<double>& xs, std::vector<double>& out) const {
    // Here each dimension has its own x, and the sizes must match exactly, unlike the form above
    // that fills what fits.
    if (!all_checked() || xs.size() != dims_.size() || out.size() != xs.size()) return false;
    for (size_t i = 0; i < xs.size(); ++i)
        out[i] = dims_[i].apply(xs[i]);
    return true;
}

// Extension

bool NewInterpolatedMap::add_first(interpolate_type t, double width, double value) {
    // The size test comes first because `front()` must not be called on an empty vector.
    return dims_.size() == 1 && dims_.front().add_first(t, width, value);
}

bool NewInterpolatedMap::add_first(interpolate_type t, double width, double start, double end) {
    return dims_.size() == 1 && dims_.front().add_first(t, width, start, end);
}

bool NewInterpolatedMap::add_last(interpolate_type t, double width, double end) {
    // The new segment starts where the last one ends, so there must be one already. A map ending
    // at 3 and extended to 5 gets a segment from 3 to 5.
    if (dims_.size() != 1 || dims_.front().segments.empty()) return false;
    ScalarInterpolatedMap& m = dims_.front();
    return m.add_last(t, width, m.end_value(), end);
}

bool NewInterpolatedMap::add_last(interpolate_type t, double width, double start, double end) {
    return dims_.size() == 1 && dims_.front().add_last(t, width, start, end);
}

namespace {

bool same_sizes(size_t n, std::initializer_list<size_t> sizes) {
    return std::all_of(sizes.begin(), sizes.end(), [n](size_t s) { return s == n; });
}

// The per-dimension vectors of a change (their `sizes`) must match the dimensions; the
// first dimension that refuses its part stops the change, those before it keep theirs.
template <class Change>
bool on_every_dimension(std::vector<ScalarInterpolatedMap>& dims, bool checked,
                        std::initializer_list<size_t> sizes, Change change) {
    // `checked` was computed by the caller before this call, so a failing check is met even when
    // the sizes would not match either. With no dimensions and empty vectors the answer is true
    // and nothing changes.
    if (!checked || !same_sizes(dims.size(), sizes)) return false;
    // False does not mean unchanged: if the second of three dimensions refuses, the first is
    // already extended and the third is not, so their breakpoints may no longer agree.
    for (size_t i = 0; i < dims.size(); ++i)
        if (!change(dims[i], i)) return false;
    return true;
}

} // namespace

bool NewInterpolatedMap::add_first(const std::vector<interpolate_type>& types,
                                   const std::vector<double>& widths,
                                   const std::vector<double>& values) {
    // The sizes are compared with `dims_` before the lambda runs, which keeps its indexing in
    // range. Capturing by reference is enough because the lambda is not kept after the call.
    return on_every_dimension(dims_, all_checked(), {types.size(), widths.size(), values.size()},
                              [&](ScalarInterpolatedMap& m, size_t i) {
                                  return m.add_first(types[i], widths[i], values[i]);
                              });
}

bool NewInterpolatedMap::add_first(const std::vector<interpolate_type>& types,
                                   const std::vector<double>& widths,
                                   const std::vector<double>& starts,
                                   const std::vector<double>& ends) {
    return on_every_dimension(dims_, all_checked(),
                              {types.size(), widths.size(), starts.size(), ends.size()},
                              [&](ScalarInterpolatedMap& m, size_t i) {
                                  return m.add_first(types[i], widths[i], starts[i], ends[i]);
                              });
}

bool NewInterpolatedMap::add_last(const std::vector<interpolate_type>& types,
                                  const std::vector<double>& widths,
                                  const std::vector<double>& ends) {
    return on_every_dimension(dims_, all_checked(), {types.size(), widths.size(), ends.size()},
                              [&](ScalarInterpolatedMap& m, size_t i) {
                                  // Each dimension continues from its own end value: dimensions
                                  // ending at 1 and 4 get segments starting at 1 and 4. One
                                  // without segments refuses and stops the change.
                                  return !m.segments.empty() &&
                                         m.add_last(types[i], widths[i], m.end_value(), ends[i]);
                              });
}

bool NewInterpolatedMap::add_last(const std::vector<interpolate_type>& types,
                                  const std::vector<double>& widths,
                                  const std::vector<double>& starts,
                                  const std::vector<double>& ends) {
    return on_every_dimension(dims_, all_checked(),
                              {types.size(), widths.size(), starts.size(), ends.size()},
                              [&](ScalarInterpolatedMap& m, size_t i) {
                                  return m.add_last(types[i], widths[i], starts[i], ends[i]);
                              });
}

bool NewInterpolatedMap::spread_types(const TaggedValue& value,
                                      std::vector<interpolate_type>& out) const {
    const size_t n = dims_.size();
    // One name serves all dimensions: "cubic" on three dimensions gives IT_CUBIC_IN three times. A
    // tab must have exactly one element per dimension. An unknown name is not a failure here,
    // since `to_interpol` reports it and gives linear.
    if (value.is<StringValue>() || value.is<SymbValue>()) {
        out.assign(n, to_interpol(value.get_ustring()));
        return true;
    }
    const TabValue* tab = value.as<TabValue>();
    if (!tab || !tab->val || tab->val->size() != n) return false;
    out.clear();
    for (const Value& element : *tab->val)
        out.push_back(to_interpol(element.forget()));
    return true;
}

bool NewInterpolatedMap::spread_numbers(const TaggedValue& value, std::vector<double>& out) const {
    const size_t n = dims_.size();
    // A single number is repeated, so a width of 0.5 on two dimensions becomes {0.5, 0.5}. A tab
    // of another size is refused before `out` is touched.
    if (value.is_numeric()) {
        out.assign(n, value.get_double());
        return true;
    }
    const TabValue* tab = value.as<TabValue>();
    if (!tab || !tab->val || tab->val->size() != n) return false;
    out.clear();
    for (const Value& element : *tab->val)
        out.push_back(element->get_double());
    return true;
}

bool NewInterpolatedMap::add_last(const TaggedValue& type, const TaggedValue& width,
                                  const TaggedValue& end) {
    std::vector<interpolate_type> types;
    std::vector<double> widths;
    std::vector<double> ends;
    // Without the test for no dimensions, a single name and single numbers would spread to empty
    // vectors, which match zero dimensions, and the call would answer true having added nothing.
    // All values are converted before any dimension changes, so a refusal here leaves the map as
    // it was.
    if (dims_.empty() || !spread_types(type, types) || !spread_numbers(width, widths) ||
        !spread_numbers(end, ends))
        return false;
    return add_last(types, widths, ends);
}

bool NewInterpolatedMap::add_last(const TaggedValue& type, const TaggedValue& width,
                                  const TaggedValue& start, const TaggedValue& end) {
    std::vector<interpolate_type> types;
    std::vector<double> widths;
    std::vector<double> starts;
    std::vector<double> ends;
    if (dims_.empty() || !spread_types(type, types) || !spread_numbers(width, widths) ||
        !spread_numbers(start, starts) || !spread_numbers(end, ends))
        return false;
    return add_last(types, widths, starts, ends);
}

bool NewInterpolatedMap::push_back_sim(const ScalarInterpolatedMap& sim) {
    // The scalar map is copied in without a check. Once there are two dimensions, the scalar
    // extensions refuse, and vectors passed to the others need one more entry.
    dims_.push_back(sim);
    return true;
}

// Order

namespace {

template <class CompareDimensions>
long compare_nims(const std::vector<ScalarInterpolatedMap>& a,
                  const std::vector<ScalarInterpolatedMap>& b, CompareDimensions compare) {
    // Fewer dimensions come first. The sizes are made signed before subtracting, so 2 against 3
    // gives -1 instead of wrapping to a huge unsigned value.
    if (a.size() != b.size()) return static_cast<long>(a.size()) - static_cast<long>(b.size());
    if (a.empty()) return 0;
    // Only the first dimension's segment count is weighed here, ahead of any content; differences
    // in the other dimensions are left to `compare`. The test for empty above protects `front()`.
    const long segments =
        static_cast<long>(a.front().segments.size()) - static_cast<long>(b.front().segments.size());
    if (segments != 0) return segments;
    // The first dimension that differs decides. Callers can rely on the sign, but the size of the
    // result may be a difference of counts or whatever `compare` returned.
    for (size_t i = 0; i < a.size(); ++i)
        if (long c = compare(a[i], b[i])) return c;
    return 0;
}

} // namespace

long NewInterpolatedMap::_compare(const NewInterpolatedMap& other) const {
    return compare_nims(dims_, other.dims_,
                        [](const auto& x, const auto& y) { return x._compare(y); });
}

long NewInterpolatedMap::key_compare(const NewInterpolatedMap& other) const {
    // Ranks dimension and segment counts as `_compare` does; the two orders can part only in how a
    // pair of scalar maps is compared.
    return compare_nims(dims_, other.dims_,
                        [](const auto& x, const auto& y) { return x.key_compare(y); });
}
