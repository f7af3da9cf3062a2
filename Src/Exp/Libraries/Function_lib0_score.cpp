// Queries of the loaded score, and the functions that answer a scope's ideal time maps.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Tree/Score.h"

#include <cstdio>

namespace {

// Answers questions about the loaded score and turns a scope into a NimValue, using the
// environment each function object holds. The score is reached from the environment through its
// core, and a null at either step gives a null score. The two position functions must test for
// that before asking the score; they then return Value() silently, whereas a wrong argument is
// reported through lib0_error.
const Score* current_score(const ScoreEnvironment* env) {
    return env && env->core() ? score_from(env->core()) : nullptr;
}

} // namespace

next_sil_pos::next_sil_pos(ScoreEnvironment* env) : PredefinedFunction(env, "@next_sil_pos", 1) {}

Value next_sil_pos::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[0].is_numeric()) {
        lib0_error("@next_sil_pos: bad argument: expect a nmeric value got %s",
                   args[0]->kindname());
        return Value();
    }
    const Score* score = current_score(env);
    if (!score) return Value();
    // An Int position is accepted too, being read as a double; the answer is a Float in either
    // case.
    return FloatValue(score->next_sil_pos2(args[0]->get_double()));
}

next_event_except_sil_pos::next_event_except_sil_pos(ScoreEnvironment* env)
    : PredefinedFunction(env, "@next_event_except_sil_pos", 1) {}

Value next_event_except_sil_pos::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[0].is_numeric()) {
        lib0_error("@next_event_except_sil_pos: bad argument: expect a numeric value got %s",
                   args[0]->kindname());
        return Value();
    }
    const Score* score = current_score(env);
    if (!score) return Value();
    return FloatValue(score->next_event_except_sil_pos(args[0]->get_double()));
}

current_index_event::current_index_event(ScoreEnvironment* env)
    : PredefinedFunction(env, "@current_event", 0) {}

Value current_index_event::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    // Without an environment the index is -1, and any negative index is brought to -1 below, so
    // callers have one value to test for.
    const long index = env ? env->current_event_index : -1;
    return IntValue(index >= 0 ? index : -1);
}

Exe_NIM::Exe_NIM(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 1, false), fn(f) {}

Value Exe_NIM::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const ExeValue* exe = args[0]->as<ExeValue>();
    if (!exe) {
        lib0_error("Bad arguments type in function call %s (exe expected, got %s) [baf5b]",
                   name().c_str(), args[0]->kindname());
        return Value();
    }
    // The kind check above guarantees exe is not null here. The stored function does the work, and
    // its result is wrapped as a NimValue.
    return NimValue(fn(exe->val, env));
}
