#include "Tree/SyntacticRegistry.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

// A key below the run's last is nearly always close to its end (a wrapper's key is made
// just after its children's), so the search steps back from the end by doubling strides
// before it halves: a few comparisons instead of a search of the whole run.
SyntacticRegistry::Run::iterator SyntacticRegistry::lower_bound(const key_t& key) {
    const std::size_t n = run_.size();
    // Entries from `high` on are not below the key, entries before `low` are.
    std::size_t low = 0, high = n;
    for (std::size_t stride = 1; stride <= n; stride *= 2) {
        const std::size_t i = n - stride;
        if (run_[i]->key < key) {
            low = i + 1;
            break;
        }
        high = i;
    }
    return std::partition_point(run_.begin() + static_cast<std::ptrdiff_t>(low),
                                run_.begin() + static_cast<std::ptrdiff_t>(high),
                                [&key](const Entry* e) { return e->key < key; });
}

template <class... KeyArgs>
SyntacticRegistry::Entry& SyntacticRegistry::store(const SyntacticPosition* position,
                                                   KeyArgs&&... key) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        const std::size_t room =
            blocks_.empty() ? first_block : std::min(2 * blocks_.back().capacity(), largest_block);
        blocks_.emplace_back();
        blocks_.back().reserve(room);
    }
    return blocks_.back().emplace_back(position, std::forward<KeyArgs>(key)...);
}

std::pair<const SyntacticRegistry::key_t*, bool>
SyntacticRegistry::insert_child(const key_t::value_type* from, const key_t::value_type* to,
                                key_t::value_type last, const SyntacticPosition* position) {
    if (run_.empty() || run_.back()->key.below(from, to, last))
        return {append(store(position, from, to, last)), true};
    return insert(key_t(from, to, last), position);
}

std::pair<const SyntacticRegistry::key_t*, bool>
SyntacticRegistry::insert(key_t&& key, const SyntacticPosition* position) {
    if (run_.empty() || run_.back()->key < key)
        return {append(store(position, std::move(key))), true};
    // Below the run's last key. An equal key in the run is held, unless its position is
    // gone: the entry then takes the new one. A key of the map is never in the run too.
    auto at = lower_bound(key);
    if (at != run_.end() && (*at)->key == key) {
        Entry& held = **at;
        if (held.position) return {&held.key, false};
        held.position = position;
        ++live_in_run_;
        return {&held.key, true};
    }
    if (!others_.empty())
        if (auto o = others_.find(key); o != others_.end()) return {&o->first, false};
    if (run_.end() - at <= slip_reach) {
        Entry& added = store(position, std::move(key));
        run_.insert(at, &added);
        ++live_in_run_;
        return {&added.key, true};
    }
    return {&others_.emplace(std::move(key), position).first->first, true};
}

std::pair<const SyntacticRegistry::key_t*, bool>
SyntacticRegistry::insert_before(key_t&& key, const SyntacticPosition* position,
                                 const key_t* next) {
    const std::ptrdiff_t reach = std::min<std::ptrdiff_t>(slip_reach, std::ssize(run_));
    for (std::ptrdiff_t back = 1; back <= reach; ++back) {
        const auto at = run_.end() - back;
        if (&(*at)->key != next) continue;
        // Between its neighbours, the key is held nowhere in the run; the map may hold it.
        const bool between =
            key < (*at)->key && (at == run_.begin() || (*std::prev(at))->key < key);
        if (!between || (!others_.empty() && others_.count(key) != 0)) break;
        Entry& added = store(position, std::move(key));
        run_.insert(at, &added);
        ++live_in_run_;
        return {&added.key, true};
    }
    return insert(std::move(key), position);
}

void SyntacticRegistry::erase(const key_t& key, const SyntacticPosition* position) {
    if (!others_.empty()) {
        auto it = others_.find(key);
        if (it != others_.end() && it->second == position) {
            others_.erase(it);
            return;
        }
    }
    auto held = lower_bound(key);
    if (held != run_.end() && (*held)->position == position && (*held)->key == key) {
        (*held)->position = nullptr;
        --live_in_run_;
    }
}

void SyntacticRegistry::clear() {
    run_.clear();
    blocks_.clear();
    live_in_run_ = 0;
    others_.clear();
}
