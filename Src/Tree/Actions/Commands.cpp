/*
 * Builds, prints and prepares the statements that act on the running program: aborts, core
 * commands, and process or method calls. Each constructor takes ownership of its expressions, and
 * those for aborts and calls also tell them which action they belong to. The later walks over the
 * tree first run the `Action` part, then visit each expression present, so an absent operand is
 * tolerated throughout. A method call additionally keeps a second, cloned set of expressions,
 * which has to be bound along with the originals.
 */
#include "Tree/Actions/Commands.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/MethodCall.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Proc.h"

#include <cstring>

namespace {

// Accepts a null expression, so the `set_env` methods below can pass optional operands without
// testing them.
void bind(Expression* e, Environment* env, const std::list<std::string>& names, int level) {
    if (e) e->set_env(env, names, level);
}

} // namespace

// ---- aborts ----

KillAction::KillAction(Expression* t, corvala_core* core, const std::string& base,
                       const CorvDuration* delay, AttributeList* attributes,
                       const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, base), delay, attributes, loc),
      target(t) {
    // The two attributes exclude each other, and "@norec" wins if both are given: `rec_mode`
    // becomes 0 and the second test is not reached. With neither, it keeps its initial 1.
    if (get_noRec(attributes))
        rec_mode = 0;
    else if (get_recIfAlive(attributes))
        rec_mode = 2;
    if (target) target->set_ambiant_action(this);
}

Action* Action::make_kill(corvala_core* core, const std::string& name, const yy::location& loc) {
    // `name` serves twice: as a string constant it is the target to abort, and as plain text it is
    // the base of the action's own name. The abort has no delay and no attributes.
    return new KillAction(pstring_value(name), core, name, nullptr, nullptr, loc);
}

std::ostream& KillAction::show(std::ostream& os) const {
    show_prefix(os) << "abort ";
    if (target) os << *target;
    return show_attl(os);
}

void KillAction::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (target) target->get_variables(vars);
}

void KillAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(target.get(), env, names, level);
}

void KillAction::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (target) target->adjust_parameter(f, params, names);
}

void KillAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (target) target->compute_and_propage(t, s);
}

// The owner `of` comes before the target, the reverse of the printed order: passing `y` then `x`
// gives "abort x of y". Both are `Expression*`, so a swapped call compiles silently.
KillActionOf::KillActionOf(Expression* of, Expression* t, corvala_core* core,
                           const std::string& base, const CorvDuration* delay,
                           AttributeList* attributes, const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, base), delay, attributes, loc),
      target(t), of_expr(of) {
    if (target) target->set_ambiant_action(this);
    if (of_expr) of_expr->set_ambiant_action(this);
}

std::ostream& KillActionOf::show(std::ostream& os) const {
    show_prefix(os) << "abort ";
    if (target) os << *target;
    os << " of ";
    if (of_expr) os << *of_expr;
    return show_attl(os);
}

void KillActionOf::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (target) target->get_variables(vars);
    if (of_expr) of_expr->get_variables(vars);
}

void KillActionOf::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(target.get(), env, names, level);
    bind(of_expr.get(), env, names, level);
}

void KillActionOf::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                    const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (target) target->adjust_parameter(f, params, names);
    if (of_expr) of_expr->adjust_parameter(f, params, names);
}

void KillActionOf::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (target) target->compute_and_propage(t, s);
    if (of_expr) of_expr->compute_and_propage(t, s);
}

std::ostream& Internal_comm::show(std::ostream& os) const {
    // The prefix is printed here, so `command` has to hold the bare name; storing it with its
    // prefix would print it twice.
    show_prefix(os) << "corvala::" << command << " ";
    bool first = true;
    for (const Expression* e : cmd_args) {
        if (!first) os << " ";
        first = false;
        if (e) os << *e;
    }
    return show_attl(os);
}

void Internal_comm::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    // The set receives the address of `command`, not a copy, so the entry is valid only while this
    // action exists.
    names.insert(&command);
    for (const Expression* e : cmd_args)
        if (e) e->get_variables(vars);
}

void Internal_comm::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    for (Expression* e : cmd_args)
        bind(e, env, names, level);
}

void Internal_comm::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                     const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    for (Expression* e : cmd_args)
        if (e) e->adjust_parameter(f, params, names);
}

void Internal_comm::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    for (const Expression* e : cmd_args)
        if (e) e->compute_and_propage(t, s);
}

// ---- process and method calls ----

