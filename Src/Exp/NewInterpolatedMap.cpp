// STAND-IN: see NewInterpolatedMap.h.
#include "Exp/NewInterpolatedMap.h"

#include "Exp/Values.h"

#include <algorithm>
#include <cmath>

// Only the first dimension is ranked by its number of breakpoints; after that, vectors compare
// lexicographically, abscissae before values.
long NewInterpolatedMap::_compare(const NewInterpolatedMap& other) const {
    if (dims_.size() != other.dims_.size()) return dims_.size() < other.dims_.size() ? -1 : 1;
    if (dims_.empty()) return 0;
    if (dims_[0].x.size() != other.dims_[0].x.size())
        return dims_[0].x.size() < other.dims_[0].x.size() ? -1 : 1;
    for (std::size_t d = 0; d < dims_.size(); ++d) {
        const Dimension& a = dims_[d];
        const Dimension& b = other.dims_[d];
        if (a.x != b.x) return a.x < b.x ? -1 : 1;
        if (a.y != b.y) return a.y < b.y ? -1 : 1;
    }
    return 0;
}

std::ostream& NewInterpolatedMap::show(std::ostream& os) const {
    os << "NIM{";
    for (std::size_t d = 0; d < dims_.size(); ++d) {
        os << (d ? "; " : " ");
        for (std::size_t i = 0; i < dims_[d].x.size(); ++i) {
            if (i) os << ", ";
            write_float_display(os, dims_[d].x[i]);
            os << " ";
            write_float_display(os, i < dims_[d].y.size() ? dims_[d].y[i] : 0.0);
        }
    }
    return os << " }";
}

// With x {0, 2} and y {10, 20}, the value at 0.5 is 10 + 10 * 0.5 / 2 = 12.5.
double NewInterpolatedMap::apply(std::size_t d, double x) const {
    if (d >= dims_.size()) return std::nan("nim");
    const Dimension& dim = dims_[d];
    // An abscissa without a value, or the reverse, takes no part in the lookup.
    const std::size_t n = std::min(dim.x.size(), dim.y.size());
    if (n == 0) return std::nan("nim");
    if (x <= dim.x[0]) return dim.y[0];
    for (std::size_t i = 1; i < n; ++i) {
        // The strict test makes a repeated abscissa a jump to its last value: x {0, 1, 1} with y
        // {0, 5, 9} gives 9 at 1.
        if (x < dim.x[i]) {
            double w = dim.x[i] - dim.x[i - 1];
            return w > 0 ? dim.y[i - 1] + (dim.y[i] - dim.y[i - 1]) * (x - dim.x[i - 1]) / w
                         : dim.y[i];
        }
    }
    return dim.y[n - 1];
}
