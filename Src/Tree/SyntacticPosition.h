// Each action's key in score-text order. Keys are sequences of counters held in the score's
// registry (`SyntacticRegistry`), so that lexicographic order is text order with a parent
// before its children; after the parse they become the priorities that order actions due at
// the same date.
#pragma once

#include "Tree/SyntacticKey.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

class Score;
class corvala_core;

// Every action holds one, so it is four words: no table pointer (nothing holds a position
// as a tree part) and no second pointer to the first key.
class SyntacticPosition {
public:
    // 32-bit counters: a long score holds more than 65,535 top-level actions.
    using key_t = SyntacticKey;
    // The last component of a "before" key: after every child of the previous sibling.
    static constexpr std::uint32_t before_mark = 0xFFFFFFFEu;

    SyntacticPosition() = default;
    explicit SyntacticPosition(Score* score) : score(score) {}
    // Leaves the score's registry, which must never name a position that is gone.
    ~SyntacticPosition();
    SyntacticPosition(const SyntacticPosition&) = delete;
    SyntacticPosition& operator=(const SyntacticPosition&) = delete;

    std::ostream& show(std::ostream& os) const;

    // Registers at top level; a fixed priority (1 to 99) keeps the position out of the
    // registry.
    void init(Score* s);
    // Registers under `parent`: after its children so far, or with `before` just ahead
    // of the parent's own key.
    void init(const SyntacticPosition& parent, bool before);
    // Fixed priorities below the ones numbering gives (0 to 100); answers the old one.
    int set_prio(int p);
    bool is_registered() const { return key != nullptr; }
    // Numbers every registered position of the score in key order, from 101.
    static void renumber(Score* s);

    Score* score = nullptr;
    // The last key the position was registered under.
    const key_t* key = nullptr;
    int32_t priority = -1;
    // A key's counters are 32 bits: a wider count would only wrap where the key is made.
    mutable std::uint32_t child_counter = 10;

private:
    // Holds the key the registry answered, or reports one held already (the report tells
    // a top-level position from a child's). Every action of a load passes here with a new
    // key and none before it: that road is inline, the rest a call.
    void take(std::pair<const key_t*, bool> registered, bool top_level) {
        if (registered.second && !key) {
            key = registered.first;
            return;
        }
        take_again(registered, top_level);
    }
    void take_again(std::pair<const key_t*, bool> registered, bool top_level);
    // The keys this position was registered under before `key`: all leave the registry
    // with it. Nearly every position has one key only; a list for the rest would cost a
    // block each, and its empty room two words of every action.
    std::unique_ptr<std::vector<const key_t*>> earlier_keys_;
};

std::ostream& operator<<(std::ostream& os, const SyntacticPosition& p);

// A group keeps what its running instances' steps read of its children (delays and
// priorities) apart from the children, which a step would otherwise have to bring in from
// memory one action before each firing. Every change of either once the children are
// built counts here, so that a group whose copy is older makes it again; the changes
// belong to loads and static passes, never to a step.
inline std::atomic<std::uint32_t> child_step_generation{0};
inline void child_steps_changed() {
    child_step_generation.fetch_add(1, std::memory_order_relaxed);
}
corvala_core* corvala_from(const SyntacticPosition* p);
