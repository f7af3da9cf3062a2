#include "Tree/Proc.h"

#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Functions/Function.h"
#include "RunTime/exec.h"

bool exe_uid_less::operator()(const CorvTimer* a, const CorvTimer* b) const {
    return a->uid() < b->uid();
}

ProcDefinition::ProcDefinition(GlobalEnvironment* env_, std::string name_, int nb_params_,
                               const yy::location& loc)
    : name(std::move(name_)), env(env_), core(env_ ? env_->core() : nullptr), nb_params(nb_params_),
      location(loc) {
    if (env) env->register_proc(this);
}

ProcDefinition::~ProcDefinition() {
    if (env) env->unregister_proc(this);
    // An instance may outlive its definition (a value keeps it): it must not reach back.
    for (CorvTimer* exe : instances_)
        exe->proc = nullptr;
}

std::ostream& ProcDefinition::show(std::ostream& os) const {
    return os << name;
}

unsigned long ProcDefinition::execute(_param_t&, double, double, duration_type, Exe_RunMode,
                                      Action*, Action*) {
    return 0;
}

int ProcDefinition::argpos(UniqueIdentifier) const {
    return -1;
}

FunctionDefinition* ProcDefinition::method(UniqueIdentifier id) const {
    auto it = methods_.find(id);
    return it == methods_.end() ? nullptr : it->second;
}

FunctionDefinition* ProcDefinition::method(const std::string& name_) const {
    return method(unique_id(name_));
}

bool ProcDefinition::register_method(const std::string& method_name, FunctionDefinition* f) {
    const UniqueIdentifier id = unique_id(method_name);
    if (methods_.count(id)) {
        CORVALA_ERROR("Method '%s' for process %s already defined", method_name.c_str(),
                      name.c_str());
        error_location("method redefinition", f ? f->location() : noloc);
        return false;
    }
    methods_[id] = f;
    return true;
}

void ProcDefinition::register_instance(CorvTimer* exe) {
    if (exe) instances_.insert(exe);
}

void ProcDefinition::unregister_instance(CorvTimer* exe) {
    instances_.erase(exe);
}
