// The members of the kinds whose payload stands for something defined elsewhere (a
// function, a partial application, a process, a symbol's environment, an interpolated
// map): apart from the value cell, so that the cell's own unit needs none of them.
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"

// ---------------------------------------------------------------------------------------
// Truth values
// ---------------------------------------------------------------------------------------

template <>
bool FctValue::get_bool() const {
    return val && val->is_user_defined();
}
template <>
bool NimValue::get_bool() const {
    return val && val->dimension() >= 1;
}

// ---------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------

template <>
const FunctionDefinition* PafValue::get_fct() const {
    return val.get();
}

// ---------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------

template <>
Value SymbValue::eval() const {
    if (ScoreEnvironment* env = val.env.get()) {
        Value result;
        if (env->eval_symbol(result, identifier_text(val.uid))) return result;
    }
    return Value(*this);
}

template <>
Value NimValue::deep_copy() const {
    if (!val) return Value(*this);
    return NimValue(std::make_shared<NewInterpolatedMap>(*val));
}

// ---------------------------------------------------------------------------------------
// Payload helpers
// ---------------------------------------------------------------------------------------

ProcDefinition* proc_t::definition() const {
    ScoreEnvironment* e = env.get();
    return e ? e->get_proc(uid) : nullptr;
}
