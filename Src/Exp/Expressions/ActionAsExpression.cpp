/*
 * Lets an action of the score stand where a value is expected. Evaluation goes through fire_at,
 * which launches the action at a position in beats and wraps what Fire returns in an ExeValue. The
 * passes over the tree (parameters, variables, environment, tracks) are handed on to the action,
 * while set_ambiant_action ties it to the block around it. A null action is accepted throughout
 * and makes these calls do nothing.
 */
#include "Exp/Expressions/ActionAsExpression.h"

#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"

ActionAsExpression::ActionAsExpression(Action* action, const yy::location& loc)
    : NonConstantExpression(loc), action_(share_part(action)) {}

// The clone points to the same action, so a later set_env or set_ambiant_action on either one acts
// on both.
ActionAsExpression* ActionAsExpression::clone() const {
    return new ActionAsExpression(*this);
}

Value ActionAsExpression::fire_at(double position) const {
    if (!action_) return Value();
    corvala_core* core = action_->core;
    // Locals die in reverse order: the context is restored while the lock object still exists.
    // Keep these two declarations in this order, and before the launch.
    ProtectEnv lock(env_from(core));
    ContextRestorer context(core);
    return ExeValue(action_->Fire(position, 0.0, RELATIVE));
}

Value ActionAsExpression::eval() const {
    corvala_core* core = action_ ? action_->core : nullptr;
    // Without an action, a core or a global frame the position falls back to 0.
    Environment* globals = core ? core_global_frame(core) : nullptr;
    return fire_at(globals ? globals->get_global_rnow() : 0.0);
}

Value ActionAsExpression::eval_with_current_pos(double position) const {
    return fire_at(position);
}

void ActionAsExpression::adjust_parameter(const UserFunction* f,
                                          const std::vector<std::string>& params,
                                          const std::vector<std::string>& names) {
    if (action_) action_->adjust_parameter(f, params, names);
}

void ActionAsExpression::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (action_) action_->get_variables(vars);
}

void ActionAsExpression::set_env(Environment* env, const std::list<std::string>& locals,
                                 int level) {
    if (action_) action_->set_env(env, locals, level);
}

void ActionAsExpression::set_ambiant_action(const Action* a) {
    if (!action_ || !a) return;
    // The parent must be a block: a itself when it is one, otherwise the block that holds a.
    Bloc* block = a->is_bloc() ? static_cast<Bloc*>(const_cast<Action*>(a)) : a->parent;
    action_->set_parent(block);
    action_->compute_origin(Origin{Origin::action, a->score, a});
}

void ActionAsExpression::set_parent(Bloc* b) {
    set_ambiant_action(b);
}

void ActionAsExpression::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    if (action_) action_->compute_and_propage(tracks, score);
}

std::ostream& ActionAsExpression::show(std::ostream& os, int) const {
    if (!action_) return os << "EXPR {}";
    // The braces are dropped only for an embedded action at verbosity 0 or 1. The null test above
    // must stay first, since this line reads the action's core.
    if (embedded_ && verbose(action_->core) <= 1) return os << *action_;
    os << "EXPR {\n";
    tab += 1;
    os << *action_;
    tab -= 1;
    return os << "\n" << tab << "}\n";
}

// Equal only to itself: even a clone sharing the same action differs. The order follows addresses,
// so it can change from run to run.
long ActionAsExpression::compare_with(const Expression* other) const {
    if (this == other) return 0;
    return reinterpret_cast<intptr_t>(this) < reinterpret_cast<intptr_t>(other) ? -1 : 1;
}
