/*
 * Turns dates in seconds into wake-ups, on the host's clock or in a loop that moves its own time.
 * The host timer converts a date to a delay in milliseconds and passes the firing to the owner's
 * callback. The virtual timer holds one pending date: its loop takes it, sets the time to it and
 * calls back, and goes on only if that callback arms another. A bound for the loop comes from
 * end_date, and the loop clears it on leaving.
 */
#include "RunTime/Time/ClockImplementation.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_time.h"
#include "RunTime/Time/SchedulerHost.h"

#include <algorithm>
#include <cmath>
#include <limits>

const double clock_impl::NOT_WAITING = std::numeric_limits<double>::quiet_NaN();

clock_impl::clock_impl(CorvClock* owner_, callback_t callback_, std::string name_)
    : name(std::move(name_)), callback(callback_), owner(owner_), end_time(NOT_WAITING),
      end_position(NOT_WAITING) {}

template <>
std::unique_ptr<clock_impl>
clock_impl::make<TimerPolicy::host_provided_timer>(CorvClock* owner, callback_t callback,
                                                   const std::string& name) {
    return std::make_unique<NativeClock>(owner, callback, name + " (host)");
}

template <>
std::unique_ptr<clock_impl>
clock_impl::make<TimerPolicy::virtual_time_timer>(CorvClock* owner, callback_t callback,
                                                  const std::string& name) {
    return std::make_unique<VirtualClock>(owner, callback, name + " (Virtual)");
}

void clock_impl::end_date(double date, double position, bool exact) {
    end_time = date;
    end_position = position;
    if (exact) return;
    // 4.0 becomes 3.999, while 0.0005 stays as it is, so the lowering never brings a bound to zero
    // or below.
    if (end_time > 0.001) end_time -= 0.001;
    if (end_position > 0.001) end_position -= 0.001;
}

void clock_impl::recompute_end_date(const SchedulerHost& host) {
    if (std::isnan(end_time) || std::isinf(end_position)) return;
    end_time = host.convert_ideal_beat2sec(end_position);
    const double t = gettime();
    if (t > end_time + 0.0001)
        CORVALA_WARNING("Change of tempo map leads to overpass %g current end time %g in virtual "
                        "time",
                        t, end_time);
}

NativeClock::NativeClock(CorvClock* owner_, callback_t callback_, std::string name_)
    : clock_impl(owner_, callback_, std::move(name_)) {
    clock_ = clock_new(this, clock_callback);
}

NativeClock::~NativeClock() {
    // The host's clock holds this object as its argument, so it is disarmed and freed before the
    // object goes.
    clock_unset(clock_);
    freeobject(clock_);
}

void NativeClock::clock_callback(NativeClock* self) {
    self->callback(self->owner, true);
}

void NativeClock::wait(double date) {
    // At time 2.0 a date of 2.5 gives 500 ms; a date already past gives 0, not a negative delay.
    clock_fdelay(clock_, std::max(date - gettime(), 0.0) * 1000.0);
}

void NativeClock::delay(double seconds) {
    clock_fdelay(clock_, std::max(seconds, 0.0) * 1000.0);
}

void NativeClock::unset() {
    clock_unset(clock_);
}

VirtualClock::VirtualClock(CorvClock* owner_, callback_t callback_, std::string name_)
    : clock_impl(owner_, callback_, std::move(name_)), next(NOT_WAITING) {}

void VirtualClock::run(SchedulerHost& host, bool flag) {
    running = true;
    suspended = false;
    // With no wake-up pending, the first turn calls back once at the current time.
    if (std::isnan(next)) next = time;
    for (;;) {
        // end_time only tells whether there is a bound; the test itself compares positions. It
        // comes before each jump, so a callback that goes past the end has already run in full.
        if (!std::isnan(end_time) && host.rnow() > end_position) {
            running = false;
            suspended = false;
            if (end_time >= 0) time = host.now();
            end_time = NOT_WAITING;
            host.empty_logical_instant();
            return;
        }
        if (suspended) {
            running = false;
            suspended = false;
            end_time = NOT_WAITING;
            next = NOT_WAITING;
            return;
        }
        // Running dry leaves by the suspension exit, after one more look at the bound.
        if (std::isnan(next)) {
            suspended = true;
            continue;
        }
        const double t = next;
        // Emptied before the callback, so that a date armed during it is kept for the next turn.
        next = NOT_WAITING;
        time = t;
        callback(owner, flag);
    }
}

void hold_host_time() {
    host_time::hold_simulated();
}

void release_host_time() {
    host_time::release_simulated();
}
