/*
 * Runs one ODE curve as a timer that alternates between sending a sample and integrating to the
 * next. Starting evaluates the model's parameters, builds the integrator and, for an anticipating
 * curve, a solver that feeds it answers. Each wake-up then checks the window and the until
 * condition, publishes the state, fires the action or zero-crossing events of the point reached
 * earlier, integrates further and schedules itself for the new time. The members wakeup_, y_,
 * roots_ and last_step_kind_ carry that point from one wake-up to the next, and all times are on
 * the clock current_time() reads.
 */
#include "RunTime/Execution/ExecOdeCurve.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/OdeCurve.h"

#include <cmath>
#include <cstdio>

namespace {

// The exact kind a parameter needs: a Float parameter does not take an Int.
template <class K>
bool check_ode_param(const Value& v, const exec_ode& e, const char* parameter) {
    if (v->is<K>()) return true;
    char text[REPORT_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "OdeCurve: bad parameter %ss expect %s got %s", parameter,
                  K::default_value.kindname(), v->kindname());
    minimal_corvala_error_message(text);
    if (e.action) ::error_location(e.action->location);
    return false;
}

// Text for the warnings only: snprintf cuts a number that needs more than 63 characters instead of
// overrunning the buffer.
std::string fixed(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", x);
    return text;
}

} // namespace

exe_id_t exec_ode::make(corvala_core* core, OdeCurve& curve, double date, double delay,
                        duration_type unit) {
    auto* fresh = new exec_ode(core, curve, date, delay, unit);
    fresh->start(delay);
    return build(fresh);
}

exec_ode::exec_ode(corvala_core* core, OdeCurve& curve, double date, double delay,
                   duration_type unit)
    : CorvTimer(core, &curve, date, curve.until.get(), delay, unit, nullptr), curve_(&curve),
      model_(curve.model.get()) {}

exec_ode::~exec_ode() = default;

// The clock of the integration variable: the scope position for a relative-time model, the global
// now otherwise, 0 without an environment. t0_ and wakeup_ are on this same clock, so they can be
// compared with it, whereas date stays a scope position in both cases.
double exec_ode::current_time() {
    if (model_->relative_time) return scope_position();
    return genv ? genv->now : 0.0;
}

// Called once, while the system is built; later steps read system_->grain, so a grain expression
// that changes during the curve has no effect on it.
double exec_ode::grain_value() {
    return model_->static_setup ? model_->static_grain : model_->grain.eval();
}

void exec_ode::start(double delay) {
    if (zombie) return;
    // One compiled right-hand side is enough, fE or fI; with neither there is nothing to
    // integrate.
    if (!model_ || (!model_->fE_compiled && !model_->fI_compiled)) {
        terminate();
        return;
    }
    // The parameter expressions are evaluated below, so the instance's context has to be in place
    // first.
    ChangeContext context(core(), this);
    set_context();
    date = scope_position();
    // Must be set before start_new_ode_system(), which hands t0_ to the integrator as its initial
    // time.
    t0_ = model_->relative_time ? date : (genv ? genv->now : 0.0);
    if (!start_new_ode_system()) return;
    if (model_->async != 0 && !model_->pure) {
        CORVALA_ERROR("OdeCurve %s: non-pure bahevior and syncgronous execution are incompatible",
                      label().c_str());
        ::error_location(curve_->location);
        terminate();
        return;
    }
    steps_ = 0;
    wakeup_ = t0_;
    last_step_kind_ = 0;
    if (model_->async > 0) {
        // Answers computed beyond the queue would be dropped and the curve would jump
        // ahead of the performance, so the solver never runs further ahead than it holds.
        int ahead = model_->async;
        if (ahead > static_cast<int>(exec_ode_async::queue_size)) {
            ahead = static_cast<int>(exec_ode_async::queue_size);
            CORVALA_WARNING(
                "OdeCurve %s: anticipation %d is more than the %d answers kept: %d used",
                label().c_str(), model_->async, ahead, ahead);
        }
        solver_ = std::make_unique<exec_ode_async>(core(), *system_, *model_, t0_, ahead);
        if (!solver_->started()) {
            terminate();
            return;
        }
    }
    // callback_late does nothing in this class, so any delay other than zero, NaN included, leaves
    // the curve without a single step. An on-time start sends the initial state at once through
    // callback.
    if (delay != 0.0 || std::isnan(delay)) return callback_late(nullptr);
    callback(nullptr);
}

