// The per-instance run-time state (subsystem 4).
// STAND-IN: holds only the members the value model calls; the environment issue
// replaces it (Environment base, variables, function and process tables, symbol rules ...).
#pragma once

#include "Exp/UniqueIdentifier.h"

#include <map>
#include <string>

class Value;
class ProcDefinition;

class GlobalEnvironment {
public:
    // Applies the symbol rules to the name, in order; the first that matches puts its
    // value into `result` and the answer is true; false when none matches.
    // STAND-IN: no rules.
    bool eval_symbol(Value& result, const std::string& name) const;

    // Whether a running instance with that number is alive in some core object.
    // STAND-IN: none is.
    static bool exeuid_exist_in_some_object(unsigned long exe_number);

    // The process or object definition registered under that name, or null.
    // STAND-IN: no process table.
    ProcDefinition* get_proc(UniqueIdentifier name) const;

    // Process-wide: a built-in's name -> the identifier that generated code calls in its
    // place (filled by the installer of the built-in libraries).
    static std::map<std::string, std::string> compiled_predefined_function;
};
