/*
 * Compares, prints and compactly stores where an action was launched from. An Origin has separate
 * pointers for events, processes and actions, and its kind tells which one counts. ActionOrigin
 * keeps a single untyped pointer beside the kind, and converts back by the same choice.
 */
#include "Tree/Origin.h"

#include "Base/location.h"
#include "Tree/Action.h"
#include "Tree/Event.h"

namespace {

const void* source(const Origin& o) {
    switch (o.kind) {
    case Origin::event:
        return o.event_from;
    case Origin::process:
        return o.proc;
    default:
        return o.from;
    }
}

} // namespace

// Two origins of kind none are never equal, while two starts always are, having no source to tell
// them apart. Otherwise the same source object is required; previous is ignored.
bool Origin::operator==(const Origin& other) const {
    if (kind != other.kind) return false;
    if (kind == none) return false;
    if (kind == start) return true;
    return source(*this) == source(other);
}

int Origin::compare(const Origin& other) const {
    switch (kind) {
    case none:
        return other.kind == none ? 1 : 0;
    case event:
        if (other.kind == none || other.kind == start) return 2;
        if (other.kind != event) return 3;
        if (!event_from || !other.event_from) return 3;
        {
            // Events are ordered by beat position: 4.0 against 6.5 answers 0, equal positions 1,
            // and 6.5 against 4.0 answers 2. The answer 3 is for pairs without an order, such as
            // an event against an action.
            const double a = event_from->beatcum();
            const double b = other.event_from->beatcum();
            // A position that does not compare (NaN) counts as after.
            return a < b ? 0 : a == b ? 1 : 2;
        }
    case start:
        return other.kind == start ? 1 : 2;
    case action:
        if (other.kind == none || other.kind == start) return 2;
        return other.kind == action && from == other.from ? 1 : 3;
    default:
        return 3;
    }
}

const char* Origin::kind_name(kind_t k) {
    switch (k) {
    case none:
        return "None";
    case event:
        return "event";
    case start:
        return "start of score";
    case action:
        return "action";
    case reaction:
        return "when";
    case loop:
        return "loop";
    case curve:
        return "curve";
    case process:
        return "proc";
    case handler:
        return "handler";
    }
    // Reached only by a value outside the enumeration.
    return "None";
}

std::ostream& Origin::show(std::ostream& os) const {
    os << "Origin:[" << kind_name(kind);
    if (previous) os << ", previous=" << previous->location;
    return os << "]";
}

ActionOrigin& ActionOrigin::operator=(const Origin& o) {
    kind = o.kind;
    source_ = source(o);
    previous_ = o.previous;
    return *this;
}

// Each cast must name the type that source took the pointer from, so a new kind with its own
// pointer needs a case in both places.
ActionOrigin::operator Origin() const {
    Origin o;
    o.kind = kind;
    switch (kind) {
    case Origin::event:
        o.event_from = static_cast<const Event*>(source_);
        break;
    case Origin::process:
        o.proc = static_cast<const ProcDefinition*>(source_);
        break;
    default:
        o.from = static_cast<const Action*>(source_);
    }
    o.previous = previous_;
    return o;
}

std::ostream& operator<<(std::ostream& os, const Origin& o) {
    return o.show(os);
}
