// Functions of the score language.
// STAND-IN: holds only what the value model calls; the functions issue (subsystem 3)
// completes this file (PredefinedFunction, UserFunction, the registry, application ...).
#pragma once

#include "Base/ARoot.h"
#include "Base/Tabulation.h"

#include <ostream>
#include <string>

class TypEnv;
class ExternalFunction;

// Abstract base of every callable.
class FunctionDefinition : public ARoot {
public:
    explicit FunctionDefinition(std::string name) : name_(std::move(name)) {}

    // The function's name, sigil included ("@sin", "$f").
    const std::string& name() const { return name_; }
    // True for a function defined in the score (and for a partial application).
    virtual bool is_user_defined() const { return false; }
    // The compiled form of a score function compiled to native code, or null.
    virtual const ExternalFunction* compiled_form() const { return nullptr; }

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override { return os << name_; }

protected:
    std::string name_;
};

// A function standing for a C function in a loaded library, and the compiled form of a
// score function. STAND-IN.
class ExternalFunction : public FunctionDefinition {
public:
    using FunctionDefinition::FunctionDefinition;
};

// A function with some arguments bound. STAND-IN.
class PartiallyAppliedFunction : public FunctionDefinition {
public:
    explicit PartiallyAppliedFunction(const FunctionDefinition* f)
        : FunctionDefinition(f ? f->name() : std::string("<null>")), function_(f) {}

    bool is_user_defined() const override { return true; }
    const FunctionDefinition* function() const { return function_; }

    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const;

private:
    const FunctionDefinition* function_;
};
