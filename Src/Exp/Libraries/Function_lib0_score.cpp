// Queries of the loaded score and of the ideal time maps of temporal scopes.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Tree/Score.h"

#include <cstdio>

namespace {

const Score* current_score(const GlobalEnvironment* env) {
    return env && env->core() ? score_from(env->core()) : nullptr;
}

} // namespace

next_sil_pos::next_sil_pos(GlobalEnvironment* env) : PredefinedFunction(env, "@next_sil_pos", 1) {}

Value next_sil_pos::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[0].is_numeric()) {
        lib0_error("@next_sil_pos: bad argument: expect a nmeric value got %s",
                   args[0]->kindname());
        return Value();
    }
    const Score* score = current_score(env);
    if (!score) return Value();
    return FloatValue(score->next_sil_pos2(args[0]->get_double()));
}

next_event_except_sil_pos::next_event_except_sil_pos(GlobalEnvironment* env)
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

current_index_event::current_index_event(GlobalEnvironment* env)
    : PredefinedFunction(env, "@current_event", 0) {}

Value current_index_event::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const long index = env ? env->current_event_index : -1;
    return IntValue(index >= 0 ? index : -1);
}

// ---- ideal maps ----

namespace {

using scope_map_t = const ScalarInterpolatedMap* (TemporalScope::*)() const;

// A one-dimension copy of the map of the scope that the exe id designates (0 the
// musician); an empty map, after a report, when there is no such scope or map.
// `gone` is the report's format when no live instance has the id.
nim_t ideal_map(data_exe_t id, GlobalEnvironment* env, scope_map_t which, const char* fname,
                const char* gone) {
    auto result = std::make_shared<NewInterpolatedMap>();
    if (!env) return result;
    SharedPtr<CorvTimer> running;
    const TemporalScope* scope = nullptr;
    if (id == 0) {
        scope = env->musician_scope.get();
    } else {
        running = env->find_exeuid(id);
        if (!running) {
            char text[REPORT_BUFFER_SIZE];
            std::snprintf(text, sizeof text, gone, id);
            minimal_corvala_error_message(text);
            return result;
        }
        scope = running->scope;
    }
    const ScalarInterpolatedMap* map = scope ? (scope->*which)() : nullptr;
    if (!map) {
        lib0_error("%s: the temporal scope of exe %lu has no such map", fname, id);
        return result;
    }
    result->push_back_sim(*map);
    return result;
}

} // namespace

nim_t get_ideal_tempo(data_exe_t id, GlobalEnvironment* env) {
    return ideal_map(id, env, &TemporalScope::ideal_tempo, "@ideal_tempo",
                     "@ideal_tempo: There is no active exe with id %lu");
}
nim_t get_ideal_beat2sec(data_exe_t id, GlobalEnvironment* env) {
    return ideal_map(id, env, &TemporalScope::ideal_beat2sec, "@ideal_beat2sec",
                     "@ideal_beat2sec: There is no active exe with id %lu");
}
nim_t get_ideal_sec2beat(data_exe_t id, GlobalEnvironment* env) {
    return ideal_map(id, env, &TemporalScope::ideal_sec2beat, "@ideal_sec2beat",
                     "@ideal_sec2beat: There is no active exe with id %lu");
}

Exe_NIM::Exe_NIM(GlobalEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, 1, false), fn(f) {}

Value Exe_NIM::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const ExeValue* exe = args[0]->as<ExeValue>();
    if (!exe) {
        lib0_error("Bad arguments type in function call %s (exe expected, got %s) [baf5b]",
                   name().c_str(), args[0]->kindname());
        return Value();
    }
    return NimValue(fn(exe->val, env));
}
