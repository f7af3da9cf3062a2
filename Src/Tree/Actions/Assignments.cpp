#include "Tree/Actions/Assignments.h"

#include "Base/Error.h"
#include "Base/ThreadStart.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/CpuDomain.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "RunTime/ExecutionScope.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Proc.h"

#include <optional>
#include <sstream>

Assignment::Assignment(corvala_core* core, const std::string& name, Expression* v,
                       const CorvDuration* delay, AttributeList* attributes,
                       const yy::location& loc)
    : AtomicAction(core, name, delay, attributes, loc), value(v) {}

void Assignment::set_parent(Bloc* b) {
    Action::set_parent(b);
    if (value) value->set_parent(b);
}

AssignmentAction::AssignmentAction(corvala_core* core, Var* v, Expression* val,
                                   const CorvDuration* delay, AttributeList* attributes,
                                   const yy::location& loc)
    : Assignment(core, make_action_name(nullptr, attributes, v ? v->name : std::string("blank")),
                 val, delay, attributes, loc),
      var(v) {
    if (value) value->set_ambiant_action(this);
}

std::ostream& AssignmentAction::show(std::ostream& os) const {
    show_prefix(os) << "let ";
    if (var)
        os << *var;
    else
        os << "_";
    os << " := ";
    if (value) os << *value;
    os << " ";
    return show_attl(os);
}

void AssignmentAction::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (value) value->get_variables(vars);
    if (var) names.insert(&var->name);
}

void AssignmentAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (var) var->set_env(env, names, level);
    if (value) value->set_env(env, names, level);
}

void AssignmentAction::adjust_parameter(const UserFunction* f,
                                        const std::vector<std::string>& params,
                                        const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (value) value->adjust_parameter(f, params, names);
    if (var) var->adjust_parameter(f, params, names);
}

void AssignmentAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (value) value->compute_and_propage(t, s);
}

unsigned long AssignmentAction::Fire(double position, double late, duration_type unit) {
    if (guard_holds()) {
        Value v = value ? value->eval_with_current_pos(position) : Value();
        if (tracing()) {
            std::string& text = trace_text_to_fill();
            text = var ? var->name : std::string("_");
            text.append(" ").append(v->get_string());
            trace("assignment");
        }
        if (var) var->set_var(v);
    }
    return Fire_continuation(position, late, unit);
}

// ---- assignments computed in a CPU domain ----

FuturAssignment::FuturAssignment(corvala_core* core, UniqueIdentifier domain, Var* v,
                                 Expression* val, const CorvDuration* delay,
                                 AttributeList* attributes, const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, "futur_assignment_var"), delay,
                   attributes, loc),
      value(val), var(v), cpu(domain) {
    register_domain();
}

FuturAssignment::FuturAssignment(corvala_core* core, UniqueIdentifier domain, Expression* p,
                                 Expression* val, const CorvDuration* delay,
                                 AttributeList* attributes, const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, "futur_assignment_proc"), delay,
                   attributes, loc),
      value(val), cpu(domain) {
    register_domain();
    const TaggedValue* v = p ? p->is_value() : nullptr;
    if (const auto* pv = v ? v->as<ProcValue>() : nullptr) proc = pv->val.definition();
    if (!proc) ::error_location("Unknown proc in future assignment", loc);
    ARoot::release(nullptr, p);
}

// A domain the environment refuses (too many of them) has no index: storing its -1
// would name domain 65535.
void FuturAssignment::register_domain() {
    short index = FunctionDefinition::register_cpu(cpu, core);
    if (index < 0) {
        cpu_valid = false;
        cpu_index = 0;
        error_location("CPU domain refused for this future assignment");
        return;
    }
    cpu_index = static_cast<uint16_t>(index);
}

FuturAssignment::~FuturAssignment() {
    if (cpu_valid && cpu_index >= 1 && cpu_index <= 63 && current_computation) {
        CORVALA_WARNING("future assignment not completed");
        error_location("future computation aborted");
    }
    // Only a computation still running shares the slot, and then the environment is alive.
    if (slot_.use_count() > 1) {
        GlobalEnvironment* genv = env_from(core);
        ProtectEnv hold(genv);
        slot_->statement_alive = false;
        // The domain no longer names a statement that is gone; its thread frees it.
        const short index = static_cast<short>(cpu_index);
        if (genv && genv->cpu_computation(index) == this) genv->set_cpu_computation(index, nullptr);
    }
}

bool FuturAssignment::computing() const {
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
    return slot_->token != 0 && genv && slot_->epoch == genv->cpu_reset_epoch();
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
    GlobalEnvironment* genv = core ? env_from(core) : nullptr;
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
    GlobalEnvironment* genv = env_from(core);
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

std::ostream& FuturAssignment::show(std::ostream& os) const {
    show_prefix(os) << "with " << uid2string(cpu) << " do ";
    if (proc)
        os << proc->name << " <- ";
    else if (var)
        os << *var << " := ";
    else
        os << "_ := ";
    if (value) os << *value;
    os << " ";
    return show_attl(os);
}

void FuturAssignment::set_parent(Bloc* b) {
    Action::set_parent(b);
    if (value) value->set_parent(b);
}

void FuturAssignment::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (value) value->get_variables(vars);
    if (var) names.insert(&var->name);
}

void FuturAssignment::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (var) var->set_env(env, names, level);
    if (value) value->set_env(env, names, level);
}

void FuturAssignment::adjust_parameter(const UserFunction* f,
                                       const std::vector<std::string>& params,
                                       const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (value) value->adjust_parameter(f, params, names);
    if (var) var->adjust_parameter(f, params, names);
}

void FuturAssignment::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (value) value->compute_and_propage(t, s);
}

// ---- builders ----

Action* Action::make_assignment(corvala_core* core, const std::string& target,
                                const std::string& source, const yy::location& loc) {
    auto* e =
        new SimpleAssignment(loc, new Var(core, source, loc), core, new Var(core, target, loc));
    return new ExpressionAsAction(core, nullptr, nullptr, e, loc);
}

Action* make_init_assignment(const Var& v) {
    auto* e = new SimpleAssignment(v.scloc(), v.init->clone(), v.core,
                                   new Var(v.core, v.name, v.scloc()));
    return new ExpressionAsAction(v.core, nullptr, nullptr, e, v.scloc());
}
