/*
 * Implements the declaration actions for local, global and tempo variables. The base class keeps
 * the declared variables in `vars` and releases them at the end; the derived classes add their
 * keyword when shown. GlobalDec also defines its variables in the core's global frame, while
 * TempoDec leaves `vars` empty and works from its own list.
 */
#include "Tree/Actions/Declarations.h"

#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/ScoreConstant.h"

// Copies the pointers, not the list: the list stays the caller's, but the variables now belong to
// this action.
ActionDeclaration::ActionDeclaration(corvala_core* core, const std::list<Var*>* vs,
                                     const yy::location& loc)
    : Action(core, ActionName::generated("declaration"), nullptr, nullptr, loc) {
    if (vs) vars = *vs;
}

ActionDeclaration::~ActionDeclaration() {
    for (Var* v : vars)
        ARoot::release(this, v);
}

// One initialised variable is enough to get the whole list, uninitialised ones included. The
// pointer refers to a member, so it is valid only as long as this action lives.
const std::list<Var*>* ActionDeclaration::declaration_with_init_expression() const {
    for (const Var* v : vars)
        if (v && v->init) return &vars;
    return nullptr;
}

// True when each initial value is a plain value and not a score constant. Variables without one
// don't count against it, so an empty declaration is simple.
bool ActionDeclaration::is_simple_declaration() const {
    for (const Var* v : vars) {
        if (!v || !v->init) continue;
        if (!v->init->is_value() || isa<ScoreConstant>(v->init.get())) return false;
    }
    return true;
}

void ActionDeclaration::get_variables(VarSet& vs, NameSet& names) const {
    for (const Var* v : vars)
        if (v) vs.insert(v);
    Action::get_variables(vs, names);
}

std::ostream& ActionDeclaration::show_vars(std::ostream& os, const char* keyword) const {
    show_prefix(os) << keyword;
    bool first = true;
    for (const Var* v : vars) {
        if (!first) os << ", ";
        first = false;
        if (v) v->print_declaration(os);
    }
    return os << "\n";
}

std::ostream& LocalDec::show(std::ostream& os) const {
    if (vars.empty() || unlisted) return os;
    return show_vars(os, "@local ");
}

GlobalDec::GlobalDec(corvala_core* core, const std::list<Var*>* vs, const yy::location& loc)
    : ActionDeclaration(core, vs, loc) {
    // Definition happens at construction, without waiting for the action to fire. Without a core,
    // the frame passed on is null.
    Environment* global = core ? core_global_frame(core) : nullptr;
    for (Var* v : vars)
        if (v) v->define_variable(global, false);
}

std::ostream& GlobalDec::show(std::ostream& os) const {
    return show_vars(os, "@global ");
}

TempoDec::TempoDec(corvala_core* core, const std::list<tempo_var_s*>* tvs, const yy::location& loc)
    : ActionDeclaration(core, nullptr, loc) {
    if (tvs) tempo_vars = *tvs;
}

TempoDec::~TempoDec() {
    // Each record is allocated separately, so its variable and initial value are released before
    // the record itself is deleted.
    for (tempo_var_s* t : tempo_vars) {
        if (!t) continue;
        ARoot::release(this, t->var);
        ARoot::release(this, t->init);
        delete t;
    }
}

void TempoDec::get_variables(VarSet& vs, NameSet& names) const {
    for (const tempo_var_s* t : tempo_vars)
        if (t && t->var) vs.insert(t->var);
    Action::get_variables(vs, names);
}

// Each variable with its two parameters in parentheses and its initial value, as the
// declaration is written: under its own keyword, since "@tempo" is the attribute's.
std::ostream& TempoDec::show(std::ostream& os) const {
    show_prefix(os) << "@tempovar ";
    bool first = true;
    for (const tempo_var_s* t : tempo_vars) {
        // Skipped before the separator is written, so a null entry leaves no stray comma. A
        // variable t with parameters 60 and 0 and initial value 1 prints as t(60, 0) := 1.
        if (!t) continue;
        if (!first) os << ", ";
        first = false;
        if (t->var) os << t->var->name;
        os << "(" << t->first << ", " << t->second << ")";
        if (t->init) os << " := " << *t->init;
    }
    return os << "\n";
}
