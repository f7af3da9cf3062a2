/*
 * Works out where an action stands in the score and which of two dates comes first. A Date is
 * built by climbing from an action through those that launch it, gathering delays, until it meets
 * another kind of origin. resolve() applies the delays to the position of that origin and caches
 * the result in beat, where a negative value means no position. Ordering does not use beat:
 * before() and after() take the order of the origins and let compare() refine it along both chains
 * of delays.
 */
#include "Tree/Date.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Tree/Event.h"
#include "Tree/Proc.h"

#include <algorithm>

// Defined here, where Date is a complete type, as creating and destroying the record requires.
ActionDate::ActionDate() = default;
ActionDate::~ActionDate() = default;

// The record is created empty on the first request; later calls return the same object.
Date& ActionDate::get() const {
    if (!record_) record_ = std::make_unique<Date>();
    return *record_;
}

// Delays are gathered from the action upwards, then reversed to read from the origin down. For an
// action of delay 2 launched by one of delay 1 that hangs on an event, the list goes from 2, 1 to
// 1, 2. The action's own delay is kept even when zero, as it does not pass through operator+=.
Date::Date(const Action& a) : state(1), origin(a.origin) {
    delays.push_back(&a.delay);
    while (origin.kind == Origin::action && origin.from) {
        const Action* p = origin.from;
        *this += p->delay;
        origin = p->origin;
    }
    if (origin.kind != Origin::none) std::reverse(delays.begin(), delays.end());
}

Date& Date::operator+=(const CorvDuration& d) {
    if (!d.is_statically_less_than_epsilon()) delays.push_back(&d);
    return *this;
}

bool Date::is_static() const {
    if (beat >= 0) return true;
    // Depends on the order of the enumerators in Origin: kinds placed after action count as not
    // static.
    if (origin.kind > Origin::action) return false;
    for (const CorvDuration* d : delays)
        if (d && d->expression && d->expression->variability() != VARIABILITY_SCORE) return false;
    return true;
}

void Date::resolve() const {
    if (beat >= 0) return;
    double p = 0.0;
    switch (origin.kind) {
    case Origin::none:
        return;
    case Origin::event:
        p = origin.event_from ? origin.event_from->beatcum() : 0.0;
        break;
    case Origin::start:
        break;
    case Origin::action:
        CORVALA_INTERNAL_ERROR();
        return;
    default:
        state = 3;
        return;
    }
    for (const CorvDuration* d : delays) {
        if (!d) continue;
        if (d->unit != RELATIVE) {
            state = 3;
            return;
        }
        if (!d->expression) {
            p += d->number;
            continue;
        }
        // A constant is an offset and is added; a position replaces the sum so far. From an event
        // at beat 4, a delay of 1 and a constant 2 give 7. With a position of 10 instead of the
        // constant, the sum becomes 10, and a further delay of 0.5 gives 10.5.
        auto [status, v] = d->expression->eval_in_score();
        if (status == VARIABILITY_DYNAMIC) {
            state = 3;
            return;
        }
        if (!v.is_numeric()) {
            CORVALA_ERROR("Bad delay expression somewhere (not a number)");
            beat = -1.0;
            return;
        }
        // A position known from the score (a label's) is where the action stands, not
        // an offset.
        if (status == VARIABILITY_CONSTANT)
            p += v->get_double();
        else
            p = v->get_double();
    }
    // Only the total is tested, so an event at beat 4 with a delay of -1 resolves to 3. After a
    // failure beat stays negative, and the next call walks the delays and reports again.
    if (p < 0) {
        CORVALA_ERROR("Bad delay (negative) somewhere");
        beat = -1.0;
        return;
    }
    beat = p;
}

order_t Date::compare_event(const Date& d) const {
    return compare_origins(origin, d.origin);
}

bool Date::before(const Date& d) const {
    return compare(compare_event(d), 0, d, 0) == BEFORE;
}

bool Date::after(const Date& d) const {
    return compare(compare_event(d), 0, d, 0) == AFTER;
}

// Null entries count as zero, and an index past the end gives true, which is what stops compare()
// before it reads beyond either list.
bool Date::is_zero_from(int first) const {
    for (size_t k = static_cast<size_t>(std::max(first, 0)); k < delays.size(); ++k)
        if (delays[k] && !delays[k]->is_statically_less_than_epsilon()) return false;
    return true;
}

