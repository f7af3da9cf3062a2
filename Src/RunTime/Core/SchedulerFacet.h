// The scheduler facet of the core: the instance's global queue (its clock, its pending
// entries, its timer-level jobs) bound to the instance's environment, the mark of the
// thread that runs a scheduler wake-up and the date of that wake-up.
#pragma once

#include "RunTime/Core/MessageFacet.h"
#include "RunTime/Time/EnvironmentSchedulerHost.h"
#include "RunTime/Time/GlobalQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class corvala_core;

// The global queue as the environment sees it.
class Global_scheduler final : public GlobalQueue {
public:
    explicit Global_scheduler(corvala_core*) {}
    // The date of the wake-up under way, -1 between wake-ups. Under the environment lock.
    double current_date = -1.0;
    bool has_pending() const { return !empty(); }
    // Takes the present as the time origin of the instance's clock.
    void init_now();
    // Sends, on the calling thread, every batch handed over so far (what the message
    // clock's wake-up does on the host's scheduler thread).
    void run_immediate() { message_callback(); }
    // The batches waiting for the timer level.
    size_t immediate_count() const { return timer_level_count(); }
};

// Hands a batch over to the timer level; the queue owns the list from then on. The caller
// holds the environment lock.
class SendMessagesAtTimerLevel {
public:
    SendMessagesAtTimerLevel(Global_scheduler& scheduler, MessageBatch* list);
};

class corvala_scheduler {
public:
    explicit corvala_scheduler(corvala_core* core) : global_scheduler_(core), core_(core) {}
    ~corvala_scheduler();
    corvala_scheduler(const corvala_scheduler&) = delete;
    corvala_scheduler& operator=(const corvala_scheduler&) = delete;

    Global_scheduler& global_scheduler() { return global_scheduler_; }
    const Global_scheduler& global_scheduler() const { return global_scheduler_; }
    // Seconds since the instance's time origin, on the queue's clock.
    double GetExternalTime() const;
    double SimpleGetExternalTime() const { return GetExternalTime(); }
    // The date in seconds of the current logical instant ($NOW) and the position in beats
    // ($RNOW), as the environment keeps them; 0 before the environment exists.
    double GetInternalTime() const;
    double get_rnow() const;

    // Progressive synchronisation: limited (the tempo is reset after missing events) or
    // fully progressive (never reset). "on"/"ON"/"On" and "off"/"OFF"/"Off"; anything
    // else is refused and the mode is kept.
    void corvala_BypassTempoReset(const std::string& word);
    void corvala_bypass_temporeset(bool on);
    bool bypass_tempo_reset() const { return bypass_tempo_reset_.load(std::memory_order_relaxed); }
    // The clock lines of the info block, from verbosity 2.
    void info(short verbosity) const;
    // Another clock (a test's); none goes back to the queue's clock.
    void set_clock(std::function<double()> clock) {
        clock_ = std::move(clock);
        queue_clock_ = nullptr;
    }
    // Another queue's clock, read at every instant: directly, not through a function.
    void set_queue_clock(const CorvClock* clock) {
        clock_ = nullptr;
        queue_clock_ = clock;
    }
    void rebase_clock() { global_scheduler_.init_now(); }

    void start_runing_global_scheduler(double date);
    void stop_runing_global_scheduler();
    bool current_thread_is_global_scheduler() const {
        return scheduler_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

protected:
    // Binds the queue to the instance; once its environment exists.
    void bind_scheduler(corvala_core& core);
    // Unbinds it for good: no wake-up reaches the instance afterwards.
    void unbind_scheduler();

private:
    Global_scheduler global_scheduler_;
    std::unique_ptr<EnvironmentSchedulerHost> host_;
    std::function<double()> clock_;
    const CorvClock* queue_clock_ = nullptr;
    std::atomic<std::thread::id> scheduler_thread_{};
    corvala_core* core_;
    // Read by the musician strategies under the environment lock on the scheduler's
    // thread; set by host messages, which do not take that lock.
    std::atomic<bool> bypass_tempo_reset_{false};
};