// Fills y_ with the initial state, Ints being converted to doubles. A tab without storage gives an
// empty y_ and still succeeds, which leaves the size to the dim check; on a bad element y_ holds
// only those read before it.
bool exec_ode::set_y0(const Value& v) {
    if (!check_ode_param<TabValue>(v, *this, "y0")) return false;
    y_.clear();
    const TabValue* t = v->as<TabValue>();
    if (t->val)
        for (const Value& x : *t->val) {
            if (!x->is<IntValue>() && !x->is<FloatValue>()) {
                CORVALA_ERROR(
                    "OdeCurve: bad parameter y0: a vector of numeric is expected, got a %s",
                    x->kindname());
                ::error_location(curve_->location);
                return false;
            }
            y_.push_back(x->get_double());
        }
    return true;
}

// Evaluates and checks the parameters in turn, then builds the integrator; the first failure
// returns false. Where a parameter has a static value that one is used, and its expression is
// evaluated only otherwise.
bool exec_ode::start_new_ode_system() {
    if (!model_->initial_state || !set_y0(model_->initial_state->eval())) return false;
    new_y_ = y_;
    // Stays -1 when the model gives no order, and is passed on as such to ode_system.
    long order = -1;
    if (model_->order_static) {
        order = static_cast<long>(model_->order_value);
    } else if (model_->order) {
        const Value v = model_->order->eval();
        if (!check_ode_param<IntValue>(v, *this, "order")) return false;
        order = static_cast<long>(v->get_int());
    }
    const long n = static_cast<long>(y_.size());
    long expected = -1;
    if (model_->dim_static) {
        expected = static_cast<long>(model_->dim_value);
    } else if (model_->dim) {
        const Value v = model_->dim->eval();
        if (!check_ode_param<IntValue>(v, *this, "dim")) return false;
        expected = static_cast<long>(v->get_int());
    }
    // The dimension must match y0 exactly: a dim of 3 with a y0 of two numbers is refused. Without
    // any dim, expected is still -1, which no size equals, so the start is refused too.
    if (expected != n) {
        CORVALA_ERROR("OdeCurve: bad explicit parameter dim: expect %li and size of y0 is %li",
                      expected, n);
        ::error_location(curve_->location);
        return false;
    }
    const double grain = grain_value();
    // The grain is the spacing of the output grid: zero would never advance it, and NaN or
    // infinity would give no usable next date.
    if (grain == 0.0 || !std::isfinite(grain)) {
        CORVALA_ERROR("OdeCurve: bad explicit parameter grain");
        ::error_location(curve_->location);
        return false;
    }
    bool lapack = false;
    if (model_->lapack_static) {
        lapack = model_->lapack_value;
    } else if (model_->lapack) {
        const Value v = model_->lapack->eval();
        if (!check_ode_param<BoolValue>(v, *this, "lapack")) return false;
        lapack = v->get_bool();
    }
    // These values stand when a tolerance is static or has no expression. An evaluated one must be
    // a Float, so 1 is refused where 1.0 is taken.
    double tolerances[2] = {model_->tolR_value, model_->tolA_value};
    const Expression* given[2] = {model_->tolR, model_->tolA};
    const bool fixed_tol[2] = {model_->tolR_static, model_->tolA_static};
    const char* names[2] = {"tolR", "tolA"};
    for (int i = 0; i < 2; ++i) {
        if (fixed_tol[i] || !given[i]) continue;
        const Value v = given[i]->eval();
        if (!check_ode_param<FloatValue>(v, *this, names[i])) return false;
        tolerances[i] = v->get_double();
    }
    try {
        system_ = std::make_unique<ode_system>(
            y_, t0_, grain, model_->fE ? model_->fE->name() : "-", model_->fE_compiled,
            model_->fI ? model_->fI->name() : "-", model_->fI_compiled, tolerances[0],
            tolerances[1], static_cast<int>(order), lapack ? 1 : 0, curve_->location);
    } catch (const OdeException& e) {
        CORVALA_ERROR("%s: something wrong in ode creation: %s", curve_->curve_name().c_str(),
                      e.what());
        return false;
    }
    if (system_->type() == 0) {
        system_.reset();
        return false;
    }
    if (!model_->zcross_compiled.empty())
        system_->add_rootfinding(model_->zcross_compiled, model_->zcross_directions);
    system_->set_one_step_exchange_buffer();
    roots_ = system_->exchange_root_flags;
    return true;
}

