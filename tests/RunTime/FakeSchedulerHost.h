// A stand-in instance for the schedulers: dates each logical instant from the clock,
// numbers the instants, and records what it sends and whether the lock was held then.
#pragma once

#include "RunTime/Time/GlobalQueue.h"
#include "RunTime/Time/SchedulerHost.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeSchedulerHost : public SchedulerHost {
public:
    // The destructor calls back into the queue to detach itself, so the queue has to outlive this
    // host.
    explicit FakeSchedulerHost(GlobalQueue& q) : queue(q) { q.set_env(this); }
    ~FakeSchedulerHost() override { queue.set_env(nullptr); }

    double now() const override { return now_; }
    double rnow() const override { return position; }
    double convert_ideal_beat2sec(double beat) const override { return beat * 60.0 / bpm; }
    // The date passed in is ignored: now() is read once from the queue's clock and then stays
    // fixed until the next instant. The count goes up before anything runs, so work in the first
    // instant sees 1.
    void start_logical_instant(double) override {
        ++depth;
        ++instants;
        now_ = queue.clock().GetExternalTime();
    }
    void end_logical_instant() override { --depth; }
    // Numbers and dates an instant like start_logical_instant, but leaves depth alone because no
    // end_logical_instant follows.
    void empty_logical_instant() override {
        ++instants;
        now_ = queue.clock().GetExternalTime();
    }
    bool killall_activated() const override { return killall; }
    bool being_destroyed() const override { return destroyed; }
    // hold and owner change only while the mutex is held. The mutex is recursive, so nested locks
    // just raise hold. A negative date, as in HostLock(host, -1.0), is not counted in dated_locks.
    void lock(double date) override {
        mutex.lock();
        if (hold++ == 0) owner = std::this_thread::get_id();
        if (date >= 0) dated_locks++;
    }
    void unlock() override {
        // The owner is cleared before the mutex is released, otherwise it could wipe out the id
        // the next thread has just written.
        if (--hold == 0) owner = std::thread::id();
        mutex.unlock();
    }
    bool is_protected() const override { return hold > 0 && owner == std::this_thread::get_id(); }
    void send_messages(const MessageBatch& batch) override {
        for (const auto& m : batch)
            sent.push_back(m.receiver);
        // Once set, the flag stays true, so a single check at the end covers every batch sent
        // before it.
        sent_under_lock = sent_under_lock || is_protected();
    }

    void set_now(double d) { now_ = d; }

    GlobalQueue& queue;
    double position = 0.0;
    double bpm = 60.0;
    bool killall = false;
    bool destroyed = false;
    int instants = 0;
    int depth = 0;
    int dated_locks = 0;
    std::recursive_mutex mutex;
    int hold = 0;
    std::thread::id owner;
    std::vector<std::string> sent;
    bool sent_under_lock = false;

private:
    double now_ = 0.0;
};

// A waiting entry that notes its callbacks (name and instant) in a shared journal.
struct JournalEntry : TimedEntry {
    JournalEntry(std::string n, std::int32_t prio, std::uint64_t creation,
                 std::vector<std::string>* journal, const FakeSchedulerHost* host)
        : TimedEntry(prio, creation), name(std::move(n)), journal(journal), host(host) {}
    // A callback in the third instant of an entry named a leaves "a@3", while terminate leaves
    // "a!".
    void callback() override { journal->push_back(name + "@" + std::to_string(host->instants)); }
    void terminate() override { journal->push_back(name + "!"); }
    std::string action_name() const override { return name; }
    std::string name;
    std::vector<std::string>* journal;
    const FakeSchedulerHost* host;
};
