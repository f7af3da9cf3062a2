// The firing of the atomic actions that reach into the run time: a sequence watches the
// instance it runs for, a future assignment starts a thread that works for the object. The
// firing sits with the run time, so that the action files of the model need not see it.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Base/ThreadStart.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/CpuDomain.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Proc.h"

#include <memory>
#include <optional>
#include <sstream>

// The run time's inline forms of the context switches and the core's questions: a loop
// whose body is a sequence asks them at every iteration.
namespace {

// `saved` names the instance the sequence runs for, which something holds until the
// sequence returns.
unsigned long fire_sequence(AtomicSequence& sequence, const exe_context_t& saved, double position,
                            double late, duration_type unit) {
    corvala_core* const core = sequence.core;
    for (Action* a : sequence.children) {
        if (!a) continue;
        (void)a->Fire(position, late, unit);
        if (core && core->killall_activated()) {
            core->set_static_context();
            return 0;
        }
        const CorvTimer* runner = saved.exe;
        const bool runner_killed = runner && (runner->zombie || runner->kill_childs_is_runing);
        if (runner_killed || (core && core->is_stopped())) {
            if (core) core->set_static_context();
            break;
        }
        corvala_execution_context::restore_context(saved);
    }
    if (sequence.ended_by_continuation) {
        CORVALA_ERROR("Internal Error: atomic sequence with a continuation (please report)");
        CORVALA_INTERNAL_ERROR();
    }
    return sequence.fby_continuation ? sequence.fby_continuation->Fire(position, late, unit) : 0;
}

} // namespace

unsigned long AtomicSequence::Fire(double position, double late, duration_type unit) {
    // Held: a member may end the instance and drop its last other owner.
    const exe_context_t saved = corvala_execution_context::get_context();
    return fire_sequence(*this, saved, position, late, unit);
}

// A hold is two atomic updates, which the loop's iteration would pay for nothing.
unsigned long AtomicSequence::fire_in_held_step(double position, double late, duration_type unit) {
    const ExecutionState& s = ExecutionState::current();
    const exe_context_t saved{s.envs, s.exe, s.core, {}};
    return fire_sequence(*this, saved, position, late, unit);
}

unsigned long FuturAssignment::Fire(double position, double late, duration_type unit) {
    if (guard_holds()) {
        launch_cpu(position);
        if (tracing()) {
            std::string& text = trace_text_to_fill();
            text = var ? var->name : std::string("_");
            text.append(" := future ");
            if (value) text.append(value->ARoot::show());
            trace("future assignment start");
        }
    }
    return Fire_continuation(position, late, unit);
}

bool FuturAssignment::launch_cpu(double date) {
    GlobalEnvironment* genv = core ? full_env_from(core) : nullptr;
    if (!genv) return false;
    const std::string domain = cpu.is_none() ? std::string("default") : uid2string(cpu);
    if (!cpu_valid) {
        CORVALA_ERROR("internal error: cpu domain %s not found", domain.c_str());
        return false;
    }
    const short index = static_cast<short>(cpu_index);
    // One computation per domain, whichever statement started it.
    if (const Action* running = genv->cpu_computation(index)) {
        CORVALA_ERROR("Cannot launch cpu %s: a computation is running", domain.c_str());
        running->error_location("current computation");
        return false;
    }
    if (computing()) {
        CORVALA_ERROR("Cannot launch cpu %s: a computation is running", domain.c_str());
        error_location("current computation");
        return false;
    }
    if (core_killall_activated(core)) return false;
    // The thread evaluates its own copy: the statement may be freed before it is done.
    std::shared_ptr<Expression> expr(value ? value->clone() : nullptr, [genv](Expression* e) {
        ProtectEnv hold(genv);
        ARoot::release(nullptr, e);
    });
    const unsigned long token = ++next_token_;
    slot_->token = token;
    slot_->epoch = genv->cpu_reset_epoch();
    current_computation = this;
    genv->set_cpu_computation(index, this);
    ExecutionScope::Inherited from = ExecutionScope::inherit();
    if (from.core != core) from = {core, nullptr, {}};
    std::shared_ptr<Slot> slot = slot_;
    genv->cpu_thread_started();
    // A host in simulated time waits for the value before its clock passes this date.
    hold_host_time();
    const bool started = start_detached_thread(
        "future assignment", cpu_domain_stack_size,
        [this, genv, index, token, date, slot, expr, from = std::move(from)]() mutable {
            {
                // Left under the lock: leaving drops the hold on the starter's instance.
                std::optional<ExecutionScope> scope(std::in_place, from);
                Value v;
                const bool completed = run_cpu_domain_computation(genv, index, [&] {
                    if (expr) v = expr->eval_with_current_pos(date);
                });
                ProtectEnv hold(genv);
                bool deliverable = completed;
                if (genv->core() && core_killall_activated(genv->core())) {
                    genv->force_cpu_reset();
                    deliverable = false;
                }
                // Only the computation the statement still waits for may end it: one that a
                // reset forgot must not clear, or answer for, a newer one.
                if (slot->statement_alive && slot->token == token &&
                    slot->epoch == genv->cpu_reset_epoch()) {
                    slot->token = 0;
                    current_computation = nullptr;
                    if (genv->cpu_computation(index) == this)
                        genv->set_cpu_computation(index, nullptr);
                    if (deliverable) deliver(std::move(v), date);
                }
                v = Value();
                expr.reset();
                scope.reset();
                from = {};
            }
            release_host_time();
            genv->cpu_thread_ended();
        });
    if (!started) {
        release_host_time();
        genv->cpu_thread_ended();
        slot_->token = 0;
        current_computation = nullptr;
        genv->set_cpu_computation(index, nullptr);
        return false;
    }
    return true;
}

// Runs as an instant of its own, at top level, since the firing that launched it is over.
void FuturAssignment::deliver(Value v, double) {
    GlobalEnvironment* genv = full_env_from(core);
    core_set_static_context(core);
    genv->start_logical_instant(nullptr, -1.0);
    const double position = genv->musician_scope ? genv->musician_scope->real_beat_position() : 0.0;
    if (var) {
        var->set_var(v);
    } else if (proc) {
        if (proc->nb_params == 1) {
            bool& in_error = ExecutionState::current().application_in_error;
            in_error = false;
            pack_storage<1> cells(1);
            _param_t pack(1, cells.cells());
            pack[0] = v;
            proc->execute(pack, position, 0.0, ABSOLUTE, EXE_RUN_NORMAL, nullptr, nullptr);
            if (in_error) {
                in_error = false;
                error_location("bad proc call");
            }
        } else {
            std::ostringstream shown;
            show(shown);
            CORVALA_ERROR("Bad proc application in future assignment: expect 1 parameters, proc "
                          "takes %d: %s",
                          proc->nb_params, shown.str().c_str());
            error_location("bad proc call");
        }
    }
    genv->end_logical_instant();
}
