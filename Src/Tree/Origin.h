// Why an execution started and from where: an event, the start of the score, an enclosing
// action, a reaction, a loop, a curve, a process or an abort handler. Written when the
// score is finalised, read-only while it runs.
#pragma once

#include <ostream>

class Action;
class Event;
class ProcDefinition;
class Score;

struct Origin {
    enum kind_t { none, event, start, action, reaction, loop, curve, process, handler };
    kind_t kind = none;
    Score* score = nullptr;
    const Action* from = nullptr; // action, reaction, loop, curve, handler
    const Event* event_from = nullptr;
    const ProcDefinition* proc = nullptr;
    // The sibling fired just before in the same group, or null.
    const Action* previous = nullptr;

    // Two uncomputed origins are never equal, though `compare` calls them the same.
    bool operator==(const Origin& other) const;
    bool operator!=(const Origin& other) const { return !(*this == other); }
    // 0 before `other`, 1 the same, 2 after, 3 no order. Not antisymmetric across kinds:
    // an event and the start of the score are each after the other.
    int compare(const Origin& other) const;
    std::ostream& show(std::ostream& os) const;
    // The printed name of the kind ("None", "event", ...).
    static const char* kind_name(kind_t k);
};

std::ostream& operator<<(std::ostream& os, const Origin& o);

// What an action keeps of its origin: the source by the one pointer its kind reads, and
// no score (the action has its own, and the kept origin is only compared, walked and
// copied). Every action of a loaded score holds one: three words rather than six.
class ActionOrigin {
public:
    ActionOrigin() = default;
    ActionOrigin& operator=(const Origin& o);
    // The origin as it was given, without its score.
    operator Origin() const;
    // The sibling fired just before in the same group, or null.
    const Action* previous() const { return previous_; }

    Origin::kind_t kind = Origin::none;

private:
    const void* source_ = nullptr;
    const Action* previous_ = nullptr;
};
