#include "RunTime/Execution/ExecLoop.h"

#include "Base/Error.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/InstanceScopes.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Loops.h"
#include "Tree/Actions/Messages.h"
#include "Tree/StrategySelection.h"

#include <atomic>
#include <cmath>

namespace {

std::atomic<bool> bodies_in_place{true};
std::atomic<std::uint64_t> in_place_total{0};

// The same value and effects whichever instance evaluates it: no name an evaluator
// computes ($MYSELF and its kind), no call (a function, process or method may read the
// instance or start one under it), no action standing as an expression.
bool reads_no_instance(const Expression* e) {
    if (!e) return true;
    switch (e->kind()) {
    case ExprKind::Value:
    case ExprKind::ScoreConstant:
    case ExprKind::Var:
    case ExprKind::SimpleAssignment:
    case ExprKind::TabAssignment:
    case ExprKind::Unary:
    case ExprKind::Binary:
    case ExprKind::TabDefinition:
    case ExprKind::MapDefinition:
    case ExprKind::TabAccess:
        break;
    default:
        return false;
    }
    bool plain = true;
    e->for_each_child([&plain](const Expression* child) {
        if (plain && !reads_no_instance(child)) plain = false;
    });
    return plain;
}

// Fires at once, in this instant, and only through expressions that read no instance: a
// continuation, a synchronisation or a call of its own would start or name one.
bool fires_in_place(const Action* a, bool& sends) {
    if (!a || !a->has_statically_zero_delay() || a->strategy || a->fby_continuation ||
        a->ended_by_continuation || !reads_no_instance(a->cond))
        return false;
    switch (a->kind()) {
    case ActionKind::Message: {
        const auto* m = static_cast<const Message*>(a);
        // A process receiver is looked up when the message fires, so that one defined after
        // the load counts: its instance would be the body's child.
        const TaggedValue* fixed = m->receiver ? m->receiver->is_value() : nullptr;
        if (m->calls_back() || (fixed && fixed->is<ProcValue>()) ||
            !reads_no_instance(m->receiver.get()))
            return false;
        for (const Expression* e : m->arguments())
            if (!reads_no_instance(e)) return false;
        sends = true;
        return true;
    }
    case ActionKind::ExpressionAsAction:
        return reads_no_instance(static_cast<const ExpressionAsAction*>(a)->expression.get());
    case ActionKind::AssignmentAction: {
        const auto* x = static_cast<const AssignmentAction*>(a);
        return reads_no_instance(x->var.get()) && reads_no_instance(x->value.get());
    }
    case ActionKind::AtomicSequence:
        for (const Action* member : static_cast<const AtomicSequence*>(a)->children)
            if (!fires_in_place(member, sends)) return false;
        return true;
    default:
        return false;
    }
}

// The body's instance would change nothing its actions see: it has no frame of its own,
// runs in the loop's scope, and neither ends with a continuation nor is a run-time copy
// that its instance would free.
bool body_fires_in_place(const Lfwd& loop, bool& sends) {
    const Gfwd* body = loop.body;
    if (!body || !body->dynamic_scope || body->get_local_env() || !body->local_vars.empty() ||
        !body->tempo_vars.empty() || body->until || body->during || body->during_count ||
        body->abort_handler || body->exclusive || body->fby_continuation ||
        body->ended_by_continuation || body->from_proc() || body->from_bloc() ||
        !reads_no_instance(body->cond))
        return false;
    const ActionSync* own = body->strategy.get();
    if (own && own->choice.kind != StrategyKind::none && own != loop.strategy.get()) return false;
    for (const Action* child : body->children)
        if (!fires_in_place(child, sends)) return false;
    return true;
}

} // namespace

exe_id_t exec_loop::make(corvala_core* core, Lfwd& loop, double date, double delay,
                         duration_type unit) {
    auto* fresh = new exec_loop(core, loop, date, delay, unit);
    fresh->start();
    return build(fresh);
}

exec_loop::exec_loop(corvala_core* core, Lfwd& loop, double date, double delay, duration_type unit)
    : CorvTimer(core, &loop, date, loop.until.get(), delay, unit, nullptr), loop_(&loop),
      fire_mask_(loop.body ? loop.body->children.size() : 0, true) {
    body_in_place_ =
        bodies_in_place.load(std::memory_order_relaxed) && body_fires_in_place(loop, body_sends_);
    if (body_in_place_ && loop.body->children.size() == 1 && loop.body->children[0] &&
        loop.body->children[0]->kind() == ActionKind::AtomicSequence)
        sole_sequence_ = static_cast<AtomicSequence*>(loop.body->children[0]);
}

