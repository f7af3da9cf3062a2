// What surrounds a variable's value: the date of an assignment, @date($x) in seconds and
// @rdate($x) in beats (of the value its index or delay selects), and its history,
// @map_history, @tab_history and their _date and _rdate forms, or @history_length.
#pragma once

#include "Exp/Expressions/Reference.h"

class DateVar : public NonConstantExpression {
public:
    // Takes the reference over.
    DateVar(Var* variable, duration_type unit, const yy::location& loc);
    DateVar(const DateVar&) = default;
    CORVALA_EXPRESSION_KIND(DateVar)
    void for_each_child(const ChildVisitor& f) override { f(&variable_); }
    void for_each_child(const ConstChildVisitor& f) const override { f(&variable_); }

    DateVar* clone() const override;
    Value eval() const override;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    const Var& variable() const { return variable_; }
    duration_type unit() const { return unit_; }

private:
    Var variable_;
    duration_type unit_;
};

class VarHistories : public NonConstantExpression {
public:
    enum kind_t : int { values = 0, dates = 1, rdates = 2, length = 3 };

    // Takes the reference over.
    VarHistories(Var* variable, int kind, bool as_tab, const yy::location& loc);
    VarHistories(const VarHistories&) = default;
    CORVALA_EXPRESSION_KIND(VarHistories)
    void for_each_child(const ChildVisitor& f) override { f(&variable_); }
    void for_each_child(const ConstChildVisitor& f) const override { f(&variable_); }

    VarHistories* clone() const override;
    Value eval() const override;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

private:
    Var variable_;
    int kind_;
    bool as_tab_;
};
