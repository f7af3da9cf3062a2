// Evaluation of a map literal into numbers: every expression in written order, the
// dimension fixed by the first vector met and then required of every other.
#include "Exp/Maps/RealNimList.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"

namespace {

// Reads a parsed map literal into vectors of numbers and settles its dimension on the way. The
// constructor reads the start abscissae, the initial values if present, then the points in order,
// and stops at the first failure with `error` set. Until a vector is met, `fill_real_vect` holds a
// number as a vector of one entry. The first vector makes `adjust` widen what was read so far, and
// `spread` does this by repeating the first entry. After that, numbers are widened at once and a
// vector of another size is an error.
void spread(std::vector<double>& entries, size_t n) {
    if (entries.empty()) return;
    const double first = entries.front();
    entries.resize(n, first);
}

// An absent expression gives a default `Value` instead of a call through null.
Value evaluated(const Expression* e) {
    return e ? e->eval() : Value();
}

} // namespace

RealNimList::RealNimList(const NimList& list) : has_initial_values(list.has_initial_values()) {
    if (!fill_real_vect(start_abscissae, evaluated(list.start()))) return;
    if (has_initial_values && !fill_real_vect(initial_values, evaluated(list.initial()))) return;
    // Reserved once: each breakpoint keeps a pointer to the one before it while it is built.
    breakpoints.reserve(list.points().size());
    for (const auto& point : list.points())
        if (!add_point(*point)) return;
    // Reached without a vector, the literal is complete, so the dimension can no longer change.
    dimension_known = true;
}

bool RealNimList::add_point(const NimPoint& point) {
    const RealNimPoint* previous = breakpoints.empty() ? nullptr : &breakpoints.back();
    // 0 tells the new breakpoint that the dimension is still open; it cannot be a real size, as
    // empty tabs are refused.
    auto current_dimension = [this] { return dimension_known ? static_cast<int>(dimension) : 0; };
    if (point.generated()) {
        const bool has_tangent = point.tangent() != nullptr;
        // Separate locals fix the order of evaluation: slope, abscissa, value. As constructor
        // arguments the calls would run in an unspecified order, which matters if an expression
        // has side effects.
        const Value tangent = has_tangent ? evaluated(point.tangent()) : Value();
        const Value abscissa = evaluated(point.abscissa());
        const Value value = evaluated(point.value());
        breakpoints.emplace_back(current_dimension(), point.kind(), abscissa, point.relative(),
                                 value, has_tangent ? &tangent.forget() : nullptr,
                                 has_initial_values ? &initial_values : nullptr, previous);
    } else {
        std::vector<double> starts;
        // With initial values the map is continuous by construction: the first point starts at
        // them, each later one at the previous ends. If the first ends at 5, the second starts at
        // 5.
        if (has_initial_values)
            starts = previous ? previous->ends : initial_values;
        else if (!fill_real_vect(starts, evaluated(point.start())))
            return false;
        const Value abscissa = evaluated(point.abscissa());
        const Value type = evaluated(point.type());
        const Value end = evaluated(point.end());
        breakpoints.emplace_back(current_dimension(), starts, abscissa, point.relative(), type,
                                 end);
    }
    const RealNimPoint& built = breakpoints.back();
    if (built.error) {
        error = true;
        return false;
    }
    // A breakpoint that found the dimension gives it to the whole literal.
    if (built.dimension_fixed && (!dimension_known || built.dimension != dimension))
        return adjust(built.dimension);
    return true;
}

// Fixes the dimension once; later calls only check it. With start 0 and initial value 1 read as
// [0] and [1], a first tab of 3 turns them into [0, 0, 0] and [1, 1, 1]. `dimension` is set only
// after every breakpoint has accepted the size.
bool RealNimList::adjust(size_t n) {
    if (dimension_known) {
        if (n == dimension) return true;
        CORVALA_ERROR("Nim definition: heterogeneous size in vectorized definition (%zu and %zu) "
                      "[nim4b]",
                      static_cast<size_t>(dimension), n);
        error = true;
        return false;
    }
    spread(start_abscissae, n);
    spread(initial_values, n);
    for (RealNimPoint& point : breakpoints)
        if (!point.adjust(n)) {
            error = true;
            return false;
        }
    dimension = n;
    dimension_known = true;
    return true;
}

bool RealNimList::fill_real_vect(std::vector<double>& out, const TaggedValue& value) {
    if (error) return false;
    if (value.is_numeric()) {
        // In a literal of dimension 3, the number 2.5 becomes [2.5, 2.5, 2.5].
        out.assign(dimension_known ? dimension : 1, value.get_double());
        return true;
    }
    if (const TabValue* tab = value.as<TabValue>()) {
        const size_t n = tab->val ? tab->val->size() : 0;
        // An empty tab would make the dimension 0: no map has no dimension.
        if ((dimension_known && n != dimension) || n == 0) {
            CORVALA_ERROR("Nim definition: vector of unequal size (%zu and %zu) [nim7]",
                          static_cast<size_t>(dimension), n);
            error = true;
            return false;
        }
        // The size is settled before `out` is filled. When `out` is itself the member being read,
        // it is still empty and `spread` leaves it alone.
        if (!dimension_known && !adjust(n)) return false;
        out.clear();
        for (const Value& element : *tab->val) {
            // Failure here can leave `out` partly filled, so its contents count only when the
            // method returns true.
            if (!element.is_numeric()) {
                CORVALA_ERROR("Nim definition: argument must be numeric in vector (got %s) [nim8]",
                              element->kindname());
                error = true;
                return false;
            }
            out.push_back(element->get_double());
        }
        return true;
    }
    CORVALA_ERROR("Nim definition: argument must be numeric or vector (got %s) [nim9]",
                  value.kindname());
    error = true;
    return false;
}
