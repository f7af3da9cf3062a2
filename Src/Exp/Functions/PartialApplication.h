// Callables that stand for another function: a function with some arguments bound (the
// payload of Paf values) and a reference, by name, to a function not yet defined.
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"

#include <string>
#include <vector>

class PartiallyAppliedFunction : public FunctionDefinition {
public:
    static const char* const paf_name; // "partially_applied_function"

    // Binds the pack to positions 0 to count - 1.
    PartiallyAppliedFunction(const FunctionDefinition& target, const _param_t& args,
                             const yy::location& loc);
    // The pack covers every position of the target; only those of `given` are bound.
    PartiallyAppliedFunction(const FunctionDefinition& target, const _param_t& args,
                             const arg_mask_t& given, const yy::location& loc);
    // Nothing bound.
    explicit PartiallyAppliedFunction(const FunctionDefinition* target);

    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    int nb_args() const override { return static_cast<int>(args.size() - nb_bound); }
    Value apply(_param_t& further) const override;
    Value apply(_param_t& further, const arg_mask_t& given) const override;
    using FunctionDefinition::argpos;
    int argpos(UniqueIdentifier label) const override;
    const std::string* label(int i) const override;
    bool is_user_defined() const override { return true; }
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;

    const FunctionDefinition* function() const { return target; }

    const FunctionDefinition* target;
    std::vector<Value> args;
    size_t nb_bound = 0;
    arg_mask_t bound;

private:
    Value complete_and_apply(_param_t& further, const arg_mask_t* given) const;
};

class ForwardFunction : public FunctionDefinition {
public:
    ForwardFunction(ScoreEnvironment* env, const std::string& name, UniqueIdentifier domain,
                    const yy::location& loc);

    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    const ForwardFunction* is_forward() const override { return this; }
    int nb_args() const override;
    Value apply(_param_t& args) const override;
    Value apply(_param_t& args, const arg_mask_t& given) const override;
    using FunctionDefinition::argpos;
    int argpos(UniqueIdentifier label) const override;
    const std::string* label(int i) const override;
    int nb_defaults() const override;
    Expression* default_val(int i) const override;
    bool is_user_defined() const override;

    // The function found in the reference's domain, or null (reported when `report`).
    const FunctionDefinition* do_resolve(bool report) const;

private:
    mutable const FunctionDefinition* resolved = nullptr;
};

// A new constant Fct node: the function of that name in the default table (or in the
// domain's table), else a new forward reference in the domain in force (or given).
Expression* get_functional_value_from_name(corvala_core* core, const std::string& name,
                                           const yy::location& loc);
Expression* get_functional_value_from_name(corvala_core* core, const std::string& name,
                                           UniqueIdentifier domain, const yy::location& loc);
