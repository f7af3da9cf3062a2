// The node left in place of a subtree that turned out constant in the score. It holds
// a value of a shared-payload kind (String, Tab, Map, Nim, Paf) and hands out a deep copy
// at each evaluation, so that a caller that changes the result never changes the
// constant.
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Values/Values.h"

class ScoreConstant : public LocalizedExpression {
public:
    explicit ScoreConstant(const Value& v) : LocalizedExpression(noloc), value_(v) {}

    using Expression::show;
    ScoreConstant* clone() const override { return new ScoreConstant(value_); }
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    CORVALA_EXPRESSION_KIND(ScoreConstant)
    // The held value's C++ text: a folded literal compiles as the literal did.
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool auto_delimited() const override { return true; }
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    const Value& value() const { return value_; }

private:
    Value value_;
};