exec_loop::~exec_loop() {
    if (in_place_) in_place_total.fetch_add(in_place_, std::memory_order_relaxed);
}

void exec_loop::set_bodies_in_place(bool on) {
    bodies_in_place.store(on, std::memory_order_relaxed);
}

std::uint64_t exec_loop::iterations_in_place() {
    return in_place_total.load(std::memory_order_relaxed);
}

void exec_loop::start() {
    if (zombie) return;
    ChangeContext context(core(), this);
    join_parent_catch_up();
    // A scope made with a latency stands that far ahead of its reference: the first
    // iteration is late by the latency on top of the lateness it was fired with.
    if (const double latency = own_scope_latency(*this); latency != 0.0)
        adjust_retard(-latency, RELATIVE);
    if (retard.number == 0.0) {
        date = scope_position();
        callback(nullptr);
    } else {
        retard_pending = true;
        callback_late(nullptr);
    }
}

bool exec_loop::compute_next_delay(double& out) {
    const duration_type unit = loop_->period.unit;
    // A period written as a number was folded into it when the score was read: no value
    // needs making at every iteration.
    if (!loop_->period.expression) return next_delay_of(loop_->period.number, unit, out);
    const Value period = loop_->period.extended_eval();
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
    return next_delay_of(v, unit, out);
}

bool exec_loop::next_delay_of(double v, duration_type unit, double& out) {
    out = v;
    period_ = v;
    if (std::isnan(v)) {
        terminate();
        return false;
    }
    // On time, a period in beats moves the date by itself and leaves no lateness: the sums
    // below would answer the same through the scope's road.
    if (unit == RELATIVE && retard.number == 0.0 && v >= 0.0 && std::isfinite(v)) {
        date += v;
        retard.unit = RELATIVE;
        retard.number = 0.0;
        return true;
    }
    date = add_durations(date, RELATIVE, v, unit);
    if (std::isinf(v)) return true;
    out = adjust_retard(v, unit);
    return true;
}

void exec_loop::kill_previous_iteration() {
    if (!exclusive || last_exe == 0 || !genv) return;
    if (SharedPtr<CorvTimer> previous = genv->find_exeuid(last_exe))
        previous->Child_kill(KILL_TREE);
}

void exec_loop::fire_iteration() {
    kill_previous_iteration();
    if (body_in_place_ && body_in_place_now())
        fire_body_in_place();
    else
        last_exe =
            loop_->body ? loop_->body->Fire(date, retard.number, retard.unit, fire_mask_) : 0;
    ++iteration_;
}

// A late iteration starts its body late, which drops its local actions or catches up a
// stall: only the body's instance knows how.
bool exec_loop::body_in_place_now() const {
    if (retard.number != 0.0 || stall_catch_up_ || !scope_hold || !core()) return false;
    if (!body_sends_) return true;
    return !core()->has_osc_senders() && (!genv || genv->plain_headers());
}

// What the body's instance does from its creation to its end, less the instance: the same
// guard, trace, numbers, count of live instances and refusals, the children fired at the
// loop's date in order, each in the loop's context again, and a kill of the loop stops
// them as it would have killed the body's instance.
void exec_loop::fire_body_in_place() {
    last_exe = 0;
    Gfwd& body = *loop_->body;
    if (!body.guard_holds() || body.children.empty()) return;
    body.trace("group");
    pass_over_instance_numbers();
    if (core()->killall_activated()) return;
    if (genv && !genv->overflow_guard.admit(core(), genv->live_count())) return;
    struct Named {
        const Action*& body;
        ~Named() { body = nullptr; }
    } named{body_in_step_};
    body_in_step_ = &body;
    ++in_place_;
    if (sole_sequence_ && body.children.size() == 1 && body.children[0] == sole_sequence_ &&
        fire_mask_[0]) {
        // The step's caller holds this instance until the step returns.
        sole_sequence_->fire_in_held_step(date, 0.0, RELATIVE);
        return;
    }
    Action* const* children = body.children.data();
    const std::size_t count = body.children.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!fire_mask_[i]) continue;
        children[i]->Fire(date, 0.0, RELATIVE);
        if (zombie) return;
        // After the last child, the step that fired the iteration sets it again itself.
        if (i + 1 < count) set_context();
    }
}

void exec_loop::callback(var_management*) {
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    step();
}

// A wake-up holds the instance for the whole step already: a second hold would be two
// more atomic updates an iteration.
void exec_loop::callback_held(var_management*) {
    step();
}

void exec_loop::step() {
    ChangeContext context(core(), this);
    take_lateness();
    stop_waiting();
    std::uint64_t run = 0;
    for (;;) {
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
            fire_mask_[i] = false;
            return;
        }
}
