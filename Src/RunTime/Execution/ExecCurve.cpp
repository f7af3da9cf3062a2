/*
 * Samples a curve: a step evaluates the groups at one date, fires the curve's action and schedules
 * the next step a grain later, or sooner when less time is left. start sends a curve that is on
 * time to callback and a late one to callback_late, and callback hands over to callback_late when
 * the next delay comes out negative. Both rely on compute_next_delay, which moves `date` on by the
 * written delay and then takes the lateness off the wait. sequences_ and states_ run in parallel,
 * one state for each group, and a count kept per thread limits curves that fire curves.
 */
#include "RunTime/Execution/ExecCurve.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/InstanceScopes.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Tree/Actions/Curves.h"

#include <cmath>
#include <cstdio>

namespace {

// Nested steps can only happen on the thread already running a step, so the count is
// kept per thread: objects running curves on other threads never count against it.
thread_local int nested_curve_steps = 0;

// A delay smaller than this in magnitude counts as zero: callback samples again in place instead
// of scheduling.
constexpr double zero_delay = 2.220446049250313e-11;

// Counts a step in for its whole life; `refused` once the nesting limit is reached.
class NestedStep {
public:
    // The count is tested as it was before this step: 0 to 63 pass, and the 65th nested step is
    // refused and ends its curve. A refused step is counted too, since the destructor takes one
    // off in both cases.
    explicit NestedStep(exec_curve& e) {
        const int v = nested_curve_steps++;
        if (v < exec_curve::max_nested_steps) return;
        refused = true;
        char text[REPORT_BUFFER_SIZE];
        std::snprintf(text, sizeof text, "Curve %s teminated, called to often", e.label().c_str());
        minimal_corvala_error_message(text);
        if (e.action) ::error_location(e.action->location);
        e.terminate();
    }
    ~NestedStep() { --nested_curve_steps; }
    NestedStep(const NestedStep&) = delete;
    NestedStep& operator=(const NestedStep&) = delete;
    bool refused = false;
};

} // namespace

int exec_curve::nested_steps() {
    return nested_curve_steps;
}

// The first step runs inside start, before build, so a short or failing curve may already have
// ended when build is reached.
exe_id_t exec_curve::make(corvala_core* core, Curve& curve, double date, double delay,
                          duration_type unit, const Expression* data) {
    auto* fresh = new exec_curve(core, curve, date, delay, unit);
    fresh->start(data);
    return build(fresh);
}

// The instance works on its own copy of the groups. Each state points back to this instance, so
// states_ gets its full size before the pointers are set.
exec_curve::exec_curve(corvala_core* core, Curve& curve, double date, double delay,
                       duration_type unit)
    : CorvTimer(core, &curve, date, curve.until.get(), delay, unit, nullptr), curve_(&curve),
      sequences_(curve.groups) {
    states_.resize(sequences_.size());
    for (curve_state& s : states_)
        s.exec = this;
}

// Assignments are stopped only if start got as far as opening them; an instance that was a zombie
// from the beginning has none to close.
exec_curve::~exec_curve() {
    if (assigning_)
        for (SeqContFunction& s : sequences_)
            s.stop_curve_assignment(this);
}

// One group in seconds is enough to put the whole curve in seconds, because all groups share a
// single wait.
duration_type exec_curve::grain_unit() const {
    // A group whose breakpoints are in seconds samples in seconds whatever the grain says.
    for (const SeqContFunction& s : sequences_)
        if (s.grain.unit == ABSOLUTE) return ABSOLUTE;
    return curve_->grain.unit;
}

double exec_curve::seconds_now() const {
    const double now = genv ? genv->now : 0.0;
    // A late step samples the date it was written for: the lateness in seconds it still
    // has to catch up is taken off.
    return retard.unit == ABSOLUTE && retard.number > 0.0 ? now - retard.number : now;
}

// Outside a synchronised scope the number comes back unchanged, so 0.5 seconds count as 0.5 beats.
double exec_curve::seconds_in_beats_from_now(double seconds) const {
    if (auto* sync = as_sync_scope(scope)) return sync->seconds_in_beats_from_now(seconds);
    return seconds;
}

void exec_curve::start(const Expression* data) {
    if (zombie) return;
    ChangeContext context(core(), this);
    join_parent_catch_up();
    set_context();
    // The scope's latency is added to the lateness the curve was fired with, so even a curve fired
    // on time can start through callback_late.
    if (const double latency = own_scope_latency(*this); latency != 0.0)
        adjust_retard(-latency, RELATIVE);
    for (SeqContFunction& s : sequences_)
        s.start_curve_assignment(this);
    // Set before the data argument is checked: that check may terminate the curve, and the
    // destructor must then close the assignments opened above.
    assigning_ = true;
    if (data) {
        const Value v = data->eval();
        const NimValue* nim = v->as<NimValue>();
        if (!nim || !nim->val) {
            CORVALA_ERROR("Data curve: argument is not a nim but a %s", v->kindname());
            ::error_location(curve_->location);
            terminate();
            return;
        }
        // Shared with the map's value, so the map lives at least as long as this instance, which
        // passes it to the action at its samples.
        data_ = nim->val;
    }
    if (retard.number != 0.0 || std::isnan(retard.number)) {
        // While this is set, callback_late stops at the first delay that is not negative, without
        // comparing `date` with the scope's position.
        retard_pending = true;
        callback_late(nullptr);
    } else {
        date = scope_position();
        callback(nullptr);
    }
}

