// The names of the groups an object's scores define, so that "abort" can tell a group
// that exists but is not running (nothing to do) from a name that names nothing (a
// mistake worth a report). Groups outlive nothing they registered in: each holds the
// registry weakly, and the environment holds it strongly.
#pragma once

#include <map>
#include <mutex>
#include <string>

class NamedGroups {
public:
    void add(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++counts_[name];
    }
    void remove(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = counts_.find(name);
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }
    bool contains(const std::string& name) const {
        std::lock_guard<std::mutex> hold(mutex_);
        return counts_.count(name) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};
