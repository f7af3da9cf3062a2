// A map as the breakpoints of a curve action that plays it.
#include "Exp/Maps/NewInterpolatedMap.h"

#include "Base/ARoot.h"
#include "Base/Error.h"
#include "Base/Trace.h"
#include "Exp/Maps/InterpolationType.h"
#include "Exp/Values/Values.h"
#include "Tree/duration.h"

#include <iostream>
#include <memory>
#include <string>

// Turns a map into the breakpoints of a curve on one variable, and releases the expressions that
// each breakpoint owns. `make_breakpoints_from_nim` first refuses the maps it cannot play, then
// adds one breakpoint for the start and one for each segment of the first dimension. A segment
// stores its interpolation at its start, and a breakpoint stores the one that leads to the next
// breakpoint, so each type comes from the segment that follows. With several dimensions, values
// and types become tabs with one entry per dimension.
NimBreakpoint::~NimBreakpoint() {
    for (Expression* e : values)
        ARoot::release(nullptr, e);
    ARoot::release(nullptr, type);
}

namespace {

Value breakpoint_type_name(interpolate_type t) {
    return Value(StringValue(std::make_shared<std::string>(interpol_to_str(t))));
}

// One entry per dimension, made from that dimension's segments.
template <typename F>
Expression* breakpoint_per_dimension(const std::vector<ScalarInterpolatedMap>& dims, F entry) {
    auto tab = std::make_shared<data_tab_t>();
    tab->reserve(dims.size());
    for (const ScalarInterpolatedMap& dim : dims)
        tab->push_back(entry(dim.segments));
    return new TabValue(tab);
}

} // namespace

std::unique_ptr<break_point_t>
NewInterpolatedMap::make_breakpoints_from_nim(const std::vector<Reference*>& vars) const {
    // Only the number of variables is read from `vars`; the breakpoints do not refer to them.
    if (vars.size() != 1) {
        CORVALA_ERROR("NIM in DataCurve: several iteration variables: Not Yet Implemented  "
                      "[nim13a]");
        CORVALA_INTERNAL_ERROR();
        return nullptr;
    }
    if (dims_.empty()) {
        CORVALA_ERROR("NIM in DataCurve: empty NIM [nim13b]");
        CORVALA_INTERNAL_ERROR();
        return nullptr;
    }
    const std::vector<SimpleScalarNim>& first = dims_.front().segments;
    // Only the widths of the first dimension make the delays: every other one must agree.
    for (std::size_t i = 1; i < dims_.size(); ++i) {
        const std::vector<SimpleScalarNim>& other = dims_[i].segments;
        for (std::size_t j = 0; j < first.size(); ++j) {
            // A missing segment is reported as width 0, but is refused even when the first
            // dimension's width is 0 too. The comparison is exact: widths computed as 0.1 + 0.2
            // and written as 0.3 do not agree.
            const double width = j < other.size() ? other[j].d : 0.0;
            if (j < other.size() && width == first[j].d) continue;
            CORVALA_ERROR("NIM in DataCurve: non uniform delay not yet implemented [nim13c] (%zu "
                          "%zu %f %f)",
                          i, j, first[j].d, width);
            {
                // The inner block ends the lock's life before the error call that follows.
                Trace::Protect lock;
                std::cerr << "NIM en cause: ";
                show(std::cerr) << std::endl;
            }
            CORVALA_INTERNAL_ERROR();
            return nullptr;
        }
    }

    auto points = std::make_unique<break_point_t>();
    // The start adds one to the segment count: 3 segments make 4 breakpoints.
    points->reserve(first.size() + 1);
    auto add = [&points](double delay, Expression* value, Expression* type) {
        NimBreakpoint& p = points->emplace_back();
        p.delay = std::make_unique<CorvDuration>(delay, RELATIVE);
        p.values.push_back(value);
        p.type = type;
    };
    // A first dimension without segments gives an empty list, not null, so a caller can tell it
    // from a refused map.
    if (first.empty()) return points;
    using Segments = std::vector<SimpleScalarNim>;
    if (dims_.size() == 1) {
        add(0.0, new FloatValue(first.front().y0),
            breakpoint_type_name(first.front().kind)->clone());
        // Segments 0 to 5 over 2, then 5 to 1 over 3, give delays 0, 2, 3 and values 0, 5, 1. The
        // breakpoint at 5 takes the second segment's type. The last has no segment after it and
        // gets the linear name. Names are cloned because the breakpoint releases its own type.
        for (std::size_t j = 0; j < first.size(); ++j)
            add(first[j].d, new FloatValue(first[j].end_value()),
                breakpoint_type_name(j + 1 < first.size() ? first[j + 1].kind : IT_LINEAR)
                    ->clone());
        return points;
    }
    // Reading `s[0]`, and `s[j]` below, stays in range because the width check has required of
    // every dimension at least as many segments as the first has.
    add(0.0,
        breakpoint_per_dimension(dims_,
                                 [](const Segments& s) { return Value(FloatValue(s[0].y0)); }),
        breakpoint_per_dimension(
            dims_, [](const Segments& s) { return breakpoint_type_name(s[0].kind); }));
    for (std::size_t j = 0; j < first.size(); ++j) {
        const bool last = j + 1 == first.size();
        add(first[j].d,
            breakpoint_per_dimension(
                dims_, [j](const Segments& s) { return Value(FloatValue(s[j].end_value())); }),
            breakpoint_per_dimension(dims_, [j, last](const Segments& s) {
                return breakpoint_type_name(last ? IT_LINEAR : s[j + 1].kind);
            }));
    }
    return points;
}
