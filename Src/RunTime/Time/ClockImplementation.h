// The timers behind an instance's clock: a one-shot timer on the host's clock service
// (real time, or the host layer's simulated time when a test drives it), and a virtual
// clock whose time only moves when its run loop jumps to the next wake-up (fast-forward).
// Timers read the host layer's time, never the wall clock, so a simulated run never
// mixes in wall time.
#pragma once

#include "Base/TextUtils.h"
#include "Base/WallClock.h"
#include "Platform/Max/ext_time.h"
#include "Platform/Max/ext_types.h"

#include <memory>
#include <string>

class CorvClock;
class SchedulerHost;

class clock_impl {
public:
    using callback_t = void (*)(CorvClock*, bool);

    // A NaN: whether a field waits is always asked with std::isnan.
    static const double NOT_WAITING;

    template <TimerPolicy P>
    static std::unique_ptr<clock_impl> make(CorvClock* owner, callback_t callback,
                                            const std::string& name);

    clock_impl(CorvClock* owner, callback_t callback, std::string name);
    virtual ~clock_impl() = default;
    clock_impl(const clock_impl&) = delete;
    clock_impl& operator=(const clock_impl&) = delete;

    virtual void wait(double date) = 0;
    virtual void delay(double seconds) = 0;
    virtual void unset() = 0;
    virtual double gettime() const = 0;
    virtual double simpleGettime() const { return gettime(); }
    virtual void SetTime(double) {}
    virtual void suspend() {}
    virtual void run(SchedulerHost&, bool) {}

    // Unless exact, each bound above 1 ms is lowered by 1 ms, so that a run stops before
    // the event at the end position fires.
    void end_date(double date, double position, bool exact);
    // After a tempo map change: the end position's date again, from the ideal map.
    void recompute_end_date(const SchedulerHost& host);

    std::string name;
    callback_t callback;
    CorvClock* owner;
    bool running = false;
    double end_time;
    double end_position;
};

class NativeClock final : public clock_impl {
public:
    NativeClock(CorvClock* owner, callback_t callback, std::string name);
    ~NativeClock() override;

    void wait(double date) override;
    void delay(double seconds) override;
    void unset() override;
    double gettime() const override { return host_time::now_ms() / 1000.0; }
    t_clock* handle() const { return clock_; }

private:
    static void clock_callback(NativeClock* self);
    t_clock* clock_ = nullptr;
};

class VirtualClock final : public clock_impl {
public:
    VirtualClock(CorvClock* owner, callback_t callback, std::string name);

    void wait(double date) override { next = date; }
    void delay(double seconds) override { next = time + seconds; }
    void unset() override { next = NOT_WAITING; }
    double gettime() const override { return time; }
    void SetTime(double t) override { time = t; }
    void suspend() override {
        if (running) suspended = true;
    }
    // Calls back every pending wake-up in date order, without waiting, until the end
    // position is passed, nothing is pending, or the run is suspended.
    void run(SchedulerHost& host, bool flag) override;

    double time = 0.0;
    bool suspended = false;
    double next;
};
