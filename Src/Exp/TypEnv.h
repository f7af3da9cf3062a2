// The typing environment of one compilation of the run-time compiler.
// STAND-IN: holds only what the value model calls; the run-time compiler issue
// (subsystem 19) replaces it (scopes, cType, push/pop, operator[] ...).
#pragma once

#include <set>
#include <string>

class ExternalFunction;

class TypEnv {
public:
    // Whether the name has a type in some scope (a function compiled in the same unit).
    bool exist(const std::string& name) const { return typed_names.count(name) != 0; }

    // The compiled external functions used by the generated code.
    std::set<const ExternalFunction*> external_functions_used;

    // STAND-IN: the names typed in some scope.
    std::set<std::string> typed_names;
};
