/*
 * Builds and fires the two branching actions, "if" and "switch". Both create their bodies once, at
 * construction, make themselves the parent of each, and then forward the tree passes (variables,
 * environment, parameters, origin, tracks) to those bodies. Firing evaluates the choosing
 * expressions, fires at most one body and then the continuation, with the same position, lateness
 * and unit for both. Bodies are raw pointers that the destructors hand to release_branch, while
 * the expressions sit in Owned holders.
 */
#include "Tree/Actions/Conditionals.h"

#include "Base/Tabulation.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/Values.h"

#include <cstdio>

// Null is accepted, so a destructor can pass an else branch that was never written. When branch
// and owner point to the same attribute list, the branch's pointer is cleared before the release;
// otherwise the list would go with the branch and the owner would be left with a dangling pointer
// to it.
void release_branch(const Action* owner, Action* branch) {
    if (!branch) return;
    // A single-action branch keeps its own list; only a branch group shares the owner's.
    if (branch->attributes == owner->attributes) branch->attributes = nullptr;
    ARoot::release(owner, branch);
}

// else_branch stays null when there is no else list, and the other methods test for that.
// then_branch is dereferenced without a test everywhere, so make_body_from_actionlist must answer
// an action for the then list whatever its content.
ConditionalAction::ConditionalAction(corvala_core* core, const CorvDuration* delay,
                                     AttributeList* attributes, Expression* c,
                                     ActionList* then_list, ActionList* else_list,
                                     const yy::location& loc)
    : Bloc(core, make_action_name(nullptr, attributes, "if"), delay, attributes, nullptr, nullptr,
           loc),
      condition(c) {
    then_branch =
        make_body_from_actionlist(core, name, "_if_true_body", false, attributes, then_list);
    then_branch->set_parent(this);
    if (else_list) {
        else_branch =
            make_body_from_actionlist(core, name, "_ifalse_body", false, attributes, else_list);
        else_branch->set_parent(this);
    }
    if (condition) condition->set_ambiant_action(this);
}

ConditionalAction::~ConditionalAction() {
    if (is_marked_copy()) return;
    release_branch(this, then_branch);
    release_branch(this, else_branch);
}

std::ostream& ConditionalAction::show(std::ostream& os) const {
    show_prefix(os) << "if (";
    if (condition) os << *condition;
    os << ")";
    show_attl(os);
    then_branch->show_body(os, true);
    if (else_branch) {
        os << "\n" << tab << "else\n";
        else_branch->show_body(os, true);
    }
    return os << "\n";
}

void ConditionalAction::get_variables(VarSet& vars, NameSet& names) const {
    if (condition) condition->get_variables(vars);
    then_branch->get_variables(vars, names);
    if (else_branch) else_branch->get_variables(vars, names);
}

void ConditionalAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (condition) condition->set_env(env, names, level);
    then_branch->set_env(env, names, level);
    if (else_branch) else_branch->set_env(env, names, level);
}

void ConditionalAction::adjust_parameter(const UserFunction* f,
                                         const std::vector<std::string>& params,
                                         const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    if (condition) condition->adjust_parameter(f, params, names);
    then_branch->adjust_parameter(f, params, names);
    if (else_branch) else_branch->adjust_parameter(f, params, names);
}

void ConditionalAction::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    // The branches get an origin that names this action, not the one held in o, so a nested "if"
    // is traced through the "if" that encloses it. The score is passed on unchanged.
    then_branch->compute_origin(Origin{Origin::action, o.score, this});
    if (else_branch) else_branch->compute_origin(Origin{Origin::action, o.score, this});
}

void ConditionalAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    // The branches receive this action's own `tracks`, not the incoming `t`, and only after the
    // base class has done its part; keep that order.
    then_branch->compute_and_propage(tracks, s);
    if (else_branch) else_branch->compute_and_propage(tracks, s);
    if (condition) condition->compute_and_propage(t, s);
}

// ---- switch ----

SwitchAction::SwitchAction(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                           Expression* s, SwitchCases* given, const yy::location& loc)
    : Bloc(core, make_action_name(nullptr, attributes, "switch"), delay, attributes, nullptr,
           nullptr, loc),
      selector(s) {
    if (given) {
        cases.reserve(given->size());
        int i = 0;
        for (auto& [e, actions] : *given) {
            // Written whole: a fixed buffer cut long names, and two switches sharing
            // their first 240 characters then named their cases alike.
            const std::string body_name = name + "_cases_" + std::to_string(i++);
            // A case written without actions gets an empty list, so there is a list to build its
            // body from; the code below calls methods on each body untested. Numbers start at 0 in
            // written order: the third case of a switch named s is s_cases_2.
            Action* body =
                make_action_from_actionlist(core, body_name, nullptr, attributes,
                                            actions ? actions : new ActionList, noloc, true);
            // From here the case expression belongs to the switch, while the body stays a raw
            // pointer that the destructor has to release by hand.
            cases.emplace_back(Owned<Expression>(e), body);
        }
    }
    if (selector) selector->set_ambiant_action(this);
    for (auto& [e, body] : cases) {
        if (e) e->set_ambiant_action(this);
        body->set_parent(this);
    }
}

