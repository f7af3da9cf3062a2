// The scheduler facet of the core and the per-instance global scheduler, as far as the
// global environment uses them: the instance clock, the mark of the thread that runs a
// scheduler wake-up, the date of that wake-up, and the queue of message batches handed
// over for sending on the scheduler's thread.
// STAND-IN: time and scheduling completes them (pending entries, timers, wake-ups).
#pragma once

#include "RunTime/MessageFacet.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class corvala_core;

class Global_scheduler {
public:
    explicit Global_scheduler(corvala_core* core) : core_(core) {}
    // The date of the wake-up under way, -1 between wake-ups. Under the environment lock.
    double current_date = -1.0;
    // Pending timed entries (none until scheduling exists).
    bool has_pending() const { return false; }
    // Re-bases the instance clock on the present.
    void init_now();
    // Sends, on the calling (scheduler) thread, every batch handed over so far.
    void run_immediate();
    // The batches waiting for the scheduler's thread.
    size_t immediate_count() const;

private:
    friend class SendMessagesAtTimerLevel;
    corvala_core* core_;
    mutable std::mutex immediate_lock_;
    std::vector<std::unique_ptr<std::vector<message_t>>> immediate_;
};

// Hands a batch over to the scheduler's thread; the scheduler owns the list from then on.
class SendMessagesAtTimerLevel {
public:
    SendMessagesAtTimerLevel(Global_scheduler& scheduler, std::vector<message_t>* list);
};

class corvala_scheduler {
public:
    explicit corvala_scheduler(corvala_core* core) : global_scheduler_(core) {}

    Global_scheduler& global_scheduler() { return global_scheduler_; }
    // Seconds since the instance's time origin.
    double GetExternalTime() const;
    double SimpleGetExternalTime() const { return GetExternalTime(); }
    // Another clock (a simulated one); none goes back to the real clock.
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
    void rebase_clock() { origin_ = std::chrono::steady_clock::now(); }

    void start_runing_global_scheduler(double date);
    void stop_runing_global_scheduler();
    bool current_thread_is_global_scheduler() const {
        return scheduler_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

private:
    Global_scheduler global_scheduler_;
    std::function<double()> clock_;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::atomic<std::thread::id> scheduler_thread_{};
};
