// Sliding-window filters over the values of a map at its breakpoints: median, minimum,
// maximum and a weighted sum. The first and the last point are never filtered.
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Libraries/Function_nim.h"
#include "Exp/Maps/NewInterpolatedMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// The polyline through (b0, y0), (b1, f1), ..., (b(m-1), f(m-1)) and the end point, with
// f computed for every interior point by `filtered(j, y, m)` (y the start values).
template <class F>
ScalarInterpolatedMap filtered_dimension(const ScalarInterpolatedMap& m, F&& filtered) {
    // There is one value per segment, its start, so the final end point is not among the `count`
    // values and is handled apart.
    const size_t count = m.segments.size();
    if (count == 0) return ScalarInterpolatedMap();
    std::vector<double> y(count);
    for (size_t j = 0; j < count; ++j)
        y[j] = m.segments[j].y0;
    // Results go to a copy, so `filtered` always reads the original values and never a neighbour
    // that has already been filtered. Starting from `y` also leaves point 0 as it was, since the
    // loop begins at 1.
    std::vector<double> f = y;
    for (size_t j = 1; j < count; ++j)
        f[j] = filtered(j, y, m);
    LinearDimension dim;
    const std::vector<double>& b = m.breakpoints;
    // Each segment ends at the filtered start of the next one, so the result is continuous and
    // linear: a jump between two source segments and their curve types are lost.
    for (size_t j = 0; j + 1 < count; ++j)
        dim.join(b[j], f[j], b[j + 1] - b[j], f[j + 1]);
    // The last segment is joined apart because its end is the map's own end value, not an entry of
    // `f`. With 3 segments, the loop joins b0-b1 and b1-b2, and this line adds b2-b3.
    dim.join(b[count - 1], f[count - 1], b[count] - b[count - 1], m.end_value());
    return dim.map;
}

// The same callable serves every dimension in turn, so it must carry no state from one to the
// next.
template <class F>
Value filter_map(const nim_t& n, F&& filtered) {
    auto out = std::make_shared<NewInterpolatedMap>();
    for (const ScalarInterpolatedMap& m : n->dimensions())
        out->push_back_sim(filtered_dimension(m, filtered));
    return NimValue(std::move(out));
}

// Point j lies at least `a` points from both ends (count points, the end excluded).
bool interior(size_t j, long a, size_t count) {
    // `a` must not be negative, or the cast would give a huge half width. Comparing with `count -
    // j` avoids the sum `j + half`, which could wrap for a very wide window. With 5 points and `a`
    // = 1, points 1 to 3 pass; with `a` = 2, only point 2 does.
    const auto half = static_cast<unsigned long>(a);
    return j >= half && half < count - j;
}

long magnitude(long v) {
    // The lowest long has no positive counterpart, and negating it would overflow, so it is mapped
    // to the largest one.
    if (v == std::numeric_limits<long>::min()) return std::numeric_limits<long>::max();
    return v < 0 ? -v : v;
}

constexpr const char* filter_f_names[] = {"filter_min_t", "filter_max_t"};

// Takes the extreme over the `2a + 1` points centred on each interior point. For the values 3, 1,
// 4, 1, 5 and `a` = 1, the maximum gives 3, 4, 4, 5, 5. A half width of 0 keeps the values but
// still turns the segments into linear ones.
Value filter_fct_t(const nim_t& n, const Value& half_width, bool maximum) {
    const char* fname = filter_f_names[maximum ? 1 : 0];
    if (!half_width.is_numeric()) {
        lib0_error("@%s: second argument must be a numeric, got %s", fname, half_width->kindname());
        return Value();
    }
    const long a = half_width->get_int();
    if (a < 0) {
        lib0_error("@%s: sliding windows size must be positive, got %ld", fname, a);
        return Value();
    }
    return filter_map(
        n, [a, maximum](size_t j, const std::vector<double>& y, const ScalarInterpolatedMap&) {
            if (!interior(j, a, y.size())) return y[j];
            const size_t half = static_cast<size_t>(a);
            double r = y[j - half];
            for (size_t i = j - half + 1; i <= j + half; ++i)
                r = maximum ? std::fmax(r, y[i]) : std::fmin(r, y[i]);
            return r;
        });
}

} // namespace