// Publishes the state as a newly built tab on each call, even for an in-place update, where the
// current elements are copied first. With two unknowns and a tab of five, elements 0 and 1 are
// replaced and 2 to 4 kept; a tab of one element is too short, so a tab of two replaces it.
void exec_ode::update_y() {
    if (!model_->state) return;
    auto out = std::make_shared<data_tab_t>();
    if (model_->update_inplace) {
        // The elements past the system's own are the score's: they are kept.
        const Value current = model_->state->eval();
        if (const TabValue* t = current->as<TabValue>(); t && t->val && t->val->size() >= y_.size())
            *out = *t->val;
    }
    if (out->size() < y_.size()) out->resize(y_.size());
    for (std::size_t i = 0; i < y_.size(); ++i)
        (*out)[i] = FloatValue(y_[i]);
    model_->state->set_reference(TabValue(std::move(out)));
}

// The index i of the crossing selects the entry in each parallel table: kind, equations, action
// and reset. Tables may be shorter than events, hence the bounds checks; a missing equation pair
// becomes two null functions.
void exec_ode::do_zevent_sync(double t, std::size_t i) {
    if (i >= model_->events.size()) return;
    const auto kind = model_->events[i].what;
    const auto rhs = i < model_->equation_changes_compiled.size()
                         ? model_->equation_changes_compiled[i]
                         : std::pair<rhs_t, rhs_t>{nullptr, nullptr};
    switch (kind) {
    case ode_event_t::ACTIONS:
        if (i < curve_->event_actions.size() && curve_->event_actions[i])
            curve_->event_actions[i]->Fire(date, 0.0, RELATIVE);
        return;
    case ode_event_t::RESET:
    case ode_event_t::RESET_AND_EQUATION: {
        const rhs_t reset = i < model_->reset_compiled.size() ? model_->reset_compiled[i] : nullptr;
        // A reset that is missing or returns non-zero leaves y_ and the integrator as they were.
        // The function reads y_ and writes new_y_, so its formulas all see the state from before
        // the reset.
        if (!reset || reset(t, &y_, &new_y_) != 0) return;
        y_ = new_y_;
        system_->reInit(y_, t, false, rhs.first, rhs.second);
        return;
    }
    case ode_event_t::EQUATION:
        system_->reInit(y_, t, false, rhs.first, rhs.second);
        return;
    }
    CORVALA_INTERNAL_ERROR();
}

void exec_ode::callback(var_management*) {
    // The actions fired below can end this curve; the reference held here keeps the object alive
    // until the callback returns.
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    if (!system_) return;
    ChangeContext context(core(), this);
    // Late (a stalled scheduler): the samples the stall held back are integrated and sent
    // at once, in order, each with its value and date as written, then the curve waits
    // on its own grid again. Only an early wake-up is out of sync.
    for (;;) {
        set_context();
        stop_waiting();
        if (end_of_window() || end_until()) return;
        if (!step_once()) return;
    }
}

// A sample the stall held back is judged at its written date: what was written inside
// the window still goes out, as with loops and curves. The lateness is lent to the window's
// measure only, since the curve keeps its own grid.
bool exec_ode::end_of_window() {
    // Take a relative window that ends at 2.1, a sample due at 2.0 and a clock at 2.3: late is 0.3
    // and the sample is judged at 2.0, so it still goes out. In absolute time, late is on the now
    // clock and must be converted to beats before it is taken from the scope position.
    const double late = current_time() - wakeup_;
    if (!(late > 0.0) || !std::isfinite(late)) {
        stall_catch_up_ = false;
        return end_duration();
    }
    stall_catch_up_ = true;
    const double written =
        model_->relative_time ? wakeup_ : scope_position() - beats_elapsed_during(late);
    const double kept_date = date;
    date = written;
    retard.number = late;
    retard.unit = model_->relative_time ? RELATIVE : ABSOLUTE;
    const bool over = end_duration();
    // The lateness must not outlive this test. The date is put back only if the curve goes on; a
    // curve that is over keeps the written date.
    retard.number = 0.0;
    if (!over) date = kept_date;
    return over;
}

