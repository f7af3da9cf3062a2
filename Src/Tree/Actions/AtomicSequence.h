// A run of zero-delay actions packed into one group that the run time fires in one step.
// Only plain actions are packed: declarations, synchronised actions and "@local" actions
// stay where they are. A sequence owns its members.
#pragma once

#include "Tree/Actions/Group.h"

#include <vector>

class AtomicSequence : public Gfwd {
public:
    explicit AtomicSequence(corvala_core* core);
    CORVALA_ACTION_KIND(AtomicSequence)

    // Packs the actions in place.
    static void restructure(ActionList& actions);
    static void restructure(ActionVector& actions);
    static constexpr bool allow_restructuring = true;

    void adjust_both_delay(Action* first);
    void add(Action* a);
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    Action* is_atomic_sequence() override { return this; }
    // Members see the enclosing group as their parent, not the sequence.
    void set_parent(Bloc* b) override;
    void set_killhandler() override;
    // The members one after the other in this instant, the context restored between them;
    // a kill of the instance running the sequence skips the rest, not the continuation.
    using Gfwd::Fire;
    unsigned long Fire(double position, double late, duration_type unit) override;
    // The same, from a step that holds the instance it runs for until it returns (a loop's
    // body fired in place): the sequence takes no hold of its own.
    unsigned long fire_in_held_step(double position, double late, duration_type unit);
};
