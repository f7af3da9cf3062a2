// The declaration statements "@local", "@global" and "@tempovar". They take their place
// in a body so that the enclosing group can build its frame from them; they do nothing
// when fired. A declaration owns the variables (and tempo records) it declares, and the
// group that holds it owns the declaration, so each variable has exactly one owner.
#pragma once

#include "Tree/Action.h"

#include <list>

class Expression;
class Var;

// A tempo variable: the variable, the two parameters written in parentheses, and an
// optional initial value.
struct tempo_var_s {
    Var* var = nullptr;
    float first = 0.0f;
    float second = 0.0f;
    Expression* init = nullptr;
};

class ActionDeclaration : public Action {
public:
    ActionDeclaration(corvala_core* core, const std::list<Var*>* vars, const yy::location& loc);
    ~ActionDeclaration() override;
    static bool classof(const Action* a) {
        return a->kind() >= ActionKind::LocalDec && a->kind() <= ActionKind::TempoDec;
    }
    const std::list<Var*>* declaration_with_init_expression() const override;
    bool is_simple_declaration() const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    // Declarations hand no environment to their variables: their group binds them.
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    unsigned long Fire(double, double, duration_type) override { return 0; }
    unsigned long Fire_late(double, double, duration_type) override { return 0; }

    std::list<Var*> vars;

protected:
    std::ostream& show_vars(std::ostream& os, const char* keyword) const;
};

class LocalDec : public ActionDeclaration {
public:
    LocalDec(corvala_core* core, const std::list<Var*>* vars, const yy::location& loc)
        : ActionDeclaration(core, vars, loc) {}
    CORVALA_ACTION_KIND(LocalDec)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    int declare_type() const override { return 1; }
    const std::list<Var*>* get_local_var() const override { return &vars; }

    // Set on a declaration the system adds itself (a loop's index variables): written out,
    // it would collide on reload with the one the loop adds again.
    bool unlisted = false;
};

class GlobalDec : public ActionDeclaration {
public:
    // Global variables exist as soon as their declaration is read.
    GlobalDec(corvala_core* core, const std::list<Var*>* vars, const yy::location& loc);
    CORVALA_ACTION_KIND(GlobalDec)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    int declare_type() const override { return 2; }
    const std::list<Var*>* get_global_var() const override { return &vars; }
};

class TempoDec : public ActionDeclaration {
public:
    TempoDec(corvala_core* core, const std::list<tempo_var_s*>* tempo_vars,
             const yy::location& loc);
    ~TempoDec() override;
    CORVALA_ACTION_KIND(TempoDec)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    int declare_type() const override { return 3; }
    const std::list<tempo_var_s*>* get_tempo_var_declar() const override { return &tempo_vars; }
    void get_variables(VarSet& vars, NameSet& names) const override;

    std::list<tempo_var_s*> tempo_vars;
};
