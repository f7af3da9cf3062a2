// STAND-IN: see CorvalaCore.h.
#include "RunTime/CorvalaCore.h"

#include "Base/ExecutionState.h"
#include "Exp/Environment/GlobalEnvironment.h"

Environment* corvala_execution_context::get_globalenv_as_env() const {
    return global_env_ ? &global_env_->frame() : nullptr;
}

std::vector<Environment*>& corvala_execution_context::current_envs() const {
    ExecutionState& s = ExecutionState::current();
    return s.core == this && s.envs ? *s.envs : s.top_envs;
}

SharedPtr<CorvTimer> corvala_execution_context::current_exe() const {
    ExecutionState& s = ExecutionState::current();
    return s.core == this ? SharedPtr<CorvTimer>::try_retain(s.exe) : nullptr;
}

unsigned long corvala_execution_context::current_exe_uid() const {
    ExecutionState& s = ExecutionState::current();
    return s.core == this && s.exe ? s.exe->uid() : 0;
}

SharedPtr<CorvTimer> corvala_execution_context::find_exeuid(unsigned long uid) const {
    return global_env_ ? global_env_->find_exeuid(uid) : nullptr;
}

exe_context_t corvala_execution_context::get_context() {
    ExecutionState& s = ExecutionState::current();
    return {s.envs, s.exe, s.core, SharedPtr<CorvTimer>::try_retain(s.exe)};
}

void corvala_execution_context::set_context(exe_switch_t context) {
    ExecutionState& s = ExecutionState::current();
    s.core = static_cast<corvala_core*>(this);
    s.envs = context.envs;
    s.exe = context.exe;
}

void corvala_execution_context::restore_context(const exe_context_t& context) {
    ExecutionState& s = ExecutionState::current();
    s.core = context.core;
    s.envs = context.envs;
    s.exe = context.exe;
}

void corvala_execution_context::set_static_context() {
    ExecutionState& s = ExecutionState::current();
    s.core = static_cast<corvala_core*>(this);
    s.envs = nullptr;
    s.exe = nullptr;
}

corvala_core::corvala_core() : corvala_scheduler(this) {
    global_env_ = std::make_unique<GlobalEnvironment>(this);
    global_env_->install_predefined_variables();
    bind_scheduler(*this);
}

corvala_core::~corvala_core() {
    // Queued reports must not reach a core being torn down.
    retire_report_context();
    being_destroyed_ = true;
    if (global_env_) {
        global_env_->clear_musician_data();
        global_env_->clear();
    }
    // The queue's host reads the environment: it goes first.
    unbind_scheduler();
    ExecutionState& s = ExecutionState::current();
    if (s.core == this) {
        s.core = nullptr;
        s.envs = nullptr;
        s.exe = nullptr;
    }
    if (s.report == this) s.report = nullptr;
    global_env_.reset();
}

GlobalEnvironment* env_from(const corvala_core* core) {
    return core ? core->global_environment() : nullptr;
}

ChangeContext::ChangeContext(corvala_core* core, CorvTimer* exe)
    : core_(core), saved_(corvala_execution_context::get_context()) {
    if (core_ && exe) exe->set_context();
}

ChangeContext::~ChangeContext() {
    if (!core_) return;
    if (core_->killall_activated())
        core_->set_static_context();
    else
        corvala_execution_context::restore_context(saved_);
}
