// The expression nodes that name a variable: `Reference`, the variable reference `Var`
// (possibly read in its history, [e#]:$x, or at a past date, [d]:$x), the parameter of a
// score function, $MYSELF, and the @is_undef tests of a variable or a parameter.
//
// A reference is bound in two steps. At score time `set_env` (or `define_variable` for a
// declaration) gives it the index of its record in a frame and, for a local variable,
// the lexical level of that frame; `adjust_parameter` turns the references to a
// function's parameters into parameter references. At run time `my_env` and `thisVM`
// find the frame and the record: by level and index, in the global frame, or by a search
// of the current environment stack.
//
// A reference that names a parameter changes kind in place: its holders are not told,
// so the kind is a field of the node (its role) rather than its C++ class. `Parameter`,
// `TestVariableUnInitialized` and `TestParameterUnInitialized` are the constructors of
// nodes of those roles.
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/duration.h"

#include <memory>
#include <string>

class corvala_core;
class var_management;
class exec_curve;
class SeqContFunction;

class Reference : public NonConstantExpression {
public:
    Reference(corvala_core* core, const std::string& name, const yy::location& loc);

    void change_var_name(const std::string& old_name, const std::string& new_name) override;
    CORVALA_EXPRESSION_FAMILY(Var, LastReference)

    // ---- operations added after those of Expression, in slot order ----
    // Assigns the referenced thing (curves and the compiled code use it).
    virtual void set_reference(const TaggedValue& v) const;
    virtual void start_curve_assignment(exec_curve*, SeqContFunction*, int) const {}
    virtual void stop_curve_assignment(exec_curve*, SeqContFunction*, int) const {}
    virtual Reference* cloneref() const { return nullptr; }

    // The record of the innermost environment of the current stack that defines the
    // identifier; null after the report [DE2].
    static var_management* my_dynamic_env(corvala_core* core, UniqueIdentifier id);

    std::string name;
    UniqueIdentifier identifier;
    corvala_core* core;
};

class Var : public Reference {
public:
    // What the node stands for: a variable, or a parameter of `function`.
    enum class role_t : unsigned char { variable, parameter };

    Var(corvala_core* core, const std::string& name, const yy::location& loc,
        Expression* init = nullptr, bool persistent = false);
    Var(corvala_core* core, const std::string& name, Expression* history_index,
        const yy::location& loc, Expression* init = nullptr, bool persistent = false);
    Var(corvala_core* core, const std::string& name, CorvDuration* delay, const yy::location& loc,
        Expression* init = nullptr, bool persistent = false);
    // A copy: the history index cloned, the delay copied, the initial value shared.
    Var(const Var& other);
    // The same, made into the @is_undef test of the variable.
    Var(const Var& other, bool undef_test);
    Var& operator=(const Var&) = delete;

    Var* clone() const override;
    Value eval() const override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals) override;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    void set_ambiant_action(const Action* a) override;
    ExprKind kind() const override { return ExprKind::Var; }
    CORVALA_EXPRESSION_FAMILY(Var, LastReference)
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool auto_delimited() const override { return true; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    const _etag_t* etag() const override;
    long compare_with(const Expression* other) const override;
    void set_reference(const TaggedValue& v) const override { set_var(v); }
    Var* cloneref() const override { return clone(); }
    // Assigns the variable (or the parameter).
    virtual void set_var(const TaggedValue& v) const;

    // ---- non-virtual ----
    Environment* my_env() const;
    var_management* thisVM() const;
    // The newest value; null without a record or when the variable was never set.
    const Value* last_value() const;
    // The date, in `unit`, of the value that the history index or the delay selects.
    Value get_date(duration_type unit) const;
    // Defines the declared variable in the frame (a group's local frame when `local`).
    void define_variable(Environment* env, bool local);
    std::ostream& print_declaration(std::ostream& os) const;

    bool is_parameter() const { return role == role_t::parameter; }

    long index = -1; // -1 unbound; -2 a parameter
    long level = -1; // -1 global or dynamic; k >= 0 the k-th frame from the top
    Owned<Expression> history_index;
    std::unique_ptr<CorvDuration> delay;
    long position = 0;
    const UserFunction* function = nullptr;
    std::shared_ptr<Expression> init; // shared with the copies
    // The flags together, in one word: every variable of a score is a node of its own.
    bool dynamic = false;
    bool plain = true;
    bool slot = false;
    bool persistent = false;
    bool is_undef_test = false;
    role_t role = role_t::variable;

protected:
    // The history depth a binding asks for: the constant history index, else -1.
    long history_depth() const;
    // Reads the parameter's cell of the function's current pack; null after reporting
    // `vanished`, which tells an undefinedness test from a read.
    const Value* parameter_cell(const char* vanished) const;

private:
    Value eval_variable() const;
    Value eval_parameter() const;
    void become_parameter(const UserFunction* f, const std::string& name, long position);
};

// A parameter of a score function (a `Var` whose role is parameter).
class Parameter : public Var {
public:
    Parameter(corvala_core* core, const std::string& name, long position,
              const UserFunction* function, const yy::location& loc);
};

// @is_undef($x).
class TestVariableUnInitialized : public Var {
public:
    explicit TestVariableUnInitialized(const Var& v) : Var(v, true) {}
};

// @is_undef($p) for a parameter $p.
class TestParameterUnInitialized : public Var {
public:
    TestParameterUnInitialized(corvala_core* core, const std::string& name, long position,
                               const UserFunction* function, const yy::location& loc);
};

// $MYSELF: a name whose value an evaluator computes.
class SpecialVariable : public Var {
public:
    using evaluator_t = Value (*)(const SpecialVariable&);

    // A special variable when the name is one, else a plain variable.
    static Var* make_variable(corvala_core* core, const std::string& name, const yy::location& loc);
    // The names of the special variables and their evaluators.
    static const std::map<std::string, evaluator_t>& special_identifier();

    SpecialVariable(corvala_core* core, const std::string& name, evaluator_t evaluator,
                    const yy::location& loc);

    CORVALA_EXPRESSION_KIND(SpecialVariable)
    SpecialVariable* clone() const override;
    Value eval() const override;
    void get_variables(std::set<const Var*, VarPtrLess>&) const override {}
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    void set_ambiant_action(const Action*) override {}
    long compare_with(const Expression* other) const override;

    evaluator_t evaluator;
};

// The order of sets of variables: by class identity, then `compare_with`.
struct VarPtrLess {
    bool operator()(const Var* a, const Var* b) const { return a->compare(*b) < 0; }
};
