// An action of the score used as an expression, printed "EXPR {" action "}": evaluating
// it launches the action and yields the number of the running instance, an Exe value.
#pragma once

#include "Exp/Expressions/Expression.h"

#include <memory>

class ActionAsExpression : public NonConstantExpression {
public:
    // Takes the action over; copies share it.
    ActionAsExpression(Action* action, const yy::location& loc);
    ActionAsExpression(const ActionAsExpression&) = default;

    ActionAsExpression* clone() const override;
    // Launches the action at the current position in beats.
    Value eval() const override;
    Value eval_with_current_pos(double position) const override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) override;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    void set_ambiant_action(const Action* a) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const override;
    void set_parent(Bloc* b) override;
    CORVALA_EXPRESSION_KIND(ActionAsExpression)
    void embed() override { embedded_ = true; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    Action* action() const { return action_.get(); }

private:
    Value fire_at(double position) const;

    std::shared_ptr<Action> action_;
    bool embedded_ = false;
};
