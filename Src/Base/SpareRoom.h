// Room kept for short-lived sequences that are filled and emptied again and again (the
// grammar's action sequences and attribute lists, a few per event of a load): an emptied
// sequence leaves its block here and the next one starts in it, where each took a block
// from the allocator and gave it back. A load's lasting objects keep the allocator's
// small-block caches drained, so every one of those blocks came from its slow road.
// Per thread (loads run on several threads), a few blocks of modest size at most.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class Seq>
class SpareRoom {
public:
    // An empty sequence with room for `first_room` elements at least.
    static Seq take(std::size_t first_room = 4) {
        std::vector<Seq>& spares = kept();
        if (spares.empty()) {
            Seq seq;
            seq.reserve(first_room);
            return seq;
        }
        Seq seq = std::move(spares.back());
        spares.pop_back();
        if (seq.capacity() < first_room) seq.reserve(first_room);
        return seq;
    }

    // Empties `seq` (destroying what it still holds) and keeps its block for a later
    // `take`; a block grown large, or one past the few kept, goes back to the allocator.
    static void give_back(Seq& seq) {
        seq.clear();
        std::vector<Seq>& spares = kept();
        if (seq.capacity() == 0 || seq.capacity() > largest_kept || spares.size() >= count_kept)
            return;
        spares.push_back(std::move(seq));
    }

private:
    static constexpr std::size_t count_kept = 16;
    static constexpr std::size_t largest_kept = 64;

    static std::vector<Seq>& kept() {
        thread_local std::vector<Seq> spares = [] {
            std::vector<Seq> v;
            v.reserve(count_kept);
            return v;
        }();
        return spares;
    }
};
