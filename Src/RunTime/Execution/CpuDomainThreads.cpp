// The threads of CPU-domain computations and of evaluations on a stack of their own: each
// enters the object for the instance that started it, which only the run time can do.
#include "Base/Error.h"
#include "Base/ThreadStart.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/CpuDomain.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Execution/exec.h"

namespace {

// The starter's instance, or the environment's own core when the starter works for none.
ExecutionScope::Inherited inherited_context(ScoreEnvironment* env) {
    ExecutionScope::Inherited from = ExecutionScope::inherit();
    corvala_core* core = env ? env->core() : nullptr;
    if (core && from.core != core) from = {core, nullptr, {}};
    return from;
}

std::size_t checked_stack(std::size_t stack_size) {
    if (stack_size >= minimum_evaluation_stack_size) return stack_size;
    CORVALA_WARNING("A computation thread needs at least %zu bytes of stack; it gets that much",
                    minimum_evaluation_stack_size);
    return minimum_evaluation_stack_size;
}

} // namespace

void run_with_stack(std::size_t stack_size, const std::function<void()>& job) {
    ExecutionScope::Inherited from = ExecutionScope::inherit();
    pthread_t t;
    const bool started =
        start_joinable_thread(t, "computation", checked_stack(stack_size), [&from, &job] {
            ExecutionScope scope(from);
            try {
                job();
            } catch (...) {
                CORVALA_ERROR("Computation aborted");
            }
        });
    if (started) pthread_join(t, nullptr);
}

CpuDomainThread::CpuDomainThread(ScoreEnvironment* env, short index, std::function<void()> job,
                                 std::size_t stack_size)
    : env_(env), index_(index), job_(std::move(job)) {
    ExecutionScope::Inherited from = inherited_context(env);
    started_ = start_joinable_thread(
        thread_, "computation", checked_stack(stack_size), [this, from = std::move(from)] {
            ExecutionScope scope(from);
            completed_ = run_cpu_domain_computation(env_, index_, job_);
        });
}

CpuDomainThread::~CpuDomainThread() {
    join();
}

void CpuDomainThread::join() {
    if (!started_ || joined_) return;
    pthread_join(thread_, nullptr);
    joined_ = true;
}
