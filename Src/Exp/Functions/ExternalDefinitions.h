// Functions a score declares as living outside it: a C function given by its signature
// and its text, and a library of such functions read from a file. Until the run-time
// compiler links them they are only recorded: a call reports that the function is not
// available and answers Undef.
#pragma once

#include "Exp/Functions/Function.h"

#include <string>
#include <vector>

class ScoreExternalFunction : public ExternalFunction {
public:
    // Registers in `env`; takes the type expressions.
    ScoreExternalFunction(GlobalEnvironment* env, const std::string& name,
                          std::vector<Expression*> argument_types, Expression* result_type,
                          std::string code, std::string library, const yy::location& loc);
    ~ScoreExternalFunction() override;

    Value apply(_param_t& args) const override;
    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;

    const std::vector<Expression*>& argument_types() const { return argument_types_; }
    const Expression* result_type() const { return result_type_; }
    const std::string& code() const { return code_; }

private:
    std::vector<Expression*> argument_types_;
    Expression* result_type_;
    std::string code_;
    std::string library_;
};

class DynamicLinkLib : public FunctionDefinition {
public:
    // `path` is the file as resolved by the caller; nothing is searched for here.
    DynamicLinkLib(GlobalEnvironment* env, const std::string& name, const std::string& path,
                   const yy::location& loc);

    Value apply(_param_t& args) const override;
    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
