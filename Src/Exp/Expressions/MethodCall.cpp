#include "Exp/Expressions/MethodCall.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Proc.h"

#include <sstream>

namespace {

constexpr int receiver_precedence = 49;

std::string without_at(const std::string& name) {
    return !name.empty() && name[0] == '@' ? name.substr(1) : name;
}

} // namespace

std::vector<Expression*> MethodCall::all_args(std::vector<Expression*> args,
                                              const labeled_list_t& labeled) {
    for (const auto& [label, e] : labeled)
        args.push_back(e);
    return args;
}

std::vector<std::string> MethodCall::labels_of(const labeled_list_t& labeled) {
    std::vector<std::string> labels;
    for (const auto& l : labeled)
        labels.push_back(l.first);
    return labels;
}

MethodCall::MethodCall(corvala_core* core, const std::string& name_, std::vector<Expression*> args,
                       const labeled_list_t& labeled, const yy::location& loc)
    : LabeledCallExpression(core, new StringValue(std::make_shared<std::string>(name_)),
                            all_args(std::move(args), labeled), labels_of(labeled), loc),
      method_id(unique_id(without_at(name_))), name(name_) {
    // The receiver is printed before the dot, never again among the arguments.
    prefix_ = false;
}

MethodCall* MethodCall::clone() const {
    return new MethodCall(*this);
}

const FunctionDefinition* MethodCall::get_function(const std::string& n) const {
    if (!env_) return nullptr;
    return env_->get_function(!n.empty() && n[0] == '@' ? n : "@" + n);
}

Value MethodCall::eval() const {
    return guarded([this]() -> Value {
        const Value receiver = !args_.empty() && args_[0] ? args_[0]->eval() : Value();
        return dispatch(receiver);
    });
}

Value MethodCall::dispatch(const Value& v) const {
    const char* n = name.c_str();
    if (named_function()) {
        if (const FunctionDefinition* f = get_function(name))
            return eval_function_call(f, v, nullptr);
        CORVALA_ERROR("Unknown function %s", n);
        error_location("bad infix function call", scloc());
        return Value();
    }
    const FunctionDefinition* f = get_function(name);
    if (const ExeValue* e = v->as<ExeValue>()) {
        // Held until the method returns: the instance may end while it runs.
        SharedPtr<CorvTimer> exe = env_ ? env_->find_exeuid(e->val) : nullptr;
        if (exe && exe->proc) {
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
    if (labels.empty()) {
        local_pack<> pack(args_.size());
        (*pack)[0] = v;
        for (size_t i = 1; i < args_.size(); ++i)
            (*pack)[i] = args_[i] ? args_[i]->eval() : Value();
        return apply(f, *pack, exe);
    }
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
    if (n == 0) return apply(f, *pack, mask, exe);
    (*pack)[0] = v;
    mask.set(0);
    return apply(f, *pack, mask, exe);
}

Value MethodCall::apply(const FunctionDefinition* f, _param_t& pack, CorvTimer* exe) const {
    InstanceContext guard(exe ? exe->core() : nullptr, exe);
    ExecutionState& state = ExecutionState::current();
    state.application_in_error = false;
    Value r = f->apply(pack);
    if (state.application_in_error) {
        state.application_in_error = false;
        error_location("bad application", scloc());
    }
    return r;
}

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

std::pair<variability_t, Value> MethodCall::eval_in_score() const {
    return {VARIABILITY_DYNAMIC, Value()};
}

std::ostream& MethodCall::show(std::ostream& os, int precedence) const {
    const Expression* receiver = args_.empty() ? nullptr : args_[0];
    if (precedence > receiver_precedence) os << "(";
    if (receiver) receiver->show(os, 0);
    if (precedence > receiver_precedence) os << ")";
    os << "." << name << "(";
    print_args(os);
    return os << ")";
}

bool MethodCall::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    auto refuse = [this](const char* fmt, const char* arg) {
        CORVALA_ERROR(fmt, arg);
        error_location(scloc());
        return false;
    };
    if (!labels.empty()) {
        CORVALA_ERROR("compilation: labeled argument in method application not yet implemented");
        error_location(scloc());
        return false;
    }
    auto write = [&](const FunctionDefinition* g) {
        FctValue(g).compil(os, env, t, 0);
        return ::compil(os, args_, env, "(", ", ", ")");
    };
    const FunctionDefinition* f = get_function(name);
    if (f && named_function()) return write(f);
    int candidates = f ? 1 : 0;
    ProcDefinition* chosen = nullptr;

    const Var* receiver = args_.empty() ? nullptr : dyn_cast<Var>(args_[0]);
    ProcDefinition* current = env.scope();
    if (receiver && receiver->name == "$THISOBJ" && current && current->method(method_id))
        return write(current->method(method_id));

    env.iter_specified_method([&](ProcDefinition* def, UniqueIdentifier m) {
        if (m == method_id) {
            ++candidates;
            chosen = def;
        }
    });
    if (candidates == 0 && env_) {
        for (const auto& [pname, def] : env_->proc_table())
            if (def && def->method(method_id)) {
                ++candidates;
                chosen = def;
            }
        if (candidates == 0)
            return refuse("compilation: %s is not a function nor a method", name.c_str());
    }
    if (candidates >= 2)
        return refuse("compilation: method %s is ambiguous (appears in several compiled obj)",
                      name.c_str());
    if (f) return write(f);
    const FunctionDefinition* m = chosen ? chosen->method(method_id) : nullptr;
    if (!m) return refuse("compilation: %s is not a function nor a method", name.c_str());
    return write(m);
}
