// STAND-IN: see CorvalaCore.h.
#include "RunTime/CorvalaCore.h"

#include "Exp/Environment/GlobalEnvironment.h"

Environment* corvala_execution_context::get_globalenv_as_env() const {
    return global_env_ ? &global_env_->frame() : nullptr;
}

unsigned long corvala_execution_context::current_exe_uid() const {
    return context_.exe ? context_.exe->uid() : 0;
}

SharedPtr<CorvTimer> corvala_execution_context::find_exeuid(unsigned long uid) const {
    return global_env_ ? global_env_->find_exeuid(uid) : nullptr;
}

void corvala_execution_context::set_context(exe_context_t context) {
    if (!context.envs) context.envs = &static_envs_;
    context_ = std::move(context);
}

void corvala_execution_context::set_static_context() {
    context_ = {&static_envs_, nullptr};
}

corvala_core::corvala_core() {
    global_env_ = std::make_unique<GlobalEnvironment>(this);
    global_env_->install_predefined_variables();
}

corvala_core::~corvala_core() {
    set_static_context();
    global_env_.reset();
}

GlobalEnvironment* env_from(const corvala_core* core) {
    return core ? core->global_environment() : nullptr;
}

ChangeContext::ChangeContext(corvala_core* core, CorvTimer* exe)
    : core_(core), saved_(core ? core->get_context() : exe_context_t{}) {
    if (core_ && exe) exe->set_context();
}

ChangeContext::~ChangeContext() {
    if (!core_) return;
    if (core_->killall_activated())
        core_->set_static_context();
    else
        core_->set_context(std::move(saved_));
}
