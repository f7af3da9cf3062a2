#include "Tree/SyntacticRegistry.h"

#include <algorithm>
#include <cstddef>

// A key below the run's last is nearly always close to its end (a wrapper's key is made
// just after its children's), so the search steps back from the end by doubling strides
// before it halves: a few comparisons instead of a search of the whole run.
SyntacticRegistry::Run::iterator SyntacticRegistry::lower_bound(const key_t& key) {
    const std::size_t n = run_.size();
    // Entries from `high` on are not below the key, entries before `low` are.
    std::size_t low = 0, high = n;
    for (std::size_t stride = 1; stride <= n; stride *= 2) {
        const std::size_t i = n - stride;
        if (run_[i].key < key) {
            low = i + 1;
            break;
        }
        high = i;
    }
    return std::partition_point(run_.begin() + static_cast<std::ptrdiff_t>(low),
                                run_.begin() + static_cast<std::ptrdiff_t>(high),
                                [&key](const Entry& e) { return e.key < key; });
}

std::pair<const SyntacticRegistry::key_t*, bool>
SyntacticRegistry::insert(key_t key, const SyntacticPosition* position) {
    if (run_.empty() || run_.back().key < key) {
        run_.push_back({std::move(key), position});
        ++live_in_run_;
        return {&run_.back().key, true};
    }
    // Below the run's last key: an equal key may be held in the run or among the others.
    // A run entry whose position is gone holds its key for no one.
    auto held = lower_bound(key);
    if (held != run_.end() && held->position && held->key == key) return {&held->key, false};
    // These keys too come mostly in ascending order: the end is tried first.
    const std::size_t before = others_.size();
    auto it = others_.emplace_hint(others_.end(), std::move(key), position);
    return {&it->first, others_.size() != before};
}

void SyntacticRegistry::erase(const key_t& key, const SyntacticPosition* position) {
    auto it = others_.find(key);
    if (it != others_.end() && it->second == position) {
        others_.erase(it);
        return;
    }
    auto held = lower_bound(key);
    if (held != run_.end() && held->position == position && held->key == key) {
        held->position = nullptr;
        --live_in_run_;
    }
}

void SyntacticRegistry::clear() {
    run_.clear();
    live_in_run_ = 0;
    others_.clear();
}
