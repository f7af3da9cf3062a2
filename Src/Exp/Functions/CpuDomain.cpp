// CPU-domain computations and their threads.
#include "Exp/Functions/CpuDomain.h"

#include "Base/Error.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/UserFunction.h"

// The members save the thread's previous mark, not the arguments; they must be read before the
// body overwrites it.
CpuDomainComputation::CpuDomainComputation(const ScoreEnvironment* env, short index)
    : env_(ExecutionState::current().domain_env), index_(ExecutionState::current().domain_index) {
    ExecutionState::current().domain_env = env;
    ExecutionState::current().domain_index = index;
}

// Puts the enclosing mark back, so nested objects must end in reverse order, on the thread that
// made them.
CpuDomainComputation::~CpuDomainComputation() {
    ExecutionState::current().domain_env = env_;
    ExecutionState::current().domain_index = index_;
}

bool run_cpu_domain_computation(ScoreEnvironment* env, short index,
                                const std::function<void()>& job) {
    // Cleared before the job starts, so an interrupt raised for an earlier computation does not
    // stop this one.
    FunctionDefinition::init_cpu_domain(env, index);
    CpuDomainComputation marked(env, index);
    try {
        job();
        return true;
    } catch (const FunctionDefinition::EvalInterruption&) {
        // An interruption is an expected end: false, with no error reported.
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
