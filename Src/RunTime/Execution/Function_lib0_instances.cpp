// The basic library's queries of running instances: whether one is an object instance, and
// the ideal time maps of the temporal scope one runs in. They read the instances, so they
// are kept with the run time that defines them.
#include "Base/Error.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Proc.h"

#include <cstdio>

IsObjPredicate::IsObjPredicate(ScoreEnvironment* env)
    : PredefinedFunction(env, "@is_obj", 1, false) {}

// An object instance is a running process whose definition belongs to an object
// definition; an instance that has ended is no longer one.
Value IsObjPredicate::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const ExeValue* exe = args[0]->as<ExeValue>();
    if (!exe || !env) return BoolValue(false);
    SharedPtr<CorvTimer> instance = env->find_exeuid(exe->val);
    return BoolValue(instance && instance->proc && instance->proc->is_obj_instance());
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

nim_t get_ideal_tempo(data_exe_t id, ScoreEnvironment* env) {
    return ideal_map(id, full_env(env), &TemporalScope::ideal_tempo, "@ideal_tempo",
                     "@ideal_tempo: There is no active exe with id %lu");
}
nim_t get_ideal_beat2sec(data_exe_t id, ScoreEnvironment* env) {
    return ideal_map(id, full_env(env), &TemporalScope::ideal_beat2sec, "@ideal_beat2sec",
                     "@ideal_beat2sec: There is no active exe with id %lu");
}
nim_t get_ideal_sec2beat(data_exe_t id, ScoreEnvironment* env) {
    return ideal_map(id, full_env(env), &TemporalScope::ideal_sec2beat, "@ideal_sec2beat",
                     "@ideal_sec2beat: There is no active exe with id %lu");
}
