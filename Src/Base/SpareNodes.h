// Freed nodes of a node-based container, kept per thread for its next insertion: the
// queues of the schedulers take and drop one node at every wake-up, so steady firing
// reaches the allocator only while the lists fill. A list keeps as many nodes as were
// free at once, up to `Most`, so a burst of waiting instances that comes back (every
// group of a section starting at one event) finds its nodes the next time. A node freed
// on another thread joins that thread's list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

template <class Container, std::size_t Kept = 1024, std::size_t Most = 16 * Kept>
class SpareNodes {
public:
    using node_type = typename Container::node_type;

    // An empty handle when none is kept.
    static node_type take() {
        if (gone_) return {};
        std::vector<node_type>& free = list().nodes;
        if (free.empty()) return {};
        node_type n = std::move(free.back());
        free.pop_back();
        return n;
    }

    // The caller empties the value first, so that a kept node holds no reference.
    static void keep(node_type&& n) {
        if (gone_ || n.empty()) return;
        std::vector<node_type>& free = list().nodes;
        // The room grows by doubling, so keeping a node allocates only a few times in a
        // list's life, and never throws.
        if (free.size() == free.capacity() && free.capacity() < Most) {
            try {
                free.reserve(free.capacity() == 0 ? Kept : std::min(Most, 2 * free.capacity()));
            } catch (...) {
            }
        }
        if (free.size() < free.capacity()) free.push_back(std::move(n));
    }

private:
    struct List {
        std::vector<node_type> nodes;
        ~List() { gone_ = true; }
    };
    static List& list() {
        static thread_local List l;
        return l;
    }
    // Trivial, so it stays readable after the list is gone at thread exit.
    static inline thread_local bool gone_ = false;
};

// The insertion and removal of a set of plain values (no references held) through the
// kept nodes: scopes enter and leave such sets with every instance that makes one.
template <class Set>
bool insert_keeping_nodes(Set& set, const typename Set::value_type& value) {
    auto node = SpareNodes<Set>::take();
    if (node.empty()) return set.insert(value).second;
    node.value() = value;
    auto placed = set.insert(std::move(node));
    if (!placed.inserted) SpareNodes<Set>::keep(std::move(placed.node));
    return placed.inserted;
}

template <class Set>
bool erase_keeping_nodes(Set& set, const typename Set::key_type& key) {
    auto node = set.extract(key);
    if (node.empty()) return false;
    SpareNodes<Set>::keep(std::move(node));
    return true;
}
