// Method calls $x.m(a, b): the method of the receiver's process or object definition,
// applied with the receiver first while the receiver's instance is the current context;
// otherwise the function "@m" applied to the receiver and the arguments.
#pragma once

#include "Exp/Expressions/CallExpression.h"

#include <string>
#include <utility>
#include <vector>

class CorvTimer;

class MethodCall : public LabeledCallExpression {
public:
    using labeled_list_t = std::vector<std::pair<std::string, Expression*>>;
    // `args` holds the receiver first; takes ownership of every expression.
    MethodCall(corvala_core* core, const std::string& name, std::vector<Expression*> args,
               const labeled_list_t& labeled, const yy::location& loc);
    MethodCall(const MethodCall& other) = default;
    CORVALA_EXPRESSION_KIND(MethodCall)
    MethodCall* clone() const override;

    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;

    // The function of the name ("@" prefixed when written without it), or null.
    const FunctionDefinition* get_function(const std::string& name) const;
    Value eval_function_call(const FunctionDefinition* f, const Value& receiver,
                             CorvTimer* exe) const;
    Value apply(const FunctionDefinition* f, _param_t& pack, CorvTimer* exe) const;
    Value apply(const FunctionDefinition* f, _param_t& pack, const arg_mask_t& mask,
                CorvTimer* exe) const;

    UniqueIdentifier method_id;
    std::string name;

private:
    static std::vector<Expression*> all_args(std::vector<Expression*> args,
                                             const labeled_list_t& labeled);
    static std::vector<std::string> labels_of(const labeled_list_t& labeled);
    bool named_function() const { return !name.empty() && name[0] == '@'; }
    Value dispatch(const Value& receiver) const;
};
