// A set of listeners that a program or a test attaches to one kind of record (outlet
// writes, receiver deliveries). Records come from any thread; listeners are called on
// the recording thread in the order they were added, one record at a time, and a
// listener that throws does not stop the others. A listener may record again from
// inside its call (the lock is recursive).
#pragma once

#include "Base/LightLock.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace host_runtime {

template <typename Record>
class ListenerSet {
public:
    using Listener = std::function<void(const Record&)>;

    int add(Listener listener) {
        std::lock_guard<RecursiveLightLock> lock(lock_);
        int id = next_id_++;
        listeners_.emplace(id, Entry{std::move(listener), false});
        return id;
    }

    // Once this returns, the listener is not running and will not be called again.
    void remove(int id) {
        std::lock_guard<RecursiveLightLock> lock(lock_);
        auto it = listeners_.find(id);
        if (it == listeners_.end()) return;
        // A listener removed from inside a call (its own, or one it made record) may be
        // running right now: it leaves the map once the outermost call is over.
        if (notifying_ > 0) {
            it->second.removed = true;
            removals_ = true;
        } else {
            listeners_.erase(it);
        }
    }

    // Listener calls that threw.
    long failures() const {
        std::lock_guard<RecursiveLightLock> lock(lock_);
        return failures_;
    }

    bool empty() const {
        std::lock_guard<RecursiveLightLock> lock(lock_);
        for (const auto& entry : listeners_)
            if (!entry.second.removed) return false;
        return true;
    }

    // Every printed line passes here: the listeners are called where they lie, no copy of
    // one is made, and entries only leave the map between notifications.
    void notify(const Record& record) {
        std::lock_guard<RecursiveLightLock> lock(lock_);
        struct Depth {
            ListenerSet& set;
            explicit Depth(ListenerSet& s) : set(s) { ++set.notifying_; }
            ~Depth() {
                if (--set.notifying_ == 0 && set.removals_) set.drop_removed();
            }
        } depth(*this);
        for (auto& [id, entry] : listeners_) {
            if (entry.removed) continue;
            // A listener never breaks the thread that records, but its failure is said:
            // a lost line of output must not pass unseen.
            try {
                entry.fn(record);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "host listener %d failed: %s\n", id, e.what());
                ++failures_;
            } catch (...) {
                std::fprintf(stderr, "host listener %d failed\n", id);
                ++failures_;
            }
        }
    }

private:
    struct Entry {
        Listener fn;
        bool removed;
    };
    void drop_removed() {
        removals_ = false;
        for (auto it = listeners_.begin(); it != listeners_.end();)
            it = it->second.removed ? listeners_.erase(it) : std::next(it);
    }

    mutable RecursiveLightLock lock_;
    std::map<int, Entry> listeners_;
    int next_id_ = 1;
    long failures_ = 0;
    // Calls under way on the thread that holds the lock, and whether one removed a listener.
    int notifying_ = 0;
    bool removals_ = false;
};

// A record (or any value) kept by the thread from one use to the next, so that its
// buffers keep their room and steady recording allocates nothing. A use that begins
// inside another on the same thread (a listener recording again) gets a fresh one.
template <typename T>
class ReusedOnThread {
public:
    ReusedOnThread() : nested_(busy()) { busy() = true; }
    ~ReusedOnThread() {
        if (!nested_) busy() = false;
    }
    ReusedOnThread(const ReusedOnThread&) = delete;
    ReusedOnThread& operator=(const ReusedOnThread&) = delete;

    T& get() { return nested_ ? (own_ ? *own_ : own_.emplace()) : kept(); }
    // Whether `get` answers the thread's kept value, which the last use left as it was.
    bool is_kept() const { return !nested_; }

private:
    static T& kept() {
        thread_local T value;
        return value;
    }
    static bool& busy() {
        thread_local bool in_use = false;
        return in_use;
    }

    bool nested_;
    // Made only when nested: the usual use would make and drop it for nothing.
    std::optional<T> own_;
};

// Keeps every record while alive; thread-safe.
template <typename Record>
class Recorder {
public:
    explicit Recorder(ListenerSet<Record>& set) : set_(set) {
        id_ = set_.add([this](const Record& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(r);
        });
    }
    ~Recorder() { set_.remove(id_); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Record> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

private:
    ListenerSet<Record>& set_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    int id_ = 0;
};

} // namespace host_runtime
