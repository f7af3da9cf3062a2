// The operator nodes of the expression tree: `UnaryExpression` ("!e", "-e") and
// `BinaryExpression` (the arithmetic, relational and logical infix operators), with the
// negation the parser folds at once (`make_neg`).
//
// Evaluation sends the arithmetic operators to the left value's own `execute`, computes
// the relational ones from the order of values and the logical ones from truth values,
// evaluating the right operand of "&&" and "||" only when it decides.
// Folding (`eval_in_score`) answers what evaluation would answer: a logical operator
// folds to a Bool, as it evaluates, never to one of its operands.
// Printing and C++ emission lay operators out so that the text reads back as the same
// tree, with the fewest parentheses (see Operators.h).
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/Operators.h"
#include "Exp/Values/Values.h"

class UnaryExpression : public NonConstantExpression {
public:
    UnaryExpression(const yy::location& loc, e_monop op, Expression* operand)
        : NonConstantExpression(loc), op_(op), operand_(operand) {}
    UnaryExpression(const UnaryExpression& other);
    UnaryExpression& operator=(const UnaryExpression&) = delete;
    CORVALA_EXPRESSION_KIND(Unary)
    CORVALA_EXPRESSION_CHILDREN(operand_)

    using Expression::show;
    UnaryExpression* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    e_monop op() const { return op_; }
    Expression* operand() const { return operand_.get(); }

private:
    e_monop op_;
    Owned<Expression> operand_;
};

class BinaryExpression : public NonConstantExpression {
public:
    BinaryExpression(const yy::location& loc, e_binop op, Expression* lhs, Expression* rhs)
        : NonConstantExpression(loc), op_(op), lhs_(lhs), rhs_(rhs) {}
    // A copy has no source location.
    BinaryExpression(const BinaryExpression& other);
    BinaryExpression& operator=(const BinaryExpression&) = delete;
    CORVALA_EXPRESSION_KIND(Binary)
    CORVALA_EXPRESSION_CHILDREN(lhs_, rhs_)

    using Expression::show;
    BinaryExpression* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    // The operation applied to an evaluated left operand and an unevaluated right one:
    // arithmetic and relational operators evaluate `r`, logical ones only when it decides.
    static Value combine(e_binop op, const TaggedValue& l, const Expression& r);

    e_binop op() const { return op_; }
    Expression* lhs() const { return lhs_.get(); }
    Expression* rhs() const { return rhs_.get(); }

private:
    e_binop op_;
    Owned<Expression> lhs_;
    Owned<Expression> rhs_;
};

// "&&" and "||" given the truth of the left operand: the right one is evaluated only when
// the left one does not decide. A Bool; Undef after an internal error for another
// operator.
Value execute_logical(e_binop op, bool l, const Expression* r);

// The negation the parser builds for "-e": an Int or Float value node is folded at once
// into a new value node holding its negation, exactly as "-" evaluates (the smallest Int
// is its own negation; a Float's sign is flipped, 0.0 giving -0.0), and the given node
// is released; anything else becomes a `UnaryExpression` "-" without location.
Expression* make_neg(Expression* e);
