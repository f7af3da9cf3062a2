/*
 * Saves the thread's execution state, replaces it with the given core, instance and environment
 * stack, and restores it on destruction. Scopes must therefore end in the reverse order of their
 * entry.
 */
#include "RunTime/Execution/ExecutionScope.h"

#include "Base/ExecutionState.h"
#include "RunTime/Core/CorvalaCore.h"

ExecutionScope::ExecutionScope(corvala_core* core, CorvTimer* exe) {
    enter(core, exe, exe ? &exe->envs : nullptr);
}

// The copied stack is initialised before enter() stores its address in the thread's state.
ExecutionScope::ExecutionScope(const Inherited& from) : own_envs_(from.envs) {
    enter(from.core, from.exe.get(), &own_envs_);
}

void ExecutionScope::enter(corvala_core* core, CorvTimer* exe, std::vector<Environment*>* envs) {
    // One look-up of the thread's state for the whole scope: every wake-up enters one.
    ExecutionState& s = ExecutionState::current();
    state_ = &s;
    if (!s.stack_limit) measure_thread_stack();
    core_ = s.core;
    envs_ = s.envs;
    exe_ = s.exe;
    report_ = s.report;
    keep_ = SharedPtr<CorvTimer>::try_retain(exe);
    s.core = core;
    s.envs = envs;
    s.exe = exe;
    s.report = core;
}

ExecutionScope::~ExecutionScope() {
    // The old state is back before keep_ is released, as members are destroyed after this body.
    ExecutionState& s = *state_;
    s.core = core_;
    s.envs = envs_;
    s.exe = exe_;
    s.report = report_;
}

ExecutionScope::Inherited ExecutionScope::inherit() {
    // Reads the calling thread's state, so it must run on the starter, before the new thread
    // enters its scope.
    ExecutionState& s = ExecutionState::current();
    Inherited from{s.core, SharedPtr<CorvTimer>::try_retain(s.exe), {}};
    if (s.core) from.envs = s.core->current_envs();
    return from;
}
