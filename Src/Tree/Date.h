// The static date of an action: what launches it (an event, the start of the score, a
// reaction...) and the chain of delays from there, resolved into a position in beats
// when every delay is known in beats when the score is read.
//
// The delays point into the actions of the tree, so a date is valid only while that
// tree lives; copies share the pointers.
#pragma once

#include "Base/ARoot.h"
#include "Tree/Action.h"

#include <cstdint>
#include <ostream>
#include <vector>

enum order_t : int32_t { BEFORE = 0, EQUAL = 1, AFTER = 2, INCOMPARABLE = 3 };

class Date : public ARoot {
public:
    Date() = default;
    explicit Date(const Action& a);

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    // Statically zero delays carry no information about the order: they are not kept.
    Date& operator+=(const CorvDuration& d);
    bool is_static() const;
    // Caches the position; a date found not static is walked again on the next call.
    void resolve() const;
    order_t compare_event(const Date& d) const;
    // Refines `o`, the order of the origins, by the delays from index i here and j in d.
    // Delays are compared pair by pair, never summed.
    order_t compare(order_t o, int i, const Date& d, int j) const;
    // The order of the two dates as far as it is known statically: an equal or
    // incomparable pair is neither before nor after.
    bool before(const Date& d) const;
    bool after(const Date& d) const;
    bool is_zero_from(int first) const;

    mutable int32_t state = 0; // 0 default, 1 built from an action, 3 not static
    Origin origin;
    std::vector<const CorvDuration*> delays;
    mutable double beat = -1.0;
};

// The order of two origins: the same origin is EQUAL, two events by position, the start
// of the score before any event; anything else cannot be told statically.
order_t compare_origins(const Origin& a, const Origin& b);
