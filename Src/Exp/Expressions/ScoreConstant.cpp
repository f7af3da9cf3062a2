/*
 * Evaluation hands out a fresh deep copy of the held value, reported in the score as constant,
 * while compiling, printing and comparing go straight to the held value.
 */
#include "Exp/Expressions/ScoreConstant.h"

Value ScoreConstant::eval() const {
    return value_->deep_copy();
}

std::pair<variability_t, Value> ScoreConstant::eval_in_score() const {
    return {VARIABILITY_CONSTANT, eval()};
}

bool ScoreConstant::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    return value_->compil(os, env, t, precedence);
}

std::ostream& ScoreConstant::show(std::ostream& os, int precedence) const {
    return value_->show(os, precedence);
}

long ScoreConstant::compare_with(const Expression* other) const {
    return value_->compare_with(other);
}
