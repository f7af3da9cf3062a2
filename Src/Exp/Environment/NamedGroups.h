// The block table: the compound actions of an object's scores by name, so that "abort"
// can tell a group that exists but is not running (nothing to do) from a name that names
// nothing (a mistake worth a report), and so that bloc::$x finds the block's running
// instances. Blocks outlive nothing they registered in: each holds the table weakly, and
// the environment holds it strongly. Several blocks may share a name; each entry is one
// block, kept in the order the blocks were entered.
#pragma once

#include <map>
#include <mutex>
#include <string>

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
        const auto [from, to] = blocs_.equal_range(name);
        for (auto it = from; it != to; ++it)
            if (visit(*it->second)) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::multimap<std::string, const Bloc*> blocs_;
};
