/*
 * Builds the tree node of a reaction and takes the tree's passes through it. The constructor makes
 * the body from the action list and collects the condition's variables; each later pass does the
 * base's part, then the body's, then the condition's. The condition may be null and is tested
 * before use; the body is used untested.
 */
#include "Tree/Actions/Reactions.h"

#include "Base/Tabulation.h"
#include "Exp/Expressions/Reference.h"
#include "Tree/AttributeLookups.h"

WhenAction::WhenAction(corvala_core* core, const std::string* given_name, const CorvDuration* delay,
                       Expression* c, AttributeList* attributes, ActionList* body_actions,
                       Expression* until, const DuringClause* during, const yy::location& loc)
    : Bloc(core, make_action_name(given_name, attributes, "when"), delay, attributes, until, during,
           loc),
      condition(c), override_(get_override(attributes)) {
    body = make_body_from_actionlist(core, name, "_when_body", true, nullptr, body_actions);
    body->set_parent(this);
    if (condition) {
        // Collected once, here: a condition changed later would not update the watched set, and a
        // null condition leaves it empty.
        condition->get_variables(watched);
        condition->set_ambiant_action(this);
    }
}

WhenAction::~WhenAction() {
    if (!is_marked_copy()) ARoot::release(this, body);
}

std::ostream& WhenAction::show(std::ostream& os) const {
    show_prefix(os) << "WHENEVER ";
    show_name(os);
    os << " ( ";
    if (condition) os << *condition;
    os << " ) ";
    show_attl(os);
    if (verbosity() > 1) {
        os << tab << "{\n";
        tab += 1;
        os << body;
        tab -= 1;
        os << tab << "}\n";
    } else {
        body->show_body(os, true);
    }
    show_suffix(os);
    return os << "\n";
}

void WhenAction::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    body->get_variables(vars, names);
    // The condition is not walked again: its variables come from the set filled by the
    // constructor.
    vars.insert(watched.begin(), watched.end());
}

void WhenAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Bloc::set_env(env, names, level);
    body->set_env(env, names, level);
    if (condition) condition->set_env(env, names, level);
}

void WhenAction::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    body->adjust_parameter(f, params, names);
    if (condition) condition->adjust_parameter(f, params, names);
}

void WhenAction::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    // The body gets a new origin, which keeps the score of o but names this reaction.
    body->compute_origin(Origin{Origin::reaction, o.score, this});
}

void WhenAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    // The body and the condition receive the inherited tracks, not the argument t; calling the
    // argument tracks, as the header does, would hide the member here.
    body->compute_and_propage(tracks, s);
    if (condition) condition->compute_and_propage(tracks, s);
}
