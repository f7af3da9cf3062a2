// The block table: the compound actions of an object's scores by name, so that "abort"
// can tell a group that exists but is not running (nothing to do) from a name that names
// nothing (a mistake worth a report), and so that bloc::$x finds the block's running
// instances. Blocks outlive nothing they registered in: each holds the table weakly, and
// the environment holds it strongly. Several blocks may share a name; each entry is one
// block, kept in the order the blocks were entered.
#pragma once

#include "Base/LightLock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Bloc;

class NamedGroups {
public:
    // Enters `bloc` under its name, as it stands now. A generated name is hashed and
    // compared without its text being made: most blocks of a score are never looked up.
    void add(const Bloc& bloc);
    // Removes the entry of that block only; the other blocks of the name keep theirs.
    void remove(const Bloc* bloc);
    bool contains(const std::string& name) const;
    std::size_t size() const;

    // Calls `visit` on the blocks of that name in the table's order until it answers true.
    // The table stays locked meanwhile, so no block of the name can leave it (and so be
    // destroyed past its entry) while it is visited; `visit` must not reach the table.
    template <class F>
    bool find_if(const std::string& name, F visit) const {
        std::lock_guard<LightLock> hold(lock_);
        const Slot* s = find(name);
        if (!s) return false;
        if (visit(*s->first)) return true;
        if (s->more)
            for (const Bloc* b : *s->more)
                if (visit(*b)) return true;
        return false;
    }

private:
    // The blocks of one name in entry order. A score enters a block per group, nearly all
    // under names of their own (generated ones among them), so the first is held in the
    // slot and the rest, rare, in a vector. A slot keeps no copy of the name: it reads the
    // first block's, which lives as long as the entry (a block leaves before it goes), and
    // keeps the name's hash, so the table is never rehashed from names. Entering a block
    // thus costs no heap block, where a node and a copy of a long generated name cost two.
    // A block renamed while it is the first of its name keeps its slot (found by address
    // when it leaves) but is no longer found under either name until it leaves.
    struct Slot {
        std::size_t hash = 0;
        const Bloc* first = nullptr; // null: the slot is free
        std::unique_ptr<std::vector<const Bloc*>> more;
    };

    // Open addressing with linear probing, at most half full; a removal shifts the slots
    // after it back, so no slot is ever a tombstone.
    const Slot* find(std::string_view name) const;
    void grow();
    void erase_at(std::size_t i);
    // Takes `bloc` out of the entry in slot `i`; false if the entry does not hold it.
    bool take_out(std::size_t i, const Bloc* bloc);

    // Taken for every block a load enters and frees, nearly always free: a light lock.
    mutable LightLock lock_;
    std::vector<Slot> slots_;
    std::size_t names_ = 0;
    std::size_t count_ = 0;
};
