/*
 * Runs a loop as an instance that fires its body, works out the next period, then either goes
 * round again or schedules its next wake-up. start() enters callback when there is no lateness and
 * callback_late otherwise; callback also hands over to callback_late when the next delay is
 * negative. Both share the written date, which moves on by the plain period, and the lateness,
 * which shortens or cancels the actual wait. Firing the body or computing a period can end the
 * instance, so both methods check for this before they schedule anything.
 */
#include "RunTime/ExecLoop.h"

#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Values/Values.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/InstanceScopes.h"
#include "Tree/Actions/Loops.h"

#include <cmath>

exe_id_t exec_loop::make(corvala_core* core, Lfwd& loop, double date, double delay,
                         duration_type unit) {
    // start() can already fire iterations, and even end the loop, before build() completes the
    // instance.
    auto* fresh = new exec_loop(core, loop, date, delay, unit);
    fresh->start();
    return build(fresh);
}

// The mask has one entry per action of the body, all set. cancel_action clears entries, and every
// later iteration is fired with what remains.
exec_loop::exec_loop(corvala_core* core, Lfwd& loop, double date, double delay, duration_type unit)
    : CorvTimer(core, &loop, date, loop.until.get(), delay, unit, nullptr), loop_(&loop),
      fire_mask_(loop.body ? loop.body->children.size() : 0, true) {}

void exec_loop::start() {
    if (zombie) return;
    ChangeContext context(core(), this);
    join_parent_catch_up();
    // A scope made with a latency stands that far ahead of its reference: the first
    // iteration is late by the latency on top of the lateness it was fired with.
    if (const double latency = own_scope_latency(*this); latency != 0.0)
        adjust_retard(-latency, RELATIVE);
    // Without lateness the loop's dates count from the scope's present position. With lateness the
    // given date is kept, and the late path absorbs the delay.
    if (retard.number == 0.0) {
        date = scope_position();
        callback(nullptr);
    } else {
        // While this is set, callback_late goes round again only for a negative delay and does not
        // compare the date with the scope position.
        retard_pending = true;
        callback_late(nullptr);
    }
}

// Evaluates the period afresh after each iteration, so it may change while the loop runs. On
// success it moves the date on and gives the delay left to wait, which is negative when the loop
// is still late.
bool exec_loop::compute_next_delay(double& out) {
    const Value period = loop_->period.extended_eval();
    const duration_type unit = loop_->period.unit;
    double v = 0.0;
    if (period->is<IntValue>() || period->is<FloatValue>()) {
        v = period->get_double();
    } else if (const TabValue* t = period->as<TabValue>()) {
        if (!t->val || t->val->empty()) {
            // A modulo by zero would pick no element at all.
            CORVALA_ERROR("Bad period in loop (expect a non-empty tab of numeric)");
            ::error_location("bad period", loop_->location);
            return false;
        }
        const Value& x = (*t->val)[iteration_ % t->val->size()];
        if (!x->is<IntValue>() && !x->is<FloatValue>()) {
            CORVALA_ERROR("Bad period in loop (expect a tab of numeric, got a '%s'", x->kindname());
            ::error_location("bad period", loop_->location);
            return false;
        }
        v = x->get_double();
    } else {
        CORVALA_ERROR("Bad period in loop (expect a numeric or a tab of numeric, got a '%s'",
                      period->kindname());
        ::error_location("bad period", loop_->location);
        return false;
    }
    out = v;
    // Keeps the period before the lateness is applied, because callback_late judges a runaway loop
    // on it and not on the delay.
    period_ = v;
    // A period that is not a number ends the loop without an error message.
    if (std::isnan(v)) {
        terminate();
        return false;
    }
    date = add_durations(date, RELATIVE, v, unit);
    // An infinite period is passed on as it is, leaving the lateness untouched.
    if (std::isinf(v)) return true;
    out = adjust_retard(v, unit);
    return true;
}

// Acts only on an exclusive loop that has fired a body. The previous iteration may have ended by
// itself, in which case the lookup finds nothing to kill.
void exec_loop::kill_previous_iteration() {
    if (!exclusive || last_exe == 0 || !genv) return;
    if (SharedPtr<CorvTimer> previous = genv->find_exeuid(last_exe))
        previous->Child_kill(KILL_TREE);
}

// The previous iteration is killed before the new one fires, as last_exe is overwritten here.
void exec_loop::fire_iteration() {
    kill_previous_iteration();
    last_exe = loop_->body ? loop_->body->Fire(date, retard.number, retard.unit, fire_mask_) : 0;
    ++iteration_;
}

void exec_loop::callback(var_management*) {
    // Keeps the instance alive to the end of the method, even if the body or terminate() drops the
    // other references.
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    ChangeContext context(core(), this);
    take_lateness();
    stop_waiting();
    std::uint64_t run = 0;
    for (;;) {
        // Tested before firing: after 10000 zero delays in a row, the next iteration does not
        // fire.
        if (run == max_zero_period_iterations) {
            CORVALA_ERROR("More than %lu iterations in a loop with a 0. period. Loop aborted!",
                          static_cast<unsigned long>(max_zero_period_iterations));
            terminate();
            return;
        }
        if (end_duration() || end_until()) return;
        fire_iteration();
        if (zombie) return;
        set_context();
        double d = 0.0;
        if (!compute_next_delay(d)) return;
        ++run;
        // A zero delay goes round here without passing through the scheduler.
        if (d == 0.0) continue;
        if (d < 0)
            callback_late(nullptr);
        else
            schedule(d, loop_->period.unit);
        return;
    }
}

void exec_loop::callback_late(var_management*) {
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    ChangeContext context(core(), this);
    int late = 1;
    for (;;) {
        if (!start_callback()) return;
        fire_iteration();
        if (zombie) return;
        set_context();
        double d = 0.0;
        if (!compute_next_delay(d)) return;
        // With a period of 1, a next date of 5.0 and the scope at 7.0, the iterations of 5.0 and
        // 6.0 fire at once, and the one of 7.0 is scheduled.
        if (d < 0 || (!retard_pending && scope_position() > date)) {
            // Only a period that does not move the date on runs away; a positive one
            // that is late catches up with the dates a stall made it miss.
            if (period_ <= 0.0 && ++late > max_late_iterations) {
                CORVALA_ERROR("More than %lu iterations in a loop with a negative period. Loop "
                              "aborted!",
                              static_cast<unsigned long>(max_late_iterations));
                ::error_location(loop_->location);
                terminate();
                return;
            }
            continue;
        }
        retard_pending = false;
        schedule(d, loop_->period.unit);
        return;
    }
}

// Works on both present and future iterations: running body instances are told to cancel the
// action, then its mask entry is cleared so that later iterations skip it.
void exec_loop::cancel_action(const std::string& name, const yy::location& loc) {
    if (!loop_->body) return;
    const std::string body_name = loop_->body->name;
    for (const CorvTimer* c : children())
        if (c->label() == body_name)
            if (auto held = SharedPtr<CorvTimer>::try_retain(const_cast<CorvTimer*>(c)))
                held->cancel_action(name, loc);
    const auto& kids = loop_->body->children;
    for (std::size_t i = 0; i < kids.size(); ++i)
        if (kids[i]->name == name || kids[i]->extended_label() == name) {
            // Only the first matching action is masked.
            fire_mask_[i] = false;
            return;
        }
}
