/*
 * Walks a group's children with a cursor: a step fires the child under it, moves on, and either
 * fires the next child in the same step or waits for its date. start dates the first child,
 * run_steps serves wake-ups, and callback_late fires children whose dates have passed until one
 * lies ahead. compute_next_delay links the steps, moving the cursor and `date` together and ending
 * the instance after the last child. The fire mask, set at construction and cleared child by child
 * by cancel_action, decides which children fire and whose delays count.
 */
#include "RunTime/Execution/ExecGroup.h"

#include "Base/Prefetch.h"
#include "Base/SpareBlocks.h"
#include "Exp/Environment/Environment.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Actions/Group.h"

#include <cmath>

void* exec_group::operator new(std::size_t size) {
    return SpareBlocks<exec_group>::take(size);
}

// Blocks return with their size to the store operator new takes them from; the two must change
// together.
void exec_group::operator delete(void* p, std::size_t size) noexcept {
    SpareBlocks<exec_group>::give(p, size);
}

exe_id_t exec_group::make(corvala_core* core, Gfwd& group, double date, double delay,
                          duration_type unit, Exe_RunMode, const std::vector<bool>& mask,
                          ProcDefinition* proc_def) {
    exec_group* fresh = nullptr;
    if (group.dynamic_scope || !core) {
        fresh = new exec_group(core, group, date, delay, unit, mask, proc_def);
    } else {
        // A group without dynamic scope is constructed in the core's static context, not in that
        // of whoever fired it, and the caller's context is put back afterwards unless a kill-all
        // is under way.
        const exe_context_t saved = corvala_execution_context::get_context();
        core->set_static_context();
        fresh = new exec_group(core, group, date, delay, unit, mask, proc_def);
        if (!core->killall_activated()) corvala_execution_context::restore_context(saved);
    }
    // Set before start, which may already run the group to its end.
    if (group.from_proc() || group.from_bloc()) fresh->owned_bloc = &group;
    fresh->start();
    return build(fresh);
}

exec_group::exec_group(corvala_core* core, Gfwd& group, double date, double delay,
                       duration_type unit, const std::vector<bool>& mask, ProcDefinition* proc_def)
    : CorvTimer(core, &group, date, group.until.get(), delay, unit, proc_def, OwnFrameFirst{}),
      group_(&group) {
    // Comes first, because the mask below is sized by the cursor's child count.
    take_child_steps();
    // An empty mask fires every child, while one that is too short leaves out the children beyond
    // its end: two entries for three children drop the third.
    const auto fired = [&mask](std::size_t i) {
        return mask.empty() || (i < mask.size() && mask[i]);
    };
    if (cursor_.count <= 64) {
        // Bit i stands for child i, so a mask of true, false, true gives 5.
        for (std::size_t i = 0; i < cursor_.count; ++i)
            if (fired(i)) cursor_.small_mask |= std::uint64_t(1) << i;
    } else {
        large_mask_.resize(cursor_.count);
        for (std::size_t i = 0; i < cursor_.count; ++i)
            large_mask_[i] = fired(i);
    }
    build_env();
    settle(delay, unit);
}

// Called at construction and again after a reload. The cursor's place and the mask are kept;
// next_action is looked up again and is null past the last child.
void exec_group::take_child_steps() {
    cursor_.steps = group_->child_steps();
    cursor_.children = group_->children.data();
    cursor_.count = static_cast<std::uint32_t>(group_->children.size());
    cursor_.generation = child_step_generation.load(std::memory_order_relaxed);
    cursor_.next_action = cursor_.next < cursor_.count ? cursor_.children[cursor_.next] : nullptr;
}

void exec_group::skip(std::size_t i) {
    if (i >= cursor_.count) return;
    if (cursor_.count <= 64)
        cursor_.small_mask &= ~(std::uint64_t(1) << i);
    else
        large_mask_[i] = false;
}

exec_group::~exec_group() {
    delete local_env_;
}

// Without dynamic scope, inherited frames are replaced by the global one; with it, they stay. The
// group's own variables are pushed last in both cases, as a copy, so that instances of one group
// do not share them.
void exec_group::build_env() {
    Environment* model = group_->get_local_env();
    if (model) local_env_ = new Environment(*model);
    if (!group_->dynamic_scope) {
        envs.clear();
        if (core()) envs.push_back(core()->get_globalenv_as_env());
    }
    if (local_env_) envs.push_back(local_env_);
}

// A masked child adds no time: with delays 1, 2, 1 and the second masked, the third fires at 2
// instead of 4. A computed delay is evaluated here, so the instance's context must be set.
double exec_group::child_delay(std::size_t i) const {
    if (!fires(i)) return 0.0;
    const GroupChildStep& s = cursor_.steps[i];
    return s.computed ? cursor_.children[i]->delay.eval() : s.number;
}

duration_type exec_group::child_unit(std::size_t i) const {
    return static_cast<duration_type>(cursor_.steps[i].unit);
}