bool exec_curve::badly_formed() {
    if (sequences_.size() == states_.size()) return false;
    CORVALA_ERROR("Badly formed curve %s", label().c_str());
    ::error_location(curve_->location);
    CORVALA_INTERNAL_ERROR();
    terminate();
    return true;
}

// The delay is the smaller of the grain and the time left: a grain of 0.05 with 0.02 left gives
// 0.02. The result may be negative while the curve is late. On false the callers return without
// scheduling anything.
bool exec_curve::compute_next_delay(double& delay, double remaining) {
    set_context();
    // Evaluated again at each step, hence the context set just above; a grain expression may
    // change the sampling rate during the curve.
    const double g = curve_->grain.eval();
    const std::string name = label();
    delay = g;
    if (std::isnan(g)) {
        CORVALA_WARNING("Curve %s: bad grain specification (nan)", name.c_str());
        delay = remaining;
        return false;
    }
    if (g <= 0) {
        CORVALA_WARNING("Curve %s: bad grain specification (negative or null)", name.c_str());
        delay = remaining;
        return false;
    }
    if (g < min_step) {
        CORVALA_WARNING("Grain too small (c: %g) in curve %s", g, name.c_str());
        delay = remaining;
        return false;
    }
    // With both infinite there is no next date to wait for.
    if (std::isinf(remaining) && std::isinf(g)) return false;
    if (remaining <= g) delay = remaining;
    const duration_type unit = grain_unit();
    // `date` moves by the written delay, before lateness is taken off: from 2 with a delay of 0.05
    // beats it becomes 2.05 however late the step runs. Swapping these two lines would make
    // written dates drift.
    date = add_durations(date, RELATIVE, delay, unit);
    delay = adjust_retard(delay, unit);
    return true;
}

void exec_curve::callback(var_management*) {
    // The action fired below may end the curve, so the object is held until the step returns.
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    NestedStep guard(*this);
    if (guard.refused) return;
    double t = scope_position();
    last_position_ = t;
    // Read once, so that groups sampled in the same step share one reference.
    reference_seconds_ = seconds_now();
    ChangeContext context(core(), this);
    // Late (a stalled scheduler): this sample, taken at its written date, is sent now;
    // the samples a long stall skipped follow at once, late and in order, and the next
    // delay is counted from the written dates, not from now.
    if (take_lateness()) t = date;
    set_context();
    double delay = 0.0;
    for (int zero_delays = 0;; ++zero_delays) {
        // Allows 64 samples in a row without time moving on; the next turn ends the curve.
        if (zero_delays == max_zero_delays) {
            CORVALA_ERROR(
                "Curve %s teminated, grain is equal to 0 more than %d times consecutively",
                label().c_str(), max_zero_delays);
            ::error_location(curve_->location);
            terminate();
            return;
        }
        stop_waiting();
        if (end_duration() || end_until()) return;
        if (badly_formed()) return;
        bool all_done = true;
        bool first = true;
        double m = -1.0;
        for (std::size_t i = 0; i < sequences_.size(); ++i) {
            set_context();
            curve_state& s = states_[i];
            // Read before eval receives the state. It stays true only if no group had left index
            // -1, and the end test below then cannot take the very first sample for the end of the
            // curve.
            first = first && s.index == -1;
            sequences_[i].eval(s, t);
            if (!s.finished) {
                all_done = false;
                // The largest time left among unfinished groups: 0.3 and 0.8 give 0.8.
                m = std::max(m, s.next);
            }
        }
        curve_->fire_action(date, data_);
        if (zombie) return;
        if (all_done || (!first && m <= min_step)) {
            terminate();
            return;
        }
        if (!compute_next_delay(delay, m)) return;
        // A negative delay is a late sample's catching up, not a grain.
        if (delay != m && delay >= 0 && delay < min_step) {
            // Only the loop is left, not the curve: the short delay is still scheduled.
            CORVALA_WARNING("Grain too small (a: %g) in curve %s", delay, label().c_str());
            break;
        }
        if (std::fabs(delay) >= zero_delay) break;
    }
    // A negative delay means that the next sample's date has already passed, so it is taken now.
    if (delay >= 0)
        schedule(delay, grain_unit());
    else
        callback_late(nullptr);
}

// Samples at the written `date` rather than at the scope's position, and repeats until the next
// date lies ahead.
void exec_curve::callback_late(var_management*) {
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    NestedStep guard(*this);
    if (guard.refused) return;
    ChangeContext context(core(), this);
    set_context();
    double delay = 0.0;
    for (;;) {
        stop_waiting();
        if (end_duration() || end_until()) return;
        if (badly_formed()) return;
        // Starts at 0, so the test below ends the curve when no group has time left.
        double m = 0.0;
        for (std::size_t i = 0; i < sequences_.size(); ++i) {
            sequences_[i].eval(states_[i], date);
            m = std::max(m, states_[i].next);
        }
        // The samples a stall held back are sent, not lost like a late start's.
        if (stall_catch_up_)
            curve_->fire_action(date, data_);
        else if (curve_->action)
            curve_->action->Fire_late(date, retard.number, retard.unit);
        if (zombie) return;
        if (m <= min_step) {
            terminate();
            return;
        }
        set_context();
        if (!compute_next_delay(delay, m)) return;
        if (delay < 0) continue;
        // A delay that is not negative may still lead to a date the scope has passed; outside a
        // late start, that sample is taken at once too.
        if (retard_pending || !(date < scope_position())) break;
    }
    retard_pending = false;
    schedule(delay, grain_unit());
}