namespace {

bool known(const CorvDuration* d) {
    return !d->expression || d->expression->variability() == VARIABILITY_SCORE;
}

// Used when a delay of the later date has been set aside: that delay can only widen the gap, so
// equal remainders still mean BEFORE.
order_t at_least_before(order_t r) {
    return r == BEFORE || r == EQUAL ? BEFORE : INCOMPARABLE;
}

order_t at_least_after(order_t r) {
    return r == EQUAL || r == AFTER ? AFTER : INCOMPARABLE;
}

} // namespace

// o holds the order found so far, without the size of the gap. From one origin, delays 1, 2
// against 1, 3 go EQUAL, then BEFORE. Delays 1, 3 against 2, 1 go BEFORE, then INCOMPARABLE,
// because the second pair pulls the other way.
order_t Date::compare(order_t o, int i, const Date& d, int j) const {
    const auto& A = delays;
    const auto& B = d.delays;
    for (;;) {
        bool rest_a = is_zero_from(i), rest_b = d.is_zero_from(j);
        if (rest_a && rest_b) return o;
        // This chain has ended while the other goes on, which can confirm that it comes first but
        // cannot undo a lead the other way.
        if (rest_a) return o == BEFORE || o == EQUAL ? BEFORE : INCOMPARABLE;
        if (rest_b) return o == EQUAL || o == AFTER ? AFTER : INCOMPARABLE;
        const CorvDuration* x = A[static_cast<size_t>(i)];
        const CorvDuration* y = B[static_cast<size_t>(j)];
        if (!x || !y) return INCOMPARABLE;
        // Delays in different units cannot be weighed against each other, so one is set aside on
        // the side already later, or on each side in turn when equal. With 1 beat here against 2
        // of another unit then 1 beat in d, dropping the 2 leaves equal beats, hence BEFORE. Each
        // recursion advances one index, so it ends.
        if (x->unit != y->unit) {
            switch (o) {
            case AFTER:
                return at_least_after(compare(AFTER, i + 1, d, j));
            case EQUAL: {
                order_t r = compare(BEFORE, i, d, j + 1);
                if (r == BEFORE || r == EQUAL) return BEFORE;
                return at_least_after(compare(AFTER, i + 1, d, j));
            }
            case BEFORE:
                return at_least_before(compare(BEFORE, i, d, j + 1));
            default:
                return INCOMPARABLE;
            }
        }
        if (!known(x) || !known(y)) return INCOMPARABLE;
        double nx = x->number, ny = y->number;
        switch (o) {
        case AFTER:
            if (nx < ny) return INCOMPARABLE;
            break;
        case EQUAL:
            o = ny > nx ? BEFORE : nx == ny ? EQUAL : AFTER;
            break;
        case BEFORE:
            if (ny < nx) return INCOMPARABLE;
            break;
        default:
            return INCOMPARABLE;
        }
        ++i;
        ++j;
    }
}

std::ostream& Date::show(std::ostream& os) const {
    // Resolved first so that the position can be printed at the end when there is one.
    resolve();
    os << "[";
    switch (origin.kind) {
    case Origin::none:
        return os << "unitialized date]";
    case Origin::event:
        if (!origin.event_from)
            os << "?";
        else if (!origin.event_from->cuename().empty())
            os << origin.event_from->cuename();
        else
            os << origin.event_from->index();
        break;
    case Origin::start:
        os << "0";
        break;
    case Origin::process:
        os << (origin.proc ? origin.proc->name : std::string("?"));
        break;
    default:
        if (!origin.from)
            os << "?";
        else if (!origin.from->name.empty())
            os << origin.from->name;
        else if (!origin.from->extended_label().empty())
            os << origin.from->extended_label();
        else
            os << print_location(origin.from->location);
    }
    os << "]'";
    for (const CorvDuration* d : delays)
        os << d << "'";
    if (beat >= 0) os << " \u00a7beat=" << beat;
    return os;
}

order_t compare_origins(const Origin& a, const Origin& b) {
    // Tested before equality, so two origins of kind none are not EQUAL.
    if (a.kind == Origin::none || b.kind == Origin::none) return INCOMPARABLE;
    if (a.kind == b.kind && a.from == b.from && a.event_from == b.event_from && a.proc == b.proc)
        return EQUAL;
    auto position = [](const Origin& o, double& x) {
        if (o.kind == Origin::start) {
            x = 0.0;
            return true;
        }
        if (o.kind == Origin::event && o.event_from) {
            x = o.event_from->beatcum();
            return true;
        }
        return false;
    };
    double x, y;
    if (!position(a, x) || !position(b, y)) return INCOMPARABLE;
    // Distinct events at the same beat are EQUAL, and so are the start of the score and an event
    // at beat 0.
    return x < y ? BEFORE : x > y ? AFTER : EQUAL;
}
