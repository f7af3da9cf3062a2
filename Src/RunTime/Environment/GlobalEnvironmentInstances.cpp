// The registry of running instances, and the variables' side of the instances that wait on
// them: both read the instances, so they are kept with the run time that defines them.
#include "RunTime/Environment/GlobalEnvironment.h"

#include "Base/SpareNodes.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/VarManagement.h"
#include "RunTime/Execution/exec.h"

#include <algorithm>
#include <mutex>
#include <vector>

void GlobalEnvironment::exe_register(CorvTimer* exe) {
    if (!exe) return;
    // Every instance enters both and leaves them when it ends: their nodes are kept.
    std::lock_guard<std::mutex> hold(exe_lock_);
    insert_keeping_nodes(live_, exe);
    live_size_.store(live_.size(), std::memory_order_relaxed);
    using ByUid = decltype(exe_by_uid_);
    auto node = SpareNodes<ByUid>::take();
    // A number already mapped keeps the instance it names.
    if (node.empty()) {
        exe_by_uid_.try_emplace(exe->uid(), exe);
        return;
    }
    node.key() = exe->uid();
    node.mapped() = exe;
    auto placed = exe_by_uid_.insert(std::move(node));
    if (!placed.inserted) SpareNodes<ByUid>::keep(std::move(placed.node));
}

void GlobalEnvironment::exe_unregister(CorvTimer* exe) {
    if (!exe) return;
    std::lock_guard<std::mutex> hold(exe_lock_);
    erase_keeping_nodes(live_, exe);
    live_size_.store(live_.size(), std::memory_order_relaxed);
    auto it = exe_by_uid_.find(exe->uid());
    if (it != exe_by_uid_.end() && it->second == exe)
        SpareNodes<decltype(exe_by_uid_)>::keep(exe_by_uid_.extract(it));
}

std::size_t GlobalEnvironment::live_count() const {
    return live_size_.load(std::memory_order_relaxed);
}

bool GlobalEnvironment::is_live(const CorvTimer* exe) const {
    std::lock_guard<std::mutex> hold(exe_lock_);
    return live_.count(exe) != 0;
}

// An instance nobody owns any more (being destroyed, or never shared) is not found: the
// answer is an owner, never a pointer that could dangle.
SharedPtr<CorvTimer> GlobalEnvironment::find_exeuid(unsigned long uid) const {
    std::lock_guard<std::mutex> hold(exe_lock_);
    auto it = exe_by_uid_.find(uid);
    return it == exe_by_uid_.end() ? nullptr : SharedPtr<CorvTimer>::try_retain(it->second);
}

void note_waited_var(CorvTimer* exe, var_management* var, bool waits) {
    if (waits)
        exe->waited_vars.insert(var);
    else
        exe->waited_vars.erase(var);
}

void var_management::propagate_observers() {
    if (timers.empty()) return;
    // A callback may attach, detach or kill observers: walk a copy, and call only those
    // still alive and still observing. The copy stays on the stack for the usual few
    // observers, so that an assignment allocates nothing to wake them.
    constexpr std::size_t in_place = 16;
    CorvTimer* local[in_place];
    std::vector<CorvTimer*> spilled;
    CorvTimer** copy = local;
    const std::size_t n = timers.size();
    if (n > in_place) {
        spilled.assign(timers.begin(), timers.end());
        copy = spilled.data();
    } else {
        std::copy(timers.begin(), timers.end(), local);
    }
    GlobalEnvironment* genv = env ? full_env(env->global_environment()) : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        CorvTimer* exe = copy[i];
        if (timers.empty()) break;
        if (genv && !genv->is_live(exe)) continue;
        if (timers.count(exe)) exe->callback(this);
    }
}
