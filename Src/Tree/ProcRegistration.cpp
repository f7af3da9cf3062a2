// A process definition enters its environment's table as it is made, and its methods are
// registered by name: apart from what every definition answers, which needs neither the
// environment nor the functions.
#include "Base/Error.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/Function.h"
#include "Tree/Proc.h"

ProcDefinition::ProcDefinition(ScoreEnvironment* env_, std::string name_, int nb_params_,
                               const yy::location& loc)
    : name(std::move(name_)), env(env_), core(env_ ? env_->core() : nullptr), nb_params(nb_params_),
      location(loc) {
    if (!env) return;
    env_handle_ = EnvironmentHandle(env);
    displaced = env->get_proc(unique_id(name));
    definition_number = env->number_definition();
    env->register_proc(this);
}

bool ProcDefinition::register_method(const std::string& method_name, FunctionDefinition* f) {
    return register_method(unique_id(method_name), f, true);
}

bool ProcDefinition::register_method(UniqueIdentifier id, FunctionDefinition* f, bool check) {
    if (check && methods_.count(id)) {
        CORVALA_ERROR("Method '%s' for process %s already defined", id.str().c_str(), name.c_str());
        error_location("method redefinition", f ? f->location() : noloc);
        return false;
    }
    methods_[id] = f;
    return true;
}
