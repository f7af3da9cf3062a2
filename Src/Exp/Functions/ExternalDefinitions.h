// Functions a score declares as living outside it: a C function given by its signature
// and the library that holds it, and a library whose entry point defines functions in the
// instance. Both are loaded only from a folder the user allowed ("CORVALA_LIBRARY_PATH").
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
    bool declared_in_score() const override { return true; }
    bool link_for_generated_code() const override;

    const std::vector<Expression*>& argument_types() const { return argument_types_; }
    const Expression* result_type() const { return result_type_; }
    const std::string& code() const { return code_; }

private:
    std::vector<Expression*> argument_types_;
    Expression* result_type_;
    std::string code_;
    std::string library_;
    bool types_valid_ = false;
    mutable bool link_tried_ = false;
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
    bool loaded() const { return loaded_; }

private:
    std::string path_;
    bool loaded_ = false;
};
