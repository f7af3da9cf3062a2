// The schedulers' view of a real instance: its global environment's dates and logical
// instants, its environment lock (the dated form marks the scheduler's thread), its
// kill-all flag and its message facet. While bound, the instance's clock reads the
// queue's clock, so the environment dates its instants in the scheduler's own time.
#pragma once

#include "RunTime/Time/SchedulerHost.h"

class GlobalQueue;
class GlobalEnvironment;
class corvala_core;

class EnvironmentSchedulerHost final : public SchedulerHost {
public:
    EnvironmentSchedulerHost(corvala_core& core, GlobalQueue& queue);
    ~EnvironmentSchedulerHost() override;
    EnvironmentSchedulerHost(const EnvironmentSchedulerHost&) = delete;
    EnvironmentSchedulerHost& operator=(const EnvironmentSchedulerHost&) = delete;

    double now() const override;
    double rnow() const override;
    double convert_ideal_beat2sec(double beat) const override;
    void start_logical_instant(double date) override;
    void end_logical_instant() override;
    void empty_logical_instant() override;
    bool killall_activated() const override;
    // Set first thing when the instance starts to go: wake-ups then return at once.
    bool being_destroyed() const override;
    void lock(double date) override;
    void unlock() override;
    bool is_protected() const override;
    void send_messages(const MessageBatch& batch) override;
    corvala_core* reporting_core() const override { return &core_; }

    bool destroyed = false;

private:
    corvala_core& core_;
    GlobalQueue& queue_;
    GlobalEnvironment* env_;
    // The holds taken through `lock` and not yet released. A wake-up only counts its hold:
    // the lock is recursive and knows its own owner and depth, so there is nothing more
    // to keep. Only the thread holding the environment lock touches it.
    int holds_ = 0;
};
