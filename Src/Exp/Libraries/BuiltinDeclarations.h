// The two shapes most built-ins of the libraries take, declared once.
#pragma once

#include "Exp/Functions/Function.h"

#include <string>

// A built-in whose whole behaviour is its `apply`.
#define CORVALA_APPLY_FUNCTION(NAME)                                                               \
    class NAME : public PredefinedFunction {                                                       \
    public:                                                                                        \
        explicit NAME(ScoreEnvironment* env);                                                      \
        Value apply(_param_t& args) const override;                                                \
    }

// A built-in that serves several names, each with the C++ function of the given type that
// its `apply` calls.
#define CORVALA_APPLY_FUNCTION_OF(NAME, ...)                                                       \
    class NAME : public PredefinedFunction {                                                       \
    public:                                                                                        \
        using fn_t = __VA_ARGS__;                                                                  \
        NAME(ScoreEnvironment* env, const std::string& name, fn_t fn);                             \
        Value apply(_param_t& args) const override;                                                \
        fn_t fn;                                                                                   \
    }
