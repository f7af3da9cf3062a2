// The typing environment of one compilation of the run-time compiler: nested scopes of
// named types (innermost last), the process or object definitions being compiled, the
// methods asked for compilation, and the compiled functions the generated code uses.
#pragma once

#include "Exp/Values/UniqueIdentifier.h"
#include "Exp/Compilation/cType.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ExternalFunction;
class ProcDefinition;

class TypEnv {
public:
    // The outermost scope is always open: it holds the functions of the unit.
    TypEnv() : scopes_(1) {}

    // Whether the name has a type in some scope.
    bool exist(const std::string& name) const;
    // The type of the name, innermost scope first; the error type when absent.
    ctype_t operator[](const std::string& name) const;
    // Gives the name a type in the innermost scope.
    void define(const std::string& name, ctype_t type);

    void push() { scopes_.push_back({}); }
    // A scope for the methods of an object definition.
    void push(const std::string& name, ProcDefinition* def = nullptr) {
        scopes_.push_back({name, def, {}});
    }
    // The outermost scope stays.
    void pop() {
        if (scopes_.size() > 1) scopes_.pop_back();
    }
    size_t depth() const { return scopes_.size(); }
    // The process or object definition of the innermost named scope, or null.
    ProcDefinition* scope() const;

    // The methods asked for compilation, per definition.
    void specify_method(ProcDefinition* def, UniqueIdentifier method);
    void
    iter_specified_method(const std::function<void(ProcDefinition*, UniqueIdentifier)>& f) const;

    // The compiled external functions used by the generated code.
    std::set<const ExternalFunction*> external_functions_used;

private:
    struct scope_t {
        std::string name;
        ProcDefinition* def = nullptr;
        std::map<std::string, ctype_t> types;
    };
    std::vector<scope_t> scopes_;
    std::vector<std::pair<ProcDefinition*, UniqueIdentifier>> methods_;
};
