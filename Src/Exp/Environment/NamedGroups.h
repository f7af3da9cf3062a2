// The block table: the compound actions of an object's scores by name, so that "abort"
// can tell a group that exists but is not running (nothing to do) from a name that names
// nothing (a mistake worth a report), and so that bloc::$x finds the block's running
// instances. Blocks outlive nothing they registered in: each holds the table weakly, and
// the environment holds it strongly. Several blocks may share a name; each entry is one
// block, kept in the order the blocks were entered.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Bloc;

class NamedGroups {
public:
    void add(const std::string& name, const Bloc* bloc);
    // Removes the entry of that block only; the other blocks of the name keep theirs.
    void remove(const std::string& name, const Bloc* bloc);
    bool contains(const std::string& name) const;
    std::size_t size() const;

    // Calls `visit` on the blocks of that name in the table's order until it answers true.
    // The table stays locked meanwhile, so no block of the name can leave it (and so be
    // destroyed past its entry) while it is visited; `visit` must not reach the table.
    template <class F>
    bool find_if(const std::string& name, F visit) const {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = blocs_.find(name);
        if (it == blocs_.end()) return false;
        if (visit(*it->second.first)) return true;
        for (const Bloc* b : it->second.more)
            if (visit(*b)) return true;
        return false;
    }

private:
    // The blocks of one name in entry order. A score enters a block per group, nearly all
    // under names of their own (generated ones among them): the first is held in place, and
    // names are hashed, as an ordered table of them cost a dozen comparisons of long common
    // prefixes per entry.
    struct Entry {
        const Bloc* first = nullptr;
        std::vector<const Bloc*> more;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> blocs_;
    std::size_t count_ = 0;
};
