// One dimension of an evaluated map literal as a scalar map.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Base/Error.h"
#include "Exp/Maps/RealNimList.h"

#include <cmath>

namespace {

// Entry i, or the single entry of a breakpoint read before the dimension was known.
template <class T>
T entry(const std::vector<T>& entries, size_t i, T otherwise) {
    // A dimension beyond a breakpoint's entries reuses its first entry. With no entry at all the
    // caller's default applies.
    if (i < entries.size()) return entries[i];
    return entries.empty() ? otherwise : entries.front();
}

} // namespace

// Each breakpoint of the list closes one segment, so the map ends with one more breakpoint than
// segments. A bad dimension index leaves the map empty. A faulty position only costs its own
// segment its width: from start 0, the absolute positions 2, 1, 3 give the breakpoints 0, 2, 2, 3.
ScalarInterpolatedMap::ScalarInterpolatedMap(const RealNimList& list, size_t i) {
    breakpoints.reserve(list.breakpoints.size() + 1);
    segments.reserve(list.breakpoints.size());
    if (i >= list.start_abscissae.size()) {
        CORVALA_ERROR("Nim construction: bad index (internal error)");
        return;
    }
    breakpoints.push_back(list.start_abscissae[i]);
    for (const RealNimPoint& point : list.breakpoints) {
        const double a = entry(point.abscissae, i, 0.0);
        const double last = breakpoints.back();
        double width;
        if (point.relative) {
            // The negated comparison below also catches NaN, which would otherwise spread into
            // every later breakpoint.
            width = a;
            // Breakpoints going back would break every search of the map.
            if (!(width >= 0)) {
                CORVALA_ERROR("NIM: duration between breakpoints must be positive [nim17b]");
                width = 0;
            }
        } else if (!(a >= last)) {
            CORVALA_ERROR("Nim construction: breakpoint's sequence does not progress with the "
                          "absolute date '%g'",
                          a);
            CORVALA_ERROR("                  set breakpoint interval to zero");
            width = 0;
        } else {
            width = a - last;
        }
        breakpoints.push_back(last + width);

        const interpolate_type kind = entry(point.types, i, IT_LINEAR);
        const double start = entry(point.starts, i, 0.0);
        const double end = entry(point.ends, i, 0.0);
        // Relies on the order of interpolate_type: the kinds before IT_POLY3 are settled by width
        // and end values, the others also need u, v, w and alpha.
        if (kind < IT_POLY3) {
            segments.emplace_back(kind, width, start, end);
            continue;
        }
        // with_fields stores the fields raw, so the simplification that the four-argument
        // constructor does must be called here.
        SimpleScalarNim s = SimpleScalarNim::with_fields(
            kind, width, start, end - start, entry(point.u, i, 0.0), entry(point.v, i, 0.0),
            entry(point.w, i, 0.0), entry(point.alpha, i, 1.0));
        s.simplify_ssn();
        segments.push_back(s);
    }
}