// The first child waits inside the constructor's step, or fires at once when the
// instance starts past its date.
void exec_group::start() {
    if (zombie || cursor_.count == 0) {
        if (!zombie && cursor_.count == 0) terminate();
        return;
    }
    ChangeContext context(core(), this);
    const double d = child_delay(0);
    join_parent_catch_up();
    const duration_type u = child_unit(0);
    date = add_durations(date, RELATIVE, d, u);
    double w = d;
    // An infinite or nan delay has no lateness to absorb and goes to schedule as it is.
    if (std::isfinite(d)) w = adjust_retard(d, u);
    set_priority(cursor_.steps[0].priority);
    // The margin absorbs rounding: -5e-8 is still scheduled, -0.01 starts late.
    if (w < -1e-7)
        callback_late(nullptr);
    else
        schedule(w, u);
}

bool exec_group::compute_next_delay(double& out) {
    // Done before the cursor moves, so that a reload during the wait or the child's firing is seen
    // before the steps are read.
    follow_child_steps();
    ++cursor_.next;
    if (cursor_.next >= cursor_.count) {
        terminate();
        return false;
    }
    cursor_.next_action = cursor_.children[cursor_.next];
    const double d = child_delay(cursor_.next);
    const duration_type u = child_unit(cursor_.next);
    // `date` takes the full written delay; lateness shortens only the wait in `out`.
    date = add_durations(date, RELATIVE, d, u);
    out = std::isinf(d) ? d : adjust_retard(d, u);
    return true;
}

void exec_group::callback(var_management*) {
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    run_steps();
}

// Takes no hold of its own: the caller must keep the instance alive until run_steps returns.
void exec_group::callback_held(var_management*) {
    run_steps();
}

void exec_group::prefetch_ahead() const {
    const std::size_t i = cursor_.next;
    if (i + 1 >= cursor_.count) return;
    // Asked for before the child under way fires, the line comes while it does.
    prefetch_line(cursor_.children + i + 1);
    const GroupChildStep& s = cursor_.steps[i + 1];
    // Only a written zero is known to fire in this step. A computed delay is not evaluated to find
    // out, since its expression must run once, at its turn.
    if (s.computed || s.number != 0.0) return;
    const Action* next = cursor_.children[i + 1];
    next->prefetch_for_firing();
    next->prefetch_rest_for_firing();
    if (i + 2 < cursor_.count) cursor_.children[i + 2]->prefetch_for_firing();
}

void exec_group::run_steps() {
    ChangeContext context(core(), this);
    // A wake-up after its written date (a stalled scheduler): its child takes that
    // lateness along, the children whose dates passed meanwhile fire at once and in order,
    // none of them dropped as a late start drops a local action, and the next one waits
    // for its written date.
    const bool stalled = take_lateness();
    for (;;) {
        if (!start_callback()) return;
        prefetch_ahead();
        if (fires(cursor_.next)) {
            if (stalled)
                cursor_.next_action->Fire(date, retard.number, retard.unit);
            else
                cursor_.next_action->Fire(date, 0.0, RELATIVE);
        }
        // The child just fired may have killed this group; nothing further may be scheduled then.
        if (zombie) return;
        // Firing may have changed the context, and the next delay must be evaluated in this
        // instance's.
        set_context();
        double d = 0.0;
        if (!compute_next_delay(d)) return;
        // Children with delays 1, 0, 2 take two wake-ups: the first fires two children, then 2 is
        // scheduled for the third.
        if (d == 0.0 || (stalled && d < 0)) continue;
        // The timer waits with the priority of the child it will fire.
        set_priority(cursor_.steps[cursor_.next].priority);
        if (d < 0) {
            callback_late(nullptr);
            return;
        }
        // What catching up left pending is caught up.
        if (stalled) retard_pending = false;
        schedule(d, child_unit(cursor_.next));
        return;
    }
}

void exec_group::callback_late(var_management*) {
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    ChangeContext context(core(), this);
    for (;;) {
        if (!start_callback()) return;
        set_context();
        // A late start loses its local actions; what a stall held back loses nothing.
        if (fires(cursor_.next)) {
            Action* child = cursor_.next_action;
            if (stall_catch_up_)
                child->Fire(date, retard.number, retard.unit);
            else
                child->Fire_late(date, retard.number, retard.unit);
        }
        if (zombie) return;
        set_context();
        double d = 0.0;
        if (!compute_next_delay(d)) return;
        if (d < 0) continue;
        // After the start's own lateness is settled, a date the scope has passed is fired now even
        // if the delay is not negative.
        if (!retard_pending && scope_position() > date) continue;
        set_priority(cursor_.steps[cursor_.next].priority);
        retard_pending = false;
        schedule(d, child_unit(cursor_.next));
        return;
    }
}

void exec_group::cancel_action(const std::string& name, const yy::location&) {
    for (std::size_t i = 0; i < cursor_.count; ++i)
        if (cursor_.children[i]->name == name) {
            // Only the first child of that name is cancelled. If the cursor already waits for it,
            // that wait still runs its course and nothing fires at its end.
            skip(i);
            return;
        }
}
