// The state of evaluation of one thread: which instance it works for (core, environment
// stack, running instance, report context), the call bookkeeping of the evaluator, the
// CPU domain it runs, and the bounds of its stack. Every thread that evaluates score code
// has exactly one; guards save and restore its fields, so nothing of it is shared between
// threads and nothing needs a lock. `ExecutionScope` (RunTime) enters it for an instance
// at each thread entry.
#pragma once

#include "Base/location.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class corvala_core;
class CorvTimer;
class Environment;
class Expression;
class ScoreEnvironment;
class ReportContext;

// A frame of arguments of a user function being applied (see UserFunction::ArgsScope).
struct ArgumentFrame {
    const ArgumentFrame* previous = nullptr;
};

struct ExecutionState {
    // ---- the instance the thread works for ----
    // Null outside any instance; the environment stack is the thread's own top level.
    corvala_core* core = nullptr;
    std::vector<Environment*>* envs = nullptr;
    // Kept alive by the guard that made it current.
    CorvTimer* exe = nullptr;
    ReportContext* report = nullptr;
    // The stack used at top level (no running instance); empty between evaluations.
    std::vector<Environment*> top_envs;

    // ---- the evaluator ----
    long nb_calls = 0;
    bool application_in_error = false;
    const Expression* last_expression = nullptr;
    yy::location last_localisation = noloc;
    const ArgumentFrame* top_frame = nullptr;
    long return_catchers = 0;

    // ---- the CPU domain whose computation this thread runs (null env: none) ----
    const ScoreEnvironment* domain_env = nullptr;
    short domain_index = 0;

    // ---- the thread ----
    // Real-time threads (audio) never block: their reports are queued.
    bool real_time = false;
    // Evaluation stops below this address (the lowest usable address plus a reserve).
    std::uintptr_t stack_limit = 0;

    // The calling thread's state. The hot read is one thread-local load; the state itself
    // is made on the thread's first call (its destructor then registered for the thread's
    // end), as a thread starter's first call makes it.
    static ExecutionState& current() {
        if (ExecutionState* s = current_) [[likely]]
            return *s;
        return first_use();
    }

private:
    // The thread's state once made: a plain pointer needs no initialisation at each read.
    static inline constinit thread_local ExecutionState* current_ = nullptr;
    static ExecutionState& first_use();
};

// The reserve kept below the deepest evaluation: what a report, a printer and the
// unwinding need after the guard has fired.
constexpr std::size_t stack_reserve = 256u << 10;
// The stack every thread that evaluates score code gets (and at least needs).
constexpr std::size_t evaluation_stack_size = 16u << 20;
constexpr std::size_t minimum_evaluation_stack_size = 8u << 20;

// Measures the calling thread's stack and sets its limit (once per thread).
void measure_thread_stack();
// True when the calling thread's stack is used down to its reserve: evaluation must stop.
bool stack_exhausted();
// The bytes of stack left above the reserve on the calling thread.
std::size_t stack_headroom();

// Marks the calling thread as real-time for the guard's lifetime; nests.
class RealTimeThreadScope {
public:
    RealTimeThreadScope();
    ~RealTimeThreadScope();
    RealTimeThreadScope(const RealTimeThreadScope&) = delete;
    RealTimeThreadScope& operator=(const RealTimeThreadScope&) = delete;

private:
    bool previous_;
};

// An application in progress on this thread that catches a non-tail return, counted in
// its execution state for the guard's lifetime.
class ReturnCatcher {
public:
    explicit ReturnCatcher(ExecutionState& state) : state_(state) { ++state_.return_catchers; }
    ~ReturnCatcher() { --state_.return_catchers; }
    ReturnCatcher(const ReturnCatcher&) = delete;
    ReturnCatcher& operator=(const ReturnCatcher&) = delete;

private:
    ExecutionState& state_;
};
