/*
 * Implements the statements that store a computed value, plus two builders that wrap an ordinary
 * assignment expression as an action. A timed assignment evaluates and stores within its own
 * firing, then hands control to its continuation. A future assignment registers a CPU domain when
 * built and shares a slot with the thread computing its value, so that either side can go away
 * first. Both forward the tree walks (parent, environment, parameters, tracks) to the expressions
 * they own and accept absent ones.
 */
#include "Tree/Actions/Assignments.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/CpuDomain.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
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

// The base class is constructed before `var`, so the action's base name comes from the parameter
// `v`; with no variable it falls back to "blank".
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

// Variables read by the value go to `vars`, while the assigned name goes to `names` as the address
// of `var->name`, so that entry is valid only as long as this action keeps its variable.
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
        // A false guard skips both evaluation and store, but the continuation below still fires.
        // Without a value expression the variable receives a default `Value`; without a variable
        // the expression is still evaluated and its result dropped.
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
    // The target process is settled here, once: `p` must already be a constant process value,
    // since nothing is evaluated. Anything else leaves `proc` null and is reported.
    const TaggedValue* v = p ? p->is_value() : nullptr;
    if (const auto* pv = v ? v->as<ProcValue>() : nullptr) proc = pv->val.definition();
    if (!proc) ::error_location("Unknown proc in future assignment", loc);
    // Comes last because `v` and `pv` are reached through `p`; after this only the definition kept
    // in `proc` may be used.
    ARoot::release(nullptr, p);
}

// A domain the environment refuses (too many of them) has no index: storing its -1
// would name domain 65535.
void FuturAssignment::register_domain() {
    short index = FunctionDefinition::register_cpu(cpu, core);
    if (index < 0) {
        cpu_valid = false;
        // Zero lies outside the 1 to 63 range the destructor tests, so a refused domain never
        // triggers its warning.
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
        ScoreEnvironment* genv = env_from(core);
        ProtectEnv hold(genv);
        // Written while the environment is held, because the computing thread reads the same slot.
        // That thread has its own share of the pointer, so the slot outlives this statement.
        slot_->statement_alive = false;
        // The domain no longer names a statement that is gone; its thread frees it.
        const short index = static_cast<short>(cpu_index);
        // The entry is cleared only if it still names this statement; one that names another
        // statement of the same domain must survive.
        if (genv && genv->cpu_computation(index) == this) genv->set_cpu_computation(index, nullptr);
    }
}

bool FuturAssignment::computing() const {
    ScoreEnvironment* genv = core ? env_from(core) : nullptr;
    // A non-zero token is not enough, since a reset does not have to clear it. Launched at epoch
    // 3, a computation counts as running while the environment is at 3; once a reset moves it to 4
    // this returns false, whatever the token says.
    return slot_->token != 0 && genv && slot_->epoch == genv->cpu_reset_epoch();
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
    // `SimpleAssignment` takes the value before the variable: target `a` with source `b` builds `a
    // := b`. Both are `Var` objects here, so swapping them would reverse the assignment without a
    // type error.
    auto* e =
        new SimpleAssignment(loc, new Var(core, source, loc), core, new Var(core, target, loc));
    return new ExpressionAsAction(core, nullptr, nullptr, e, loc);
}

// Call only for a variable that has an initialiser, as `v.init` is dereferenced directly. The
// clone and the new `Var` of the same name leave the declaration's own expression where it is.
Action* make_init_assignment(const Var& v) {
    auto* e = new SimpleAssignment(v.scloc(), v.init->clone(), v.core,
                                   new Var(v.core, v.name, v.scloc()));
    return new ExpressionAsAction(v.core, nullptr, nullptr, e, v.scloc());
}
