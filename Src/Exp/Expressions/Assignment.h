// Assignments written as expressions: let $x := e and its compound forms (+=, -=, *=,
// /=), the dummy assignment _ := e, an element of a tab ($t[i, j] := e), a local variable
// of a running process or block reached through an exe value ($p.$x := e), and an
// attribute of a tempo variable ($v.tempo := e). An assignment evaluates to the value
// assigned, or to Undef after an error.
//
// Copies share their parts with the node copied (the parts are held by shared pointers
// and released once, by the last holder).
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <memory>
#include <string>
#include <vector>

class corvala_core;
class TempoVarAttributes;

enum OpAssign_t : int {
    OPASSIGN_SET = 0,   // ":="
    OPASSIGN_PLUS = 1,  // "+="
    OPASSIGN_MINUS = 2, // "-="
    OPASSIGN_MULT = 3,  // "*="
    OPASSIGN_DIV = 4,   // "/="
};

// ":=", "+=", "-=", "*=", "/="; "internal problem" out of range.
const char* op_assign2string(OpAssign_t op);

// The value to assign: `value` itself for ":=", else the binary expression of the clone
// of `target` and `value`; null for an unknown operator.
Expression* expand_assignment(Expression* target, OpAssign_t op, Expression* value);

// The assignment node of a parsed target (null for the dummy assignment) and value; it
// takes ownership of both.
Expression* make_let_assignment(corvala_core* core, Expression* target, Expression* value,
                                OpAssign_t op, const yy::location& loc);

class AssignmentExpression : public NonConstantExpression {
public:
    AssignmentExpression(const yy::location& loc, Expression* value, corvala_core* core);

    CORVALA_EXPRESSION_FAMILY(SimpleAssignment, LastAssignment)
    CORVALA_EXPRESSION_CHILDREN(value)
    bool optimize_return() override { return value ? value->optimize_return() : false; }

    Expression* get_value() const { return value.get(); }
    corvala_core* core;
    // Written as a score action rather than inside an expression: users of both forms
    // read the action's console texts for the action, so the reports follow the form.
    bool written_as_action = false;

protected:
    // Prints `body` in parentheses at the top level.
    std::ostream& show_enclosed(std::ostream& os, int precedence, const std::string& body) const;

    std::shared_ptr<Expression> value;
};

// $x := e, $x += e ... and the dummy assignment (no target).
class SimpleAssignment : public AssignmentExpression {
public:
    SimpleAssignment(const yy::location& loc, Expression* value, corvala_core* core, Var* target);
    SimpleAssignment(const SimpleAssignment&) = default;
    ExprKind kind() const override { return ExprKind::SimpleAssignment; }
    CORVALA_EXPRESSION_FAMILY(SimpleAssignment, LastSimpleAssignment)
    CORVALA_EXPRESSION_CHILDREN_DECL

    SimpleAssignment* clone() const override;
    Value eval() const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    Var* target() const { return target_.get(); }
    // Defines the target in `env` with the value as its initial value.
    void init_as_global_value(Environment* env) const;

protected:
    bool compile_slot(std::ostream& os, TypEnv& env, Tabulation t) const;
    bool compil_local_var(std::ostream& os, TypEnv& env, Tabulation t) const;

    std::shared_ptr<Var> target_;
};

// $v.tempo := e and the other attributes of a tempo variable.
class TempoVarParamAssignment : public SimpleAssignment {
public:
    TempoVarParamAssignment(const yy::location& loc, Expression* value, corvala_core* core,
                            TempoVarAttributes* target);
    TempoVarParamAssignment(const TempoVarParamAssignment&) = default;
    CORVALA_EXPRESSION_KIND(TempoVarParamAssignment)

    TempoVarParamAssignment* clone() const override;
    Value eval() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;

    TempoVarAttributes* varparameter() const;
};

// $p.$x := e: a local variable of the running instance that the head designates.
class IndirectLocalAssignment : public AssignmentExpression {
public:
    IndirectLocalAssignment(corvala_core* core, const std::string& name, Expression* head,
                            Expression* value, const yy::location& loc);
    IndirectLocalAssignment(const IndirectLocalAssignment&) = default;
    CORVALA_EXPRESSION_KIND(IndirectLocalAssignment)
    CORVALA_EXPRESSION_CHILDREN(value, head_)

    IndirectLocalAssignment* clone() const override;
    Value eval() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    std::string name;
    UniqueIdentifier identifier;

private:
    std::shared_ptr<Expression> head_;
};

// $t[i, j] := e: the tab is changed in place (no history entry, no observer woken); it
// grows to the indices, each new element its own value.
class TabAssignmentExpression : public AssignmentExpression {
public:
    TabAssignmentExpression(corvala_core* core, Expression* tab, std::vector<Expression*> indices,
                            Expression* value, const yy::location& loc);
    TabAssignmentExpression(const TabAssignmentExpression&) = default;
    CORVALA_EXPRESSION_KIND(TabAssignment)
    CORVALA_EXPRESSION_CHILDREN_DECL

    TabAssignmentExpression* clone() const override;
    Value eval() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;

    Expression* head() const;
    const std::vector<Expression*>& index() const;
    Expression* index(int i) const;
    TabAccess* access() const { return access_.get(); }

    // ---- the lowered evaluation's entry ----
    // `eval` with part k (0 the tab, i + 1 the index i, then the value) evaluated by
    // `part(context, k)`.
    using PartEval = Value (*)(const void* context, std::size_t k);
    Value eval_parts(PartEval part, const void* context) const;

private:
    // Reports at the node's location and answers Undef.
    Value fail(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

    std::shared_ptr<TabAccess> access_;
};
