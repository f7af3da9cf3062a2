// CPU-domain computations and their threads.
#include "Exp/Functions/CpuDomain.h"

#include "Base/Error.h"
#include "Exp/Functions/Function.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Functions/UserFunction.h"

CpuDomainComputation::CpuDomainComputation(const GlobalEnvironment* env, short index)
    : env_(FunctionDefinition::running_domain.env),
      index_(FunctionDefinition::running_domain.index) {
    FunctionDefinition::running_domain = {env, index};
}

CpuDomainComputation::~CpuDomainComputation() {
    FunctionDefinition::running_domain = {env_, index_};
}

bool run_cpu_domain_computation(GlobalEnvironment* env, short index,
                                const std::function<void()>& job) {
    FunctionDefinition::init_cpu_domain(env, index);
    CpuDomainComputation marked(env, index);
    try {
        job();
        return true;
    } catch (const FunctionDefinition::EvalInterruption&) {
        return false;
    } catch (const UserFunctionReturn&) {
        CORVALA_ERROR("return outside of a function in a cpu domain computation");
        return false;
    } catch (const std::exception& e) {
        CORVALA_ERROR("Computation aborted: %s", e.what());
        return false;
    } catch (...) {
        CORVALA_ERROR("Computation aborted");
        return false;
    }
}

namespace {

struct StackJob {
    const std::function<void()>* job;
};

void* run_stack_job(void* p) {
    auto* j = static_cast<StackJob*>(p);
    try {
        (*j->job)();
    } catch (...) {
        CORVALA_ERROR("Computation aborted");
    }
    return nullptr;
}

// Starts a joinable thread with the given stack; false when the system refuses.
bool start_thread(pthread_t& thread, std::size_t stack_size, void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_size);
    const bool ok = pthread_create(&thread, &attr, fn, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

} // namespace

void run_with_stack(std::size_t stack_size, const std::function<void()>& job) {
    StackJob j{&job};
    pthread_t t;
    if (!start_thread(t, stack_size, run_stack_job, &j)) {
        CORVALA_ERROR("Cannot start a computation thread");
        return;
    }
    pthread_join(t, nullptr);
}

CpuDomainThread::CpuDomainThread(GlobalEnvironment* env, short index, std::function<void()> job,
                                 std::size_t stack_size)
    : env_(env), index_(index), job_(std::move(job)) {
    started_ = start_thread(thread_, stack_size, &CpuDomainThread::run, this);
    if (!started_) CORVALA_ERROR("Cannot start a computation thread");
}

CpuDomainThread::~CpuDomainThread() {
    join();
}

void CpuDomainThread::join() {
    if (!started_ || joined_) return;
    pthread_join(thread_, nullptr);
    joined_ = true;
}

void* CpuDomainThread::run(void* p) {
    auto* self = static_cast<CpuDomainThread*>(p);
    self->completed_ = run_cpu_domain_computation(self->env_, self->index_, self->job_);
    return nullptr;
}
