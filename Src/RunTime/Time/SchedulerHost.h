// What the clocks and schedulers need of the instance they work for. The global
// environment answers it in a performance; tests and benchmarks answer it with a small
// stand-in, so that the schedulers are exercised in simulated time without a score.
#pragma once

#include "RunTime/Core/MessageFacet.h"

#include <vector>

class corvala_core;

class SchedulerHost {
public:
    virtual ~SchedulerHost() = default;

    // The date in seconds of the logical instant in progress.
    virtual double now() const = 0;
    // The musician's position in beats.
    virtual double rnow() const = 0;
    virtual double convert_ideal_beat2sec(double beat) const = 0;

    // A date below 0 lets the instance date the instant itself.
    virtual void start_logical_instant(double date) = 0;
    virtual void end_logical_instant() = 0;
    virtual void empty_logical_instant() = 0;

    virtual bool killall_activated() const = 0;
    // True once the instance has begun to be destroyed: wake-ups then return at once.
    virtual bool being_destroyed() const = 0;

    // The environment lock: the dated form (date >= 0) marks the scheduler's thread.
    virtual void lock(double date) = 0;
    virtual void unlock() = 0;
    virtual bool is_protected() const = 0;

    virtual void send_messages(const MessageBatch& batch) = 0;
    // The instance a wake-up works for: its reports go to that object and name the scope
    // in progress. None for a stand-in without an object.
    virtual corvala_core* reporting_core() const { return nullptr; }
};

// Holds the host's lock for a scope.
class HostLock {
public:
    HostLock(SchedulerHost& host, double date) : host_(host) { host_.lock(date); }
    ~HostLock() { host_.unlock(); }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    SchedulerHost& host_;
};
