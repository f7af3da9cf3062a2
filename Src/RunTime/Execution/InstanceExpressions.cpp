// The expressions that reach into a running instance: a dotted access reads its frames, a
// block's access reads its first instance, a method call runs in the instance of its object,
// a local assignment writes into the frames of the instance it names. Defined beside the
// instances, so that the expression files of the model need not see them.
#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/DotExpression.h"
#include "Exp/Expressions/MethodCall.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Proc.h"

#include <cstdio>
#include <sstream>

// ---- dotted accesses ----

SharedPtr<CorvTimer> DotExpression::alive() const {
    const Value v = head ? head->eval() : Value();
    if (const ExeValue* exe = v.forget().as<ExeValue>()) {
        // An exe value whose instance cannot be found gives null without a report from here; only
        // a head of another kind is reported below. Callers must test the result.
        ScoreEnvironment* genv = env_from(core);
        return genv ? genv->find_exeuid(exe->val) : SharedPtr<CorvTimer>();
    }
    CORVALA_ERROR("Bad argument in dot expression: left hand side is not a proc");
    const std::string got = v->get_string();
    CORVALA_ERROR("Got: %s", got.c_str());
    error_location(scloc());
    return {};
}

Value DotExpression::eval() const {
    SharedPtr<CorvTimer> exe = alive();
    if (!exe) return Value();
    // Frames are searched from the back of the stack, so when two of them define the same name,
    // the one added at the back hides the other. The retained instance keeps its frames reachable
    // during the read.
    for (auto it = exe->envs.rbegin(); it != exe->envs.rend(); ++it)
        if (*it && (*it)->is_defined_var(identifier)) return (*it)->get_var(identifier, 0L);
    CORVALA_ERROR("Local variable '%s' not found in the context of processus '%lu (read)",
                  name.c_str(), static_cast<unsigned long>(exe->uid()));
    error_location("Bad dynamic access to a@ local var", scloc());
    return Value();
}

Value DotExpression::get_date(duration_type unit) const {
    SharedPtr<CorvTimer> exe = alive();
    // A date is read only from an instance with exactly one frame. With none or several, the
    // result is an undefined value and nothing is reported, unlike a failed read in eval().
    if (!exe || exe->envs.size() != 1 || !exe->envs.front()) return Value();
    return exe->envs.front()->get_date_var(identifier, static_cast<const CorvDuration*>(nullptr),
                                           unit);
}

// The block answers through its first running instance, read as the instance's own code
// would read the variable.
Value DotBloc::eval() const {
    ScoreEnvironment* genv = env_from(core);
    SharedPtr<CorvTimer> exe = genv ? genv->first_running_instance_of_bloc(bloc) : nullptr;
    if (!exe) {
        CORVALA_ERROR("Bad argument '%s' in '::'", bloc.c_str());
        return Value();
    }
    // With the instance made current, the inherited Var::eval() resolves the name as its own code
    // would. The context is declared after exe and so is left before the reference is dropped.
    InstanceContext context(core, exe.get());
    return Var::eval();
}

// ---- method calls ----

const FunctionDefinition* MethodCall::get_function(const std::string& n) const {
    if (!env_) return nullptr;
    // Functions are looked up under a leading '@', so "f" and "@f" both search for "@f".
    return env_->get_function(!n.empty() && n[0] == '@' ? n : "@" + n);
}

Value MethodCall::eval() const {
    return guarded([this]() -> Value {
        // The receiver is evaluated once, here, and passed along as a value; the positional call
        // below starts its own evaluation at the second argument for that reason.
        const Value receiver = !args_.empty() && args_[0] ? args_[0]->eval() : Value();
        return dispatch(receiver);
    });
}

Value MethodCall::dispatch(const Value& v) const {
    const char* n = name.c_str();
    // A call that names a function outright never looks for a method, even when the receiver is an
    // exe.
    if (named_function()) {
        if (const FunctionDefinition* f = get_function(name))
            return eval_function_call(f, v, nullptr);
        CORVALA_ERROR("Unknown function %s", n);
        error_location("bad infix function call", scloc());
        return Value();
    }
    // Looked up ahead of the receiver's kind because each branch below can fall back on it. A
    // method of the receiver's process comes first, then this function, then a report and an
    // undefined value.
    const FunctionDefinition* f = get_function(name);
    if (const ExeValue* e = v->as<ExeValue>()) {
        // Held until the method returns: the instance may end while it runs.
        SharedPtr<CorvTimer> exe = env_ ? env_->find_exeuid(e->val) : nullptr;
        if (exe && exe->proc) {
            // The method gets the instance, which apply() makes current while the body runs; the
            // fallback function calls pass null instead.
            if (const FunctionDefinition* m = exe->proc->method(method_id))
                return eval_function_call(m, v, exe.get());
            if (f) return eval_function_call(f, v, nullptr);
            CORVALA_ERROR("Bad method call: unknown method %s (%lu) in proc '%s' and no function "
                          "named '%s'",
                          n, method_id.number(), exe->proc->name.c_str(), n);
            error_location("bad method call", scloc());
        } else if (exe) {
            if (f) return eval_function_call(f, v, nullptr);
            CORVALA_ERROR("Bad function/method call: first argument does not refer a proc nor an "
                          "obj and no function named '%s'",
                          n);
            error_location("bad method call", scloc());
        } else {
            if (f) return eval_function_call(f, v, nullptr);
            CORVALA_ERROR("Incorrect function/method call: vanished exe and no function named '%s'",
                          n);
            error_location("bad argument in method call", scloc());
        }
        return Value();
    }
    if (f) return eval_function_call(f, v, nullptr);
    CORVALA_ERROR("Incorrect function/method call: first argument is a %s and not an exe (running "
                  "proc or obj) and no function named '%s'",
                  v->kindname(), n);
    error_location("bad method call", scloc());
    return Value();
}

