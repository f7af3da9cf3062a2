// The ODE solving functions of the language (see Function_ode.cpp).
#pragma once

#include "Exp/Functions/Function.h"
#include "Exp/Ode/OdeSystem.h"

#include <memory>
#include <string>
#include <vector>

// Shared base of the functions that take the thirteen solving arguments. It decodes a call into a
// call_t, obtains the native entries and builds the ode_system; a derived class decides whether to
// run or keep it.
class BaseSolveOde : public PredefinedFunction {
public:
    // Zero-based argument positions. They must follow the order of the labels and defaults in
    // solve_labels.
    static constexpr int index_y0 = 0, index_t0 = 1, index_tn = 2, index_grain = 3,
                         index_output = 4, index_fE = 5, index_fI = 6, index_tolR = 7,
                         index_tolA = 8, index_order = 9, index_zcross = 10, index_lapack = 11,
                         index_verbose = 12;

    BaseSolveOde(ScoreEnvironment* env, const std::string& name);
    Value apply(_param_t& args) const override;

protected:
    Value solve(_param_t& args) const;
    // What one call decoded: kept on the stack, so that calls never share it.
    struct call_t {
        std::vector<double> y0;
        double t0 = 0, tn = 0, grain = 0, tolR = 1e-4, tolA = 1e-4;
        int output = 0;
        int order = -1;
        bool lapack = false;
        bool verbose = false;
        // Borrowed pointers, null when the function was not given; call_t does not delete them.
        const FunctionDefinition* fE = nullptr;
        const FunctionDefinition* fI = nullptr;
        std::string fE_name, fI_name;
        std::vector<const FunctionDefinition*> zcross;
        rhs_t fE_entry = nullptr;
        rhs_t fI_entry = nullptr;
        // Entry i belongs to zcross[i].
        std::vector<rootfind_t> zcross_entries;
    };
    // False after a report.
    bool prepare_arg(_param_t& args, call_t& c) const;
    // The native entries, compiling the functions that have none.
    bool compile_if_needed(call_t& c) const;
    std::unique_ptr<ode_system> make_system(const call_t& c) const;
};

// Adds only its name; apply comes from the base and solves at once.
class SolveOde : public BaseSolveOde {
public:
    explicit SolveOde(ScoreEnvironment* env);
};

// Overrides apply so that the prepared system goes into the table and its name is returned.
class SolveOde_init : public BaseSolveOde {
public:
    explicit SolveOde_init(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;

private:
    Value keep(_param_t& args) const;
};

// Not derived from BaseSolveOde, since its six arguments have their own order and nothing is
// compiled.
class SolveOde_system : public PredefinedFunction {
public:
    explicit SolveOde_system(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;

private:
    Value run(_param_t& args) const;
};

// Releases a name; runs in progress keep their system.
class SolveOde_dispose : public PredefinedFunction {
public:
    explicit SolveOde_dispose(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
};
