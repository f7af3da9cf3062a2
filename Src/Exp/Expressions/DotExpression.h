// Access into a running instance: e.$x reads the local variable $x of the process or block
// whose exe value e designates; bloc::$x reads it in the first running instance of the
// named block. `MakeDotExpression` is the parser's builder for e.id and e.id(args).
#pragma once

#include "Exp/Expressions/Reference.h"

#include <list>
#include <string>
#include <utility>

class CorvTimer;
template <class T>
class SharedPtr;

class DotExpression final : public Var {
public:
    // Takes `head`.
    DotExpression(corvala_core* core, Expression* head, const std::string& name,
                  const yy::location& loc);
    DotExpression(const DotExpression& other);

    DotExpression* clone() const override;
    Value eval() const override;
    // The local variable is never bound statically: only the head is.
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals) override;
    void change_var_name(const std::string& old_name, const std::string& new_name) override;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    void set_ambiant_action(const Action* a) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const override;
    bool check_variable_environment() const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    // Only a slot of the compiled method's own object ("$THISOBJ.$x") has C++ text.
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    const _etag_t* etag() const override;
    long compare_with(const Expression* other) const override;
    ExprKind kind() const override { return ExprKind::Other; }

    const Expression* head_access() const { return head.get(); }
    const std::string& dot_access_name() const { return name; }
    // The running instance the head designates; null, after a report when the head is not
    // an exe value, or silently when the instance has ended.
    SharedPtr<CorvTimer> alive() const;
    // The date of the variable's current value in that instance, in `unit`.
    Value get_date(duration_type unit) const;

    Owned<Expression> head;
};

class DotBloc final : public Var {
public:
    DotBloc(corvala_core* core, const std::string& bloc, const std::string& name,
            const yy::location& loc);
    DotBloc(const DotBloc& other) = default;

    DotBloc* clone() const override;
    Value eval() const override;
    void set_ambiant_action(const Action*) override {}
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    const _etag_t* etag() const override;
    long compare_with(const Expression* other) const override;
    ExprKind kind() const override { return ExprKind::Other; }

    std::string bloc;
};

// e.id(args) (a method call, or an infix call when id starts with "@") or e.id (a tempo
// variable's attribute). `args` is null without an argument list; each argument pairs an
// optional label with its expression. Takes every expression; a refused form counts a
// syntax error of the score and answers an undefined value.
Expression* MakeDotExpression(corvala_core* core, Expression* lhs, const std::string& id,
                              std::list<std::pair<std::string*, Expression*>>* args,
                              const yy::location& loc);
