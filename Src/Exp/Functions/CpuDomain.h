// The threads of CPU-domain computations.
//
// A computation of a domain runs on a thread of its own, marked as running that domain of
// that environment: only there does an application of a function of the domain check the
// domain's interrupt flag and throw `FunctionDefinition::EvalInterruption`, which
// `run_cpu_domain_computation` catches. Nothing else leaves the thread either: a
// non-tail return or any other exception ends the computation.
//
// Stack: 1023 nested calls of score functions must fit on every thread that evaluates.
// Each nested score-function call takes a few frames (call, application, body); the
// threads made here get `cpu_domain_stack_size`, far above what the limit needs.
#pragma once

#include "Base/ExecutionState.h"

#include <cstddef>
#include <functional>
#include <pthread.h>

class ScoreEnvironment;

// Marks the calling thread as running a computation of domain `index` of `env` for its
// lifetime; nests.
class CpuDomainComputation {
public:
    CpuDomainComputation(const ScoreEnvironment* env, short index);
    ~CpuDomainComputation();
    CpuDomainComputation(const CpuDomainComputation&) = delete;
    CpuDomainComputation& operator=(const CpuDomainComputation&) = delete;

private:
    const ScoreEnvironment* env_;
    short index_;
};

// Clears the domain's flag, then runs `job` as a computation of the domain. True when it
// completed; false when it was interrupted or failed (nothing escapes).
bool run_cpu_domain_computation(ScoreEnvironment* env, short index,
                                const std::function<void()>& job);

constexpr std::size_t cpu_domain_stack_size = evaluation_stack_size;

// A joinable thread with an explicit stack (at least the evaluation minimum) that runs
// one domain computation for the instance that started it: its reports count for that
// object and show on its console. A thread the system refuses is reported.
class CpuDomainThread {
public:
    CpuDomainThread(ScoreEnvironment* env, short index, std::function<void()> job,
                    std::size_t stack_size = cpu_domain_stack_size);
    // Joins when still running: the owner first raises the domain's flag to make it quick.
    ~CpuDomainThread();
    CpuDomainThread(const CpuDomainThread&) = delete;
    CpuDomainThread& operator=(const CpuDomainThread&) = delete;

    bool started() const { return started_; }
    void join();
    // Whether the computation completed (valid after join).
    bool completed() const { return completed_; }

private:
    ScoreEnvironment* env_;
    short index_;
    std::function<void()> job_;
    pthread_t thread_{};
    bool started_ = false;
    bool joined_ = false;
    bool completed_ = false;
};

// Runs `job` on a new thread with the given stack and waits for it (for evaluations that
// need a known stack, whatever the calling thread's), in the caller's instance. Nothing
// escapes the thread.
void run_with_stack(std::size_t stack_size, const std::function<void()>& job);
