// The one guard that makes a thread work for an instance: at every thread entry (host
// messages, clock callbacks, deferred calls, CPU-domain threads, and the analysis, solver
// and network threads to come) the code that enters the object's work holds one for the
// time of that work. It makes the core, its running instance and its environment stack
// current in the thread's `ExecutionState`, makes the core the report context (reports
// count for the object and show on its console), and measures the thread's stack for the
// stack guard. The destructor puts back what was there, so entries nest.
#pragma once

#include "Base/SharedPtr.h"

#include <vector>

class CorvTimer;
class corvala_core;
class Environment;
class ReportContext;
struct ExecutionState;

class ExecutionScope {
public:
    // `exe` null: the core's top level.
    explicit ExecutionScope(corvala_core* core, CorvTimer* exe = nullptr);
    ~ExecutionScope();
    ExecutionScope(const ExecutionScope&) = delete;
    ExecutionScope& operator=(const ExecutionScope&) = delete;

    // What a thread started from here inherits: the starter's core, running instance
    // and environment stack at the start.
    struct Inherited {
        corvala_core* core = nullptr;
        SharedPtr<CorvTimer> exe;
        std::vector<Environment*> envs;
    };
    static Inherited inherit();
    // Enters the inherited context on the new thread, with a stack of its own (the
    // starter goes on using the instance's).
    explicit ExecutionScope(const Inherited& from);

private:
    void enter(corvala_core* core, CorvTimer* exe, std::vector<Environment*>* envs);
    std::vector<Environment*> own_envs_;
    corvala_core* core_;
    std::vector<Environment*>* envs_;
    CorvTimer* exe_;
    ReportContext* report_;
    SharedPtr<CorvTimer> keep_;
    // The state of the thread the scope was entered on, which is the one it ends on.
    ExecutionState* state_ = nullptr;
};
