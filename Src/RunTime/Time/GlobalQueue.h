// The global queue of an instance: everything due at a date in physical time, one clock
// wake-up armed on the earliest entry, and every entry due within 1e-4 s of a wake-up run
// in that wake-up, each in a logical instant of its own. Entries are the temporal scopes'
// queues, each registered under its own earliest waiting entry. It also holds the
// timer-level jobs that send the message batches outside the environment lock.
#pragma once

#include "Base/SharedPtr.h"
#include "RunTime/Core/MessageFacet.h"
#include "RunTime/Time/CorvClock.h"
#include "RunTime/Time/WakeUpQueue.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class GlobalQueue;
class SchedulerHost;

// Entries this close to a wake-up run in it; beats this close share a logical instant.
constexpr double RUN_WINDOW = 1e-4;

// A waiting activity (a running instance): what the keys order by, besides the date.
class TimedEntry : public SharedObject<TimedEntry> {
public:
    TimedEntry(std::int32_t priority, std::uint64_t creation)
        : priority(priority), creation(creation) {}
    virtual ~TimedEntry() = default;

    // Its date has come.
    virtual void callback() = 0;
    // Cancelled instead of called back.
    virtual void terminate() {}
    virtual std::string action_name() const { return {}; }
    // Brings into the caches what its callback will read `hops` links away from it, while
    // earlier wake-ups run: a wake-up that finds its instance, its action and their
    // neighbours cold waits on memory longer than it computes.
    virtual void warm(int hops) const { (void)hops; }

    // Fixed while it waits (a queue keeps a copy in its key).
    std::int32_t priority;
    const std::uint64_t creation;
    // The beat position of its own scope when it was last called back, and the position
    // it was due at (earlier when the callback came late).
    double beat_position = 0.0;
    double due_position = 0.0;
    // Waits in the physical-time scope for its own scope's sake.
    bool waiting_in_physical_time = false;
};

using entry_ptr = SharedPtr<TimedEntry>;

struct SchedulerKey {
    // Not an owner: the scope's slot holds the entry for as long as the key names it (the
    // key is set again or cleared whenever that slot leaves), so that registering again at
    // every wake-up costs no count's atomic updates.
    SchedulerKey() = default;
    SchedulerKey(const TimedEntry* e, double d)
        : entry(e), date(d), priority(e ? e->priority : 0), creation(e ? e->creation : 0) {}

    const TimedEntry* entry = nullptr;
    double date = 0.0;
    // The entry's own (they never change), kept here so that ordering the keys of a queue
    // of thousands reads no entry.
    std::int32_t priority = 0;
    std::uint64_t creation = 0;
};

// Date (within DATE_EPSILON), then priority, then creation number.
bool compare_date_and_exe(const SchedulerKey& a, const SchedulerKey& b);
bool compare_date_and_exe(const entry_ptr& ea, double da, const entry_ptr& eb, double db);

class SchedulerExecutable {
public:
    explicit SchedulerExecutable(GlobalQueue* scheduler) : scheduler(scheduler) {}
    // Never leaves the global queue pointing at it.
    virtual ~SchedulerExecutable();
    SchedulerExecutable(const SchedulerExecutable&) = delete;
    SchedulerExecutable& operator=(const SchedulerExecutable&) = delete;

    virtual void clear();
    virtual void run_until(double) {}
    virtual void clear_current_actions(bool report);
    virtual bool execute_immediately_without_lock() const { return false; }
    virtual bool check() const { return true; }
    // Brings into the caches what its run will read `hops` links away (see TimedEntry).
    virtual void warm(int hops) const { (void)hops; }

    GlobalQueue* scheduler;
    // The key it is registered under in the global queue; no entry while unregistered.
    SchedulerKey key;
    bool registered() const { return registration_ != WakeUpQueue::none; }

private:
    friend class GlobalQueue;
    WakeUpQueue::handle_t registration_ = WakeUpQueue::none;
};

class GlobalQueue {
public:
    GlobalQueue();
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void set_env(SchedulerHost* host);
    SchedulerHost* env() const { return env_; }
    CorvClock& clock() { return clock_; }
    const CorvClock& clock() const { return clock_; }

    // -1 when empty.
    double next_date() const;
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }

    void wait_until(double date);
    // One registration per executable: inserting a registered one moves it to `key`.
    void insert(SchedulerExecutable* exe, const SchedulerKey& key);
    // Nothing when it is not registered.
    void remove(SchedulerExecutable* exe);
    void clock_callback(double date, bool lock);
    void run_action_until(double x);
    void clear();
    void clear_current_actions();
    void init_now();
    void stop_clock_definitely();
    void show(std::ostream& os) const;

    // Queues a batch for the message clock; the caller holds the lock or it is taken.
    void send_at_timer_level(std::unique_ptr<MessageBatch> batch);
    // An empty batch whose room a batch sent earlier left, or a new one. Under the lock.
    std::unique_ptr<MessageBatch> take_batch();
    void schedule_immediately_at_timer_level(std::unique_ptr<SchedulerExecutable> job);
    void message_callback();
    void purge_osc();
    std::size_t timer_level_count() const { return timer_level_queue_.size(); }

    bool armed = false;
    bool running = false;
    double wait_date = -1.0;
    double lateness = 0.0;
    // Entries that ran since the last wake-up that found time advanced: the PANIC guard.
    static constexpr int PANIC_COUNT = 1501;

private:
    static void clock_entry(GlobalQueue* self, double date, bool lock);
    static void wake(GlobalQueue* self, double date, bool lock);
    static void message_entry(GlobalQueue* self, double date, bool lock);
    bool inactive() const;
    SchedulerExecutable* take_earliest();
    void warm_ahead() const;
    void panic();

    WakeUpQueue queue_;
    CorvClock clock_;
    SchedulerHost* env_ = nullptr;
    // A job, or a batch of messages (a null one only wakes the message clock).
    struct TimerLevelJob {
        std::unique_ptr<SchedulerExecutable> job;
        std::unique_ptr<MessageBatch> batch;
    };
    // All under the lock. The queue and the room of the list last run trade places at each
    // wake-up, and sent batches wait emptied for the next, so sending allocates nothing.
    std::vector<TimerLevelJob> timer_level_queue_;
    std::vector<TimerLevelJob> idle_jobs_;
    std::vector<std::unique_ptr<MessageBatch>> spare_batches_;
};