Value filter_median_t(const nim_t& n, const Value& half_width) {
    if (!half_width.is_numeric()) {
        lib0_error("@filter_median_t second argument must be a numeric, got %s",
                   half_width->kindname());
        return Value();
    }
    // The sign is dropped and 0 becomes 1, so the window holds at least three points; the minimum
    // and maximum filters instead refuse a negative width and accept 0.
    const long a = std::max(1L, magnitude(half_width->get_int()));
    auto out = std::make_shared<NewInterpolatedMap>();
    for (const ScalarInterpolatedMap& m : n->dimensions()) {
        // No work vector when no point is interior: the window may be absurdly wide.
        std::vector<double> window;
        if (static_cast<unsigned long>(a) < m.segments.size())
            window.resize(2 * static_cast<size_t>(a) + 1);
        // `window` is shared by the calls for one dimension and refilled for every interior point.
        // Its size is odd, so `window[half]` is the exact middle after sorting: 1, 9, 2 becomes 1,
        // 2, 9 and gives 2. The copy is needed because sorting `y` itself would spoil the later
        // points.
        out->push_back_sim(filtered_dimension(
            m, [a, &window](size_t j, const std::vector<double>& y, const ScalarInterpolatedMap&) {
                if (!interior(j, a, y.size())) return y[j];
                const size_t half = static_cast<size_t>(a);
                std::copy(y.begin() + static_cast<long>(j - half),
                          y.begin() + static_cast<long>(j + half + 1), window.begin());
                // NaN last, so that the order is a strict weak one.
                std::sort(window.begin(), window.end(), [](double p, double q) {
                    if (std::isnan(p)) return false;
                    return std::isnan(q) || p < q;
                });
                return window[half];
            }));
    }
    return NimValue(std::move(out));
}

Value filter_min_t(const nim_t& n, const Value& half_width) {
    return filter_fct_t(n, half_width, false);
}

Value filter_max_t(const nim_t& n, const Value& half_width) {
    return filter_fct_t(n, half_width, true);
}

Value window_filter_t(const nim_t& n, const Value& coefficients, const Value& center) {
    const TabValue* tab = coefficients->as<TabValue>();
    if (!tab) {
        lib0_error("@window_filter_t second argument must be a tab, got %s",
                   coefficients->kindname());
        return Value();
    }
    if (!center.is_numeric()) {
        lib0_error("@window_filter_t third argument must be numeric, got %s", center->kindname());
        return Value();
    }
    const long c = center->get_int();
    const size_t k = tab->val ? tab->val->size() : 0;
    // `center` is an index into the coefficients, counted from 0. Refusing `k == 0` also covers a
    // tab without storage, which makes the dereference of `tab->val` below valid.
    if (c < 0 || k == 0 || static_cast<unsigned long>(c) >= k) {
        lib0_error("@window_filter_t incorrect argument");
        return Value();
    }
    std::vector<double> coef;
    for (const Value& v : *tab->val) {
        if (!v.is_numeric()) {
            lib0_error("@window_filter_t coefficient must be numeric, got %s", v->kindname());
            return Value();
        }
        coef.push_back(v->get_double());
    }
    const size_t before = static_cast<size_t>(c);
    // Counts the centre coefficient itself, so `before + after` equals `k`.
    const size_t after = k - before;
    return filter_map(n,
                      [&](size_t j, const std::vector<double>& y, const ScalarInterpolatedMap& m) {
                          // Points whose window would leave the map keep their value; the first
                          // test also stops `j - before` from wrapping. With 3 coefficients,
                          // centre 1 and 5 points, `before` is 1 and `after` is 2, so points 1 and
                          // 2 are filtered.
                          if (j < before || j + after >= y.size()) return y[j];
                          // Coefficient C weighs the value reached at breakpoint j + 1, the end of
                          // segment j.
                          double sum = 0;
                          // The weights are applied as given and the sum is not divided by their
                          // total, so coefficients that do not add up to 1 change the overall
                          // level.
                          for (size_t i = 0; i < k; ++i)
                              sum += coef[i] * m.segments[j - before + i].end_value();
                          return sum;
                      });
}