// A marked copy shares its expressions with its model, so they are let go from their Owned holders
// before the members are destroyed; otherwise they would be freed twice. The bodies, being raw
// pointers, need nothing in that case. In the model, the expressions free themselves and only the
// bodies need a release.
SwitchAction::~SwitchAction() {
    if (is_marked_copy()) {
        for (auto& c : cases)
            (void)c.first.release();
        (void)selector.release();
        return;
    }
    for (auto& c : cases)
        release_branch(this, c.second);
}

std::ostream& SwitchAction::show(std::ostream& os) const {
    show_prefix(os) << "switch";
    if (selector) os << " (" << *selector << ") ";
    show_attl(os);
    os << tab << "{\n";
    // `tab` is shared indentation state, not local to this call, so each increase needs its
    // matching decrease before the method returns, or whatever is printed next is shifted.
    tab += 1;
    for (const auto& [e, body] : cases) {
        os << tab << "case (";
        if (e) os << *e;
        os << ") : \n";
        tab += 1;
        body->show_body(os, true);
        tab -= 1;
        os << "\n";
    }
    tab -= 1;
    return os << tab << "}\n";
}

void SwitchAction::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (selector) selector->get_variables(vars);
    for (const auto& [e, body] : cases) {
        if (e) e->get_variables(vars);
        body->get_variables(vars, names);
    }
}

void SwitchAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (selector) selector->set_env(env, names, level);
    for (auto& [e, body] : cases) {
        if (e) e->set_env(env, names, level);
        body->set_env(env, names, level);
    }
}

void SwitchAction::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                    const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    if (selector) selector->adjust_parameter(f, params, names);
    for (const auto& [e, body] : cases) {
        if (e) e->adjust_parameter(f, params, names);
        body->adjust_parameter(f, params, names);
    }
}

void SwitchAction::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    for (auto& c : cases)
        c.second->compute_origin(Origin{Origin::action, o.score, this});
}

void SwitchAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    for (auto& [e, body] : cases) {
        if (e) e->compute_and_propage(tracks, s);
        body->compute_and_propage(tracks, s);
    }
    if (selector) selector->compute_and_propage(tracks, s);
}

// ---- firing ----

unsigned long ConditionalAction::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return 0;
    trace("conditional");
    // A missing condition counts as false and selects the else branch. The condition is evaluated
    // once per firing, after the guard.
    const bool holds = condition && condition->eval()->get_bool();
    Action* branch = holds ? then_branch : else_branch;
    // With a false condition and no else there is nothing to fire and r is 0, but the continuation
    // below still runs.
    const unsigned long r = branch ? branch->Fire(position, late, unit) : 0;
    const unsigned long c = Fire_continuation(position, late, unit);
    // The branch's number wins and the continuation's is the fallback: 12 and 7 answer 12, while 0
    // and 7 answer 7. The continuation has fired in both cases.
    return r ? r : c;
}

// A function, partial application, map, nim or tab in a case acts as a predicate: it is applied to
// the selected value and its result, read as a boolean, decides. Anything else is compared, and a
// comparison result of 0 means equal. The tags choose the comparison, since the same-kind one may
// only be given two values with equal tags.
bool SwitchAction::case_matches(const Value& v, const Value& selected) {
    if (v->is<FctValue>() || v->is<PafValue>() || v->is<MapValue>() || v->is<NimValue>() ||
        v->is<TabValue>()) {
        local_pack<1> pack(1);
        (*pack)[0] = selected;
        return v->apply(*pack)->get_bool();
    }
    if (v->auto_tag() == selected->auto_tag())
        return v->_compare_value_of_same_kind(&selected.forget()) == 0;
    return v->_compare_value_of_different_kind(selected.forget()) == 0;
}

unsigned long SwitchAction::Fire(double position, double late, duration_type unit) {
    if (!guard_holds()) return Fire_continuation(position, late, unit);
    trace("switch");
    Action* chosen = nullptr;
    if (!selector) {
        // Without a selector the cases are guards of their own, tried in written order. The loop
        // stops at the first true one, so later case expressions are not evaluated and their side
        // effects do not happen. A case with a null expression can't be chosen.
        for (auto& [e, body] : cases)
            if (e && e->eval()->get_bool()) {
                chosen = body;
                break;
            }
    } else {
        // Evaluated once and kept, so that all cases are compared with the same value even if
        // evaluating the selector again would give another. Case expressions are evaluated one by
        // one until one matches; with cases 1, 2, 2 and a selected value of 2, the second body
        // fires and the third expression is left alone.
        const Value selected = selector->eval();
        for (auto& [e, body] : cases)
            if (e && case_matches(e->eval(), selected)) {
                chosen = body;
                break;
            }
    }
    // Without a matching case the score still goes on after the switch, as after an "if"
    // whose condition is false.
    if (!chosen) return Fire_continuation(position, late, unit);
    const unsigned long r = chosen->Fire(position, late, unit);
    const unsigned long c = Fire_continuation(position, late, unit);
    // Same rule as for "if": the number of the chosen body, or the continuation's when the body
    // answers 0.
    return r ? r : c;
}
