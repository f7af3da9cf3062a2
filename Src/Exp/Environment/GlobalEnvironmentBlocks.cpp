#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Environment/NamedGroups.h"
#include "RunTime/exec.h"
#include "Tree/Bloc.h"

#include <algorithm>

void NamedGroups::add(const std::string& name, const Bloc* bloc) {
    std::lock_guard<std::mutex> hold(mutex_);
    Entry& e = blocs_[name];
    if (e.first)
        e.more.push_back(bloc);
    else
        e.first = bloc;
    ++count_;
}

void NamedGroups::remove(const std::string& name, const Bloc* bloc) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Answers whether the block was in that entry; an emptied entry leaves the table.
    auto take_out = [&](std::unordered_map<std::string, Entry>::iterator it) {
        Entry& e = it->second;
        if (e.first == bloc) {
            if (e.more.empty()) {
                blocs_.erase(it);
            } else {
                e.first = e.more.front();
                e.more.erase(e.more.begin());
            }
        } else {
            auto m = std::find(e.more.begin(), e.more.end(), bloc);
            if (m == e.more.end()) return false;
            e.more.erase(m);
        }
        --count_;
        return true;
    };
    if (auto it = blocs_.find(name); it != blocs_.end() && take_out(it)) return;
    // A block whose name changed after it was entered is still found, so that no entry
    // ever outlives its block.
    for (auto it = blocs_.begin(); it != blocs_.end(); ++it)
        if (take_out(it)) return;
}

bool NamedGroups::contains(const std::string& name) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return blocs_.count(name) != 0;
}

std::size_t NamedGroups::size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
}

void GlobalEnvironment::register_bloc_label(const Bloc& bloc) {
    named_groups_->add(bloc.name, &bloc);
}

void GlobalEnvironment::unregister_bloc_label(const std::weak_ptr<NamedGroups>& table,
                                              const Bloc& bloc) {
    if (auto t = table.lock()) t->remove(bloc.name, &bloc);
}

// The oldest running instance of a block answers, so that the choice does not depend on
// where instances happen to be allocated.
SharedPtr<CorvTimer>
GlobalEnvironment::first_running_instance_of_bloc(const std::string& name) const {
    SharedPtr<CorvTimer> found;
    named_groups_->find_if(name, [&](const Bloc& b) {
        for (CorvTimer* t : b.active_instances) {
            // An instance being destroyed (no owner left) or ended but not yet out of its
            // block is not running; nothing else is locked here, the table stays a leaf.
            SharedPtr<CorvTimer> held = SharedPtr<CorvTimer>::try_retain(t);
            if (!held || held->is_zombie()) continue;
            if (!found || held->creation_number() < found->creation_number())
                found = std::move(held);
        }
        return bool(found);
    });
    return found;
}
