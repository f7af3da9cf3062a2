// The one clock of an instance's global scheduler, in seconds from the last time origin,
// whatever drives time: the host timer during a performance, or the virtual clock while
// the score is fast-forwarded or paused. A pending wake-up moves from one timer to the
// other when the mode changes, so external time never jumps.
#pragma once

#include "RunTime/Time/ClockImplementation.h"

#include <memory>
#include <string>

class GlobalQueue;
class SchedulerHost;

class CorvClock {
public:
    using entry_t = void (*)(GlobalQueue*, double, bool);

    CorvClock(GlobalQueue* scheduler, entry_t clock_fn, entry_t message_fn);
    CorvClock(const CorvClock&) = delete;
    CorvClock& operator=(const CorvClock&) = delete;

    void set_env(SchedulerHost* host) { env_ = host; }

    // Inline, and on the timers' own classes: every wake-up reads it several times.
    double GetExternalTime() const {
        if (simulation_) return virtual_->time;
        return native_->gettime() - offset_;
    }
    double SimpleGetExternalTime() const { return GetExternalTime(); }
    // One wake-up at a time: a new one replaces the previous.
    void Wait(double date);
    void Reset();
    void init_now();
    void schedule_immediate_message();

    void set_simul_mode();
    void set_normal_mode();
    bool simulation() const { return simulation_; }
    void run_virtual_time();
    void suspend() { virtual_clock_->suspend(); }
    void end_virtual_time(double end_date, double end_position, bool exact) {
        virtual_clock_->end_date(end_date, end_position, exact);
    }
    void recompute_end_date();
    // For good: the timers may still fire but reach nothing.
    void inhibit_definitely_clock_callback();
    std::string clock_description() const { return host_clock_->name; }

    double pending() const { return pending_; }
    // The host's timer the wake-ups come from outside a simulation.
    t_clock* host_timer() const { return native_->handle(); }
    // The wake-up the host let the entry run itself (`host_clock::take_next_firing`): its
    // date, taken as a callback of the timer takes it.
    double take_pending() {
        const double date = pending_;
        pending_ = -1.0;
        return date;
    }

private:
    static void callback_clock(CorvClock* self, bool flag);
    static void callback_message_at_timer_level(CorvClock* self, bool flag);
    static void ignore(GlobalQueue*, double, bool) {}

    std::unique_ptr<clock_impl> host_clock_;
    std::unique_ptr<clock_impl> virtual_clock_;
    std::unique_ptr<clock_impl> message_clock_;
    // The same two timers by their own classes.
    const NativeClock* native_;
    const VirtualClock* virtual_;
    GlobalQueue* scheduler_;
    entry_t clock_fn_;
    entry_t message_fn_;
    double pending_ = -1.0;
    bool simulation_ = false;
    double offset_ = 0.0;
    SchedulerHost* env_ = nullptr;
};