// Sends the point reached by the previous call, then integrates until the time has moved at least
// 0.001 past it. False means the curve is scheduled again or has ended; true asks callback for
// another turn straight away.
bool exec_ode::step_once() {
    const double T = current_time();
    const double W0 = wakeup_;
    if (T > wakeup_)
        date =
            model_->relative_time ? wakeup_ : scope_position() - beats_elapsed_during(T - wakeup_);
    const char* now_name = model_->relative_time ? "r" : "";
    // Waking more than 0.005 early is reported. The warning appears for the first nine cases, for
    // a gap above 0.1, or when more than 5 has passed on the clock since the last one.
    if (wakeup_ - T > 50 * min_step) {
        ++out_of_sync_count_;
        if (std::fabs(T - wakeup_) > 0.1 || out_of_sync_count_ < 10 || T > last_out_of_sync_ + 5) {
            last_out_of_sync_ = T;
            CORVALA_WARNING("OdeCurve %s: we are out of sync %snow = %s and expected weakup = %s "
                            "(diff = %sms.)",
                            label().c_str(), now_name, fixed(T).c_str(), fixed(wakeup_).c_str(),
                            fixed((T - wakeup_) * 1000).c_str());
            post_location(curve_->location);
        }
    }
    // Has to come before the actions, which may read the curve's variable.
    update_y();
    const double g = 10 * min_step;
    const double h = system_->grain;
    // The grid point is computed from the step count, not by adding h to the last time, so
    // rounding errors do not build up over a long curve.
    double tn = static_cast<double>(++steps_) * h + t0_;
    if (tn - wakeup_ <= g) {
        ++steps_;
        tn += h;
    }
    const double exit_time = wakeup_ + g;
    // Keeps the target at least g ahead of the sample being sent. With t0_ and wakeup_ at 0 and a
    // grain of 0.0002, tn is 0.0002, then 0.0004 after the extra step, and the target becomes
    // 0.001.
    const double target = std::max(exit_time, tn);
    bool paused_roots = false;
    // Normally one pass is enough. When a crossing stops the integration before exit_time, for
    // instance at 2.0004 in a step begun at 2.0, the loop turns again to fire its events in this
    // same wake-up rather than schedule a tiny wait.
    for (int pass = 0;; ++pass) {
        // On the first pass this tells how the previous call's integration ended. A stop on a
        // crossing fires the events of the roots flagged, and the curve's own action only fires
        // for an ordinary point.
        if (last_step_kind_ == 1) {
            // The solver thread has applied the clauses that change the system.
            for (std::size_t i = 0; i < roots_.size(); ++i)
                if (roots_[i] && (!solver_ || (i < model_->events.size() &&
                                               model_->events[i].what == ode_event_t::ACTIONS)))
                    do_zevent_sync(wakeup_, i);
        } else if (curve_->action) {
            curve_->action->Fire(date, 0.0, RELATIVE);
        }
        // An action just fired may have stopped this curve, in which case nothing more may be
        // integrated or scheduled.
        if (zombie) return false;
        // Roots met again and again at one time must not hold the instant for ever.
        if (pass >= max_passes) {
            CORVALA_ERROR("ode curve %s: unable to integrate, give up", label().c_str());
            ::error_location(curve_->location);
            terminate();
            return false;
        }
        // From the sixth pass, crossings are ignored so that the integration can reach the target;
        // paused_roots limits this to one warning per step and tells the end of the step to turn
        // detection on again.
        if (pass > 4 && !paused_roots) {
            CORVALA_WARNING("OdeCurve %s: time do not progress enough ((r)now=%s weakupt=%s %s "
                            "diff=%s exit at %s t_next at %s)",
                            label().c_str(), fixed(T).c_str(), fixed(wakeup_).c_str(),
                            last_step_kind_ == 1 ? "on root" : "on breakpoint",
                            fixed(wakeup_ - W0).c_str(), fixed(T + g).c_str(),
                            fixed(target).c_str());
            post_location(curve_->location);
            paused_roots = true;
            // The integrator of an asynchronous curve belongs to its solver thread.
            if (!solver_) system_->stop_rootfinding();
        }
        if (solver_) {
            OdeAnswer answer;
            if (!solver_->take(answer)) {
                terminate();
                return false;
            }
            // The answer brings its own time, so target plays no part here; it replaces the time,
            // the kind of stop, the state and the root flags together, as they describe one point.
            wakeup_ = answer.time;
            last_step_kind_ = answer.on_root ? 1 : 0;
            y_ = std::move(answer.state);
            roots_ = std::move(answer.roots);
        } else {
            bool on_root = false;
            double reached = wakeup_;
            if (!system_->one_step_eval(target, on_root, reached)) {
                terminate();
                return false;
            }
            wakeup_ = reached;
            last_step_kind_ = on_root ? 1 : 0;
            y_ = system_->exchange_state;
            roots_ = system_->exchange_root_flags;
        }
        if (!(wakeup_ < exit_time)) break;
    }
    if (paused_roots && !solver_) system_->start_rootfinding();
    // The wait is measured from T, read at the start of the step. With a grain of 0.1, a sample
    // due at 1.0 and a clock standing at 1.25, the samples of 1.0 and 1.1 return true, then that
    // of 1.2 integrates to 1.3 and waits 0.05.
    if (wakeup_ - T > 0) {
        schedule(wakeup_ - T, model_->grain.unit);
        return false;
    }
    // The next sample is due already: a stall held it back. The integrator went past the
    // last one by at least `exit_time`, so catching up ends.
    return true;
}
