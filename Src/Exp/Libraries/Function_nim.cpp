#include "Exp/Libraries/Function_nim.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <algorithm>
#include <limits>

namespace {

// Over the segments of one dimension; NaN for a dimension without segment.
double extreme_of(const ScalarInterpolatedMap& d, bool smallest) {
    if (d.segments.empty()) return std::numeric_limits<double>::quiet_NaN();
    double best = smallest ? d.segments.front().min_val() : d.segments.front().max_val();
    for (const SimpleScalarNim& s : d.segments)
        best = smallest ? std::min(best, s.min_val()) : std::max(best, s.max_val());
    return best;
}

Value per_dimension(const nim_t& n, bool smallest) {
    if (!n || n->dimension() == 0) return Value();
    if (n->dimension() == 1) return FloatValue(extreme_of(n->dimensions()[0], smallest));
    auto out = std::make_shared<data_tab_t>();
    for (const ScalarInterpolatedMap& d : n->dimensions())
        out->push_back(FloatValue(extreme_of(d, smallest)));
    return TabValue(out);
}

} // namespace

Value nim_min_val(const nim_t& n) {
    return per_dimension(n, true);
}
Value nim_max_val(const nim_t& n) {
    return per_dimension(n, false);
}

// The interpolated-map functions register here as they are written.
void install_predefined_nim_function(GlobalEnvironment*) {}
