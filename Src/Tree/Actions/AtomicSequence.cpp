#include "Tree/Actions/AtomicSequence.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"

// A packing the tree makes for itself: nothing can name it, so it stays out of the block
// table, where entering and leaving cost a string and a node per sequence.
AtomicSequence::AtomicSequence(corvala_core* core)
    : Gfwd(core, ActionName::generated("aseq"), false) {
    // A sequence holds two members or more: one block for the usual few.
    children.reserve(4);
}

namespace {

bool can_start(const Action* a) {
    return a && a->locality != LOCAL && !a->strategy && a->declare_type() == 0;
}

bool can_join(const Action* a) {
    return can_start(a) && a->has_statically_zero_delay();
}

// Packs in place: every action read gives at most one written, so the writing never
// overtakes the reading, and nothing is allocated but the sequences. `held` is the action
// that may start a sequence, then the open sequence; it is written when the run closes,
// after the declarations read meanwhile.
template <class Sequence>
void pack(Sequence& actions) {
    if (!AtomicSequence::allow_restructuring || actions.size() < 2) return;
    auto out = actions.begin();
    Action* held = nullptr;
    AtomicSequence* open = nullptr;
    auto close = [&] {
        if (held) *out++ = held;
        held = nullptr;
        open = nullptr;
    };
    auto start_or_write = [&](Action* a) {
        if (can_start(a))
            held = a;
        else
            *out++ = a;
    };
    for (auto it = actions.begin(); it != actions.end(); ++it) {
        Action* a = *it;
        if (a && a->is_simple_declaration()) {
            *out++ = a;
        } else if (open) {
            if (can_join(a)) {
                open->add(a);
                if (a->locality == GLOBAL) open->specify_undef_locality(GLOBAL);
            } else {
                close();
                start_or_write(a);
            }
        } else if (held) {
            if (can_join(a)) {
                open = new AtomicSequence(a->core);
                open->adjust_both_delay(held);
                if (a->locality == GLOBAL || held->locality == GLOBAL)
                    open->specify_undef_locality(GLOBAL);
                open->add(held);
                open->add(a);
                held = open;
            } else {
                close();
                start_or_write(a);
            }
        } else {
            start_or_write(a);
        }
    }
    close();
    actions.erase(out, actions.end());
}

} // namespace

void AtomicSequence::restructure(ActionList& actions) {
    pack(actions);
}

void AtomicSequence::restructure(ActionVector& actions) {
    pack(actions);
}

void AtomicSequence::adjust_both_delay(Action* first) {
    set_date_delay(first->take_date_delay());
    if (!has_date_delay()) delay = first->delay;
    first->delay = CorvDuration(0.0, first->delay.unit);
}

void AtomicSequence::add(Action* a) {
    if (!position.is_registered() && a->position.is_registered()) position.init(a->position, true);
    children.push_back(a);
}

void AtomicSequence::set_parent(Bloc* b) {
    Action::set_parent(b);
    for (Action* c : children)
        c->set_parent(b);
}

void AtomicSequence::set_killhandler() {
    for (Action* c : children)
        c->set_killhandler();
}

std::ostream& AtomicSequence::show(std::ostream& os) const {
    const short v = verbosity();
    if (v > 1) {
        os << tab << "; ---" << tab.level << " locality = "
           << (locality == GLOBAL  ? "GLOBAL."
               : locality == LOCAL ? "LOCAL."
                                   : "UNDEF.");
        show_attl(os);
    }
    if (!delay.is_statically_less_than_epsilon()) show_prefix(os) << "\n";
    for (const Action* c : children)
        os << c;
    if (v > 1) os << tab << "; ===" << tab.level << "\n";
    return os;
}
