// The records in which the score grammar hands an ODE body to its curve: the initial
// value, the equation of one or two terms, the named parameters and the zero-crossing
// events. Names that the score leaves out are empty optionals.
#pragma once

#include "Base/NodePool.h"

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>

class Action;
class Expression;
class FunctionDefinition;

// One term: a function of the score applied to the time and the state variables.
struct ode_term_t {
    bool implicit = false;
    const FunctionDefinition* function = nullptr;
    std::optional<std::string> first;  // the time variable
    std::optional<std::string> second; // the state variable
};

struct ode_equation_t {
    std::optional<std::string> state;
    ode_term_t first;
    ode_term_t second; // all empty when the equation has one term
};

struct ode_reset_t {
    std::optional<std::string> state;
    const FunctionDefinition* function = nullptr;
    std::optional<std::string> first;
    std::optional<std::string> second;
};

struct ode_event_t {
    enum kind : int32_t { ACTIONS = 0, RESET = 1, EQUATION = 2, RESET_AND_EQUATION = 3 };
    Expression* left = nullptr;
    Expression* right = nullptr;
    int32_t crossing = 0; // 0 "=", -1 "=>=", +1 "=<="
    kind what = ACTIONS;
    std::list<Action*, node_pool::Allocator<Action*>>* actions = nullptr; // kind ACTIONS
    ode_reset_t reset;       // kinds RESET and RESET_AND_EQUATION
    ode_equation_t equation; // kinds EQUATION and RESET_AND_EQUATION
};

struct ode_t {
    std::pair<std::string, Expression*> initial{std::string(), nullptr};
    ode_equation_t equation;
    std::list<std::pair<std::string, Expression*>> parameters;
    std::list<ode_event_t> events;
};
