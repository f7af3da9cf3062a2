/*
 * Keeps one pending date in instance time and arms it on whichever timer drives the current mode.
 * Instance time is host time minus an offset, and each mode change carries the time reached across
 * and re-arms the date. A firing empties the pending date, then hands it to the scheduler's
 * function.
 */
#include "RunTime/Time/CorvClock.h"

#include "Base/Error.h"
#include "RunTime/Time/SchedulerHost.h"

CorvClock::CorvClock(GlobalQueue* scheduler, entry_t clock_fn, entry_t message_fn)
    : scheduler_(scheduler), clock_fn_(clock_fn), message_fn_(message_fn) {
    host_clock_ =
        clock_impl::make<TimerPolicy::host_provided_timer>(this, callback_clock, "host clock");
    message_clock_ = clock_impl::make<TimerPolicy::host_provided_timer>(
        this, callback_message_at_timer_level, "message");
    virtual_clock_ =
        clock_impl::make<TimerPolicy::virtual_time_timer>(this, callback_clock, "simul clock");
    // The casts hold because each policy's factory builds exactly that class.
    native_ = static_cast<const NativeClock*>(host_clock_.get());
    virtual_ = static_cast<const VirtualClock*>(virtual_clock_.get());
}

void CorvClock::Wait(double date) {
    pending_ = date;
    if (simulation_)
        virtual_clock_->wait(date);
    else
        host_clock_->wait(date + offset_);
}

void CorvClock::Reset() {
    (simulation_ ? virtual_clock_ : host_clock_)->unset();
    pending_ = -1.0;
}

void CorvClock::init_now() {
    if (pending_ >= 0) {
        CORVALA_ERROR("CorvClock::init_now: reset time origin while delay pending (please report)");
        CORVALA_INTERNAL_ERROR();
        pending_ = -1.0;
    }
    virtual_clock_->unset();
    host_clock_->unset();
    message_clock_->unset();
    offset_ = host_clock_->simpleGettime();
    virtual_clock_->SetTime(0.0);
}

void CorvClock::schedule_immediate_message() {
    // A timer of its own, so a message never displaces the pending wake-up.
    message_clock_->delay(0.00001);
}

void CorvClock::set_simul_mode() {
    if (simulation_) return;
    virtual_clock_->SetTime(host_clock_->gettime() - offset_);
    simulation_ = true;
    if (pending_ >= 0) {
        host_clock_->unset();
        virtual_clock_->wait(pending_);
    }
}

void CorvClock::set_normal_mode() {
    if (!simulation_) return;
    const double v = virtual_clock_->gettime();
    const double h = host_clock_->gettime();
    // With the host at 110 and virtual time at 25 the offset becomes 85; a date pending at 30 is
    // then armed at 115, still 5 s ahead.
    offset_ = h - v;
    simulation_ = false;
    if (pending_ >= 0) {
        virtual_clock_->unset();
        host_clock_->wait(pending_ + offset_);
    }
}

void CorvClock::run_virtual_time() {
    if (env_) virtual_clock_->run(*env_, false);
}

void CorvClock::recompute_end_date() {
    if (env_) virtual_clock_->recompute_end_date(*env_);
}

void CorvClock::inhibit_definitely_clock_callback() {
    // The message timer is left armed; its firing then lands in ignore.
    clock_fn_ = ignore;
    message_fn_ = ignore;
    virtual_clock_->unset();
    host_clock_->unset();
    pending_ = -1.0;
}

void CorvClock::callback_clock(CorvClock* self, bool flag) {
    const double date = self->pending_;
    // Cleared first, since the function called next may arm a new date.
    self->pending_ = -1.0;
    self->clock_fn_(self->scheduler_, date, flag);
}

void CorvClock::callback_message_at_timer_level(CorvClock* self, bool) {
    self->message_fn_(self->scheduler_, -1.0, true);
}
