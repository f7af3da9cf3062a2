// The keys of a score's syntactic positions, numbered in key order once the text is read.
//
// Keys are made in text order, a parent before its children, so nearly every new key is
// the greatest so far: those are appended to a run that stays sorted, with no search and
// no tree node. The others (a wrapper's key, made just ahead of its first child's) land a
// few keys before the run's end, where they are slipped in: the run holds pointers to the
// keys, so a slip moves a few words and no key. A key that lands further back goes in a
// sorted map, and a walk in key order merges the two. A key keeps its address for as long
// as the registry lives: positions point at their keys, and a child's key is made from its
// parent's.
#pragma once

#include "Tree/SyntacticKey.h"

#include <cstddef>
#include <map>
#include <memory_resource>
#include <utility>
#include <vector>

class SyntacticPosition;

class SyntacticRegistry {
public:
    using key_t = SyntacticKey;

    SyntacticRegistry() = default;
    SyntacticRegistry(const SyntacticRegistry&) = delete;
    SyntacticRegistry& operator=(const SyntacticRegistry&) = delete;

    // The key as registered for `position`, and true; when an equal key is held already,
    // that key and false.
    std::pair<const key_t*, bool> insert(key_t&& key, const SyntacticPosition* position);
    std::pair<const key_t*, bool> insert(const key_t& key, const SyntacticPosition* position) {
        return insert(key_t(key), position);
    }
    // As `insert` for the key of counters [from, to) and `last` (a child's key, or a
    // top-level one from no counters): a key above every key so far, as nearly all are, is
    // written in its entry at once, without a key made and moved on the way.
    std::pair<const key_t*, bool> insert_child(const key_t::value_type* from,
                                               const key_t::value_type* to, key_t::value_type last,
                                               const SyntacticPosition* position);
    // As `insert`, for a key that comes just before the registered key `next` (a wrapper's
    // key, made after its first member's): `next` is looked for among the last entries of the
    // run by address, and the key goes right before it when it sorts there.
    std::pair<const key_t*, bool> insert_before(key_t&& key, const SyntacticPosition* position,
                                                const key_t* next);
    // Forgets `position`'s registration under `key`; a key another position holds stays.
    void erase(const key_t& key, const SyntacticPosition* position);

    std::size_t size() const { return live_in_run_ + others_.size(); }
    bool empty() const { return size() == 0; }
    void clear();
    // Once a load ends: the run grew by doubling, and a later load into the score adds few
    // keys.
    void shed_room() { run_.shrink_to_fit(); }

    // Every registered position, in key order.
    template <class F>
    void for_each_in_order(F&& f) const {
        auto r = run_.begin();
        auto o = others_.begin();
        while (r != run_.end() || o != others_.end()) {
            if (r != run_.end() && !(*r)->position) {
                ++r;
            } else if (o == others_.end() || (r != run_.end() && (*r)->key < o->first)) {
                f((*r)->position);
                ++r;
            } else {
                f(o->second);
                ++o;
            }
        }
    }

private:
    struct Entry {
        template <class... KeyArgs>
        explicit Entry(const SyntacticPosition* p, KeyArgs&&... k)
            : key(std::forward<KeyArgs>(k)...), position(p) {}
        key_t key;
        const SyntacticPosition* position; // null once the position is gone
    };
    using Run = std::vector<Entry*>;
    // A new entry in the store, at an address it keeps.
    template <class... KeyArgs>
    Entry& store(const SyntacticPosition* position, KeyArgs&&... key);
    // Appends a new entry at the run's end (its key above every key so far).
    const key_t* append(Entry& added) {
        run_.push_back(&added);
        ++live_in_run_;
        return &added.key;
    }
    // The first entry of the run whose key is not below `key`.
    Run::iterator lower_bound(const key_t& key);
    // How far before the run's end a key is still slipped into the run.
    static constexpr std::ptrdiff_t slip_reach = 64;

    // The map's nodes come from the registry's own pool rather than a heap block each.
    std::pmr::unsynchronized_pool_resource nodes_;
    // Every entry of the run, in the order the keys came, in blocks whose room is made once,
    // so that an entry never moves. A pooled deque paid about 90 instructions a key for its
    // bookkeeping. Blocks double up to a size that the allocator still serves from its heap
    // (a larger one would be mapped and unmapped with every score): a few dozen blocks for
    // the largest scores, none of them small enough to matter for a short text.
    static constexpr std::size_t first_block = 64, largest_block = 2048;
    std::vector<std::vector<Entry>> blocks_;
    Run run_;
    std::size_t live_in_run_ = 0;
    std::pmr::map<key_t, const SyntacticPosition*> others_{&nodes_};
};
