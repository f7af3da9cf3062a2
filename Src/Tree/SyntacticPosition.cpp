/*
 * Registers positions under keys in their score's registry, withdraws them on destruction, and
 * turns key order into numeric priorities. Positions point at keys the registry holds, so the
 * score must still exist when its positions are destroyed. A child needs a parent that is already
 * registered, and renumbering reaches only what is registered at that moment.
 */
#include "Tree/SyntacticPosition.h"

#include "Base/Error.h"
#include "Tree/Score.h"

#include <sstream>

SyntacticPosition::~SyntacticPosition() {
    if (!score) return;
    if (key) score->syntactic_positions.erase(*key, this);
    if (earlier_keys_)
        for (const key_t* k : *earlier_keys_)
            score->syntactic_positions.erase(*k, this);
}

// A refused key leaves the current one in place; an accepted further key sets the old one aside
// for the destructor to withdraw.
void SyntacticPosition::take_again(std::pair<const key_t*, bool> registered, bool top_level) {
    if (!registered.second) {
        std::ostringstream os;
        for (std::uint32_t c : *registered.first)
            os << ":" << c;
        if (top_level)
            CORVALA_ERROR("Priority already registered '%s' [ipr4b]", os.str().c_str());
        else
            CORVALA_ERROR("Priority already registered '%s' [ipr4c]", os.str().c_str());
        CORVALA_INTERNAL_ERROR();
        return;
    }
    if (key) {
        if (!earlier_keys_) earlier_keys_ = std::make_unique<std::vector<const key_t*>>();
        earlier_keys_->push_back(key);
    }
    key = registered.first;
}

void SyntacticPosition::init(Score* s) {
    if (priority >= 1 && priority <= 99) return;
    score = s;
    if (!score) return;
    const auto counter = static_cast<std::uint32_t>(++score->syntactic_count);
    take(score->syntactic_positions.insert_child(nullptr, nullptr, counter, this), true);
}

void SyntacticPosition::init(const SyntacticPosition& parent, bool before) {
    score = parent.score;
    if (!parent.key) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    if (!score) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    SyntacticRegistry& registry = score->syntactic_positions;
    if (before) {
        key_t k(parent.key->begin(), parent.key->end());
        // For a parent at 3:11 the key is 3:10:4294967294, after the children of 3:10 yet below
        // 3:11. A second such request for the same parent finds the key held and is reported.
        --k.back();
        k.push_back(before_mark);
        // Nothing sorts between it and the parent's own key.
        take(registry.insert_before(std::move(k), this, parent.key), false);
        return;
    }
    // The counter starts at 10, so the first child of 3 is 3:11.
    const std::uint32_t counter = ++parent.child_counter;
    take(registry.insert_child(parent.key->begin(), parent.key->end(), counter, this), false);
}

int SyntacticPosition::set_prio(int p) {
    int old = priority;
    if (p < 0 || p > 100) {
        CORVALA_INTERNAL_ERROR();
        return old;
    }
    priority = p;
    child_steps_changed();
    return old;
}

void SyntacticPosition::renumber(Score* s) {
    if (!s) return;
    // Starts above the 0 to 100 that set_prio accepts. Keys 1, 1:11 and 2 become 101, 102 and 103,
    // replacing priorities set earlier.
    int n = 101;
    s->syntactic_positions.for_each_in_order(
        [&n](const SyntacticPosition* p) { const_cast<SyntacticPosition*>(p)->priority = n++; });
    child_steps_changed();
}

std::ostream& SyntacticPosition::show(std::ostream& os) const {
    if (priority >= 1) return os << "(" << priority << ")";
    if (!key) return os << "(unresolved syntactic location (" << priority << "))";
    for (std::uint32_t c : *key)
        os << ":" << c;
    return os;
}

std::ostream& operator<<(std::ostream& os, const SyntacticPosition& p) {
    return p.show(os);
}

corvala_core* corvala_from(const SyntacticPosition* p) {
    return p ? corvala_from(p->score) : nullptr;
}