void ProcCall::take_arguments(CallArguments* args) {
    // A null list means a call without arguments. Otherwise this consumes the list, the name
    // strings and the expressions, so the caller must not touch them afterwards. Order is kept,
    // and a null name becomes the none identifier that marks a positional argument: `f(1, b = 2)`
    // yields (none, 1) then (b, 2).
    if (!args) return;
    for (auto& [param, e] : *args) {
        call_args.emplace_back(param ? unique_id(*param) : UniqueIdentifier(),
                               Owned<Expression>(e));
        if (e) e->set_ambiant_action(this);
        delete param;
    }
    delete args;
}

ProcCall::ProcCall(corvala_core* core, const CorvDuration* delay, Expression* process,
                   CallArguments* args, AttributeList* attributes, const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, "proc"), delay, attributes, loc),
      callee(process) {
    if (callee) callee->set_ambiant_action(this);
    take_arguments(args);
}

ProcCall::ProcCall(corvala_core* core, const CorvDuration* delay, Expression* object,
                   const std::string& m, CallArguments* args, AttributeList* attributes,
                   const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, "method_call"), delay, attributes,
                   loc),
      callee(object), method(m) {
    if (callee) callee->set_ambiant_action(this);
    take_arguments(args);
    // The object becomes the first positional argument, followed by the unnamed ones; named ones
    // go apart. For `obj.m(1, b = 2)` the positional list is `obj`, 1 and the labeled list is (b,
    // 2). `call_args` must be filled by now. Cloning lets `callee` and `call_args` keep their own
    // expressions for printing and the tree walks.
    std::vector<Expression*> positional;
    MethodCall::labeled_list_t labeled;
    positional.push_back(callee ? callee->clone() : new UndefValue());
    for (const auto& [param, e] : call_args) {
        // An absent argument is replaced by an undefined value instead of being skipped, which
        // would shift the positional arguments after it.
        Expression* copy = e ? e->clone() : new UndefValue();
        if (param.is_none())
            positional.push_back(copy);
        else
            labeled.emplace_back(uid2string(param), copy);
    }
    method_call.reset(new MethodCall(core, method, std::move(positional), labeled, loc));
}

// Gives a name only when the callee is already a constant process value. The method form, and a
// callee still to be evaluated, return null, so callers must test the result.
const char* ProcCall::proc_name() const {
    if (!method.empty()) return nullptr;
    const TaggedValue* v = callee ? callee->is_value() : nullptr;
    const auto* p = v ? v->as<ProcValue>() : nullptr;
    return p ? uid2string(p->val.uid).c_str() : nullptr;
}

const char* ProcCall::method_called() const {
    return method.empty() ? nullptr : method.c_str();
}

std::ostream& ProcCall::show(std::ostream& os) const {
    show_prefix(os);
    if (!method.empty()) {
        if (callee) os << *callee;
        os << "." << method;
    } else {
        const TaggedValue* v = callee ? callee->is_value() : nullptr;
        // The "::" marks a callee that is not a constant process, such as a variable holding one;
        // a constant process is printed without it.
        if (!v || !v->is<ProcValue>()) os << ":: ";
        if (callee) os << *callee;
    }
    os << "(";
    bool first = true;
    for (const auto& [param, e] : call_args) {
        // The separator depends on position, not on the expression, so an absent argument still
        // shows as an empty place: a null followed by 2 prints "(, 2)".
        if (!first) os << ", ";
        first = false;
        if (!param.is_none()) os << uid2string(param) << " = ";
        if (e) os << *e;
    }
    os << ")";
    return show_attl(os);
}

void ProcCall::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (callee) callee->get_variables(vars);
    for (const auto& [param, e] : call_args)
        if (e) e->get_variables(vars);
}

void ProcCall::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(callee.get(), env, names, level);
    for (auto& [param, e] : call_args)
        bind(e.get(), env, names, level);
    // The method call holds clones, which binding the originals does not reach; without this line
    // they would stay unbound. In the process form it is null and `bind` does nothing.
    bind(method_call.get(), env, names, level);
}

void ProcCall::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (callee) callee->adjust_parameter(f, params, names);
    for (const auto& [param, e] : call_args)
        if (e) e->adjust_parameter(f, params, names);
    // The clones need the same adjustment as the originals, for they are separate expressions.
    if (method_call) method_call->adjust_parameter(f, params, names);
}

void ProcCall::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (callee) callee->compute_and_propage(t, s);
    for (const auto& [param, e] : call_args)
        if (e) e->compute_and_propage(t, s);
}