Value MethodCall::eval_function_call(const FunctionDefinition* f, const Value& v,
                                     CorvTimer* exe) const {
    // Without labels the pack has one slot per written argument: three entries in args_ give the
    // receiver in slot 0 and the other two, evaluated in order, in slots 1 and 2. A null argument
    // becomes an undefined value.
    if (labels.empty()) {
        local_pack<> pack(args_.size());
        (*pack)[0] = v;
        for (size_t i = 1; i < args_.size(); ++i)
            (*pack)[i] = args_[i] ? args_[i]->eval() : Value();
        return apply(f, *pack, exe);
    }
    // With labels the pack is sized by the function's parameters, not by what was written. A
    // negative count cannot size it and one above max_labeled_positions is refused, both before
    // any labelled argument is prepared.
    const long n = f->nb_args();
    if (n < 0 || n > max_labeled_positions) {
        std::ostringstream os;
        show(os, 0);
        CORVALA_ERROR("Function call with named parameters must have less than %zu arguments (got "
                      "%li) in %ss",
                      static_cast<size_t>(max_labeled_positions), n, os.str().c_str());
        error_location(scloc());
        return Value();
    }
    local_pack<> pack(static_cast<size_t>(n));
    arg_mask_t mask;
    if (!prepare_arguments(FctValue(f), *pack, mask, 0)) return Value();
    // A function without parameters has no slot 0, so the receiver is left out of the call.
    if (n == 0) return apply(f, *pack, mask, exe);
    (*pack)[0] = v;
    // The receiver counts as supplied; otherwise the mask would come out one short and a complete
    // call would be taken for a partial one.
    mask.set(0);
    return apply(f, *pack, mask, exe);
}

Value MethodCall::apply(const FunctionDefinition* f, _param_t& pack, CorvTimer* exe) const {
    InstanceContext guard(exe ? exe->core() : nullptr, exe);
    ExecutionState& state = ExecutionState::current();
    // Cleared first, so an error left by an earlier application is not blamed on this call. If the
    // call sets it, the location is added and the flag cleared again, and the function's result is
    // still returned.
    state.application_in_error = false;
    Value r = f->apply(pack);
    if (state.application_in_error) {
        state.application_in_error = false;
        error_location("bad application", scloc());
    }
    return r;
}

// The mask decides the form of the call: with three parameters and bits 0 and 2 set, the count is
// 2 and the function receives the mask as well; with all three bits set it is applied as an
// ordinary full call.
Value MethodCall::apply(const FunctionDefinition* f, _param_t& pack, const arg_mask_t& mask,
                        CorvTimer* exe) const {
    InstanceContext guard(exe ? exe->core() : nullptr, exe);
    ExecutionState& state = ExecutionState::current();
    state.application_in_error = false;
    Value r =
        static_cast<size_t>(f->nb_args()) == mask.count() ? f->apply(pack) : f->apply(pack, mask);
    if (state.application_in_error) {
        state.application_in_error = false;
        error_location("bad application", scloc());
    }
    return r;
}

// ---- local assignments ----

Value IndirectLocalAssignment::eval() const {
    LastExpressionScope scope(this);
    Value h = head_ ? head_->eval() : Value();
    char text[REPORT_BUFFER_SIZE];
    const ExeValue* exe_value = h->as<ExeValue>();
    if (!exe_value) {
        snprintf(text, sizeof text, "Local Assignment '%s' does not refer to a bloc (got a %s)",
                 name.c_str(), h->kindname());
        minimal_corvala_error_message(text);
        error_location("Local assignment: bad lhs", scloc());
        return Value();
    }
    // Number 0 is what a launch returns when it starts nothing, so it gets its own report instead
    // of a search.
    if (exe_value->val == 0) {
        snprintf(text, sizeof text, "Local Assignment '%s' on dummy exe", name.c_str());
        minimal_corvala_error_message(text);
        error_location("Local assignment: bad lhs", scloc());
        return Value();
    }
    // The reference holds the target while the right-hand side runs, which may itself end that
    // instance.
    SharedPtr<CorvTimer> exe = core ? core_find_exe(core, exe_value->val) : nullptr;
    if (!exe) {
        error_location(written_as_action ? "local assignment to a vanished block"
                                         : "Local assignment to a vanished block",
                       scloc());
        return Value();
    }
    // The same back-to-front search as for a dotted read, so a write reaches the variable a read
    // would find. It changes an existing variable and never creates one.
    for (auto it = exe->envs.rbegin(); it != exe->envs.rend(); ++it) {
        if (!*it || !(*it)->is_defined_var(identifier)) continue;
        // The frame is kept apart from the iterator, because evaluating the value can run code
        // that changes the instance's stack. That evaluation waits until a frame is found, so a
        // failed assignment has none of the right-hand side's effects.
        Environment* env = *it;
        Value v = value ? value->eval() : Value();
        env->set_var(identifier, v);
        return v;
    }
    // The wording differs between an assignment written as an action and one used as an
    // expression; both give an undefined value.
    snprintf(text, sizeof text,
             written_as_action
                 ? "Local variable '%s' not found in the context of processus %lu (write)"
                 : "Local variable '%s' not found in the context of processus %lu (assignment)",
             name.c_str(), exe->uid());
    minimal_corvala_error_message(text);
    error_location("Local assignment: bad local var", scloc());
    return Value();
}
