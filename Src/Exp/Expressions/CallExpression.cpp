// Function calls: building, evaluation with the nesting limit, score-time evaluation, the
// binding of known functions after a parse, printing, order and C++ text.
#include "Exp/Expressions/CallExpression.h"
#include "Base/ExecutionState.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/Values.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace {

// The calls built since the last optimisation pass, with the core that built them.
struct CallRegistry {
    // Guards `calls`. It is held while a call enters or leaves and while a pass collects its work,
    // but not while the collected calls are being bound.
    std::mutex lock;
    // Keyed by the call's own address, without ownership: the destructor takes the entry out, and
    // registering the same call twice leaves one entry.
    std::map<CallExpression*, corvala_core*> calls;
};

// The registry is allocated on first use and never deleted, so a call destroyed during static
// destruction still finds a live lock and map.
CallRegistry& call_registry() {
    static CallRegistry* r = new CallRegistry;
    return *r;
}

// The text of `e` for error messages; a null expression gives an empty string.
std::string printed(const Expression* e) {
    if (!e) return std::string();
    std::ostringstream os;
    e->show(os, 0);
    return os.str();
}

// Counts one call evaluation in progress on this thread for its lifetime. A call is
// refused past the nesting limit, and also when the thread's stack is used down to its
// reserve: what a call level costs depends on the expressions around the call.
class NestingGuard {
public:
    // The post-increment keeps the depth before this call in `before_`: the first call on a thread
    // sees 0 and leaves `nb_calls` at 1. The destructor undoes the count on an exception too.
    explicit NestingGuard(ExecutionState& state) : state_(state), before_(state_.nb_calls++) {}
    ~NestingGuard() { --state_.nb_calls; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    // With a limit of N, calls that find 0 to N - 1 others in progress go on, and the one that
    // finds N is refused, provided the stack test passes as well.
    bool refused() const {
        if (before_ >= CallExpression::max_nested_calls) return true;
        // Once the thread's stack is measured the test is one comparison.
        if (!state_.stack_limit) return stack_exhausted();
        // The stack grows towards lower addresses, so a frame below the limit means that the
        // thread has entered its reserve.
        return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < state_.stack_limit;
    }
    // Can hold for a refused call as well: the stack test may refuse the first counted call when
    // the code around it has already used the stack up.
    bool outermost() const { return before_ == 0; }

private:
    // Must stay declared before `before_`: members are initialised in declaration order, and the
    // initialiser of `before_` goes through this reference.
    ExecutionState& state_;
    long before_;
};

void report_unexpected_failure(const char* what) {
    CORVALA_ERROR("Computation aborted: %s", what);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------

Expression* CallExpression::make(corvala_core* core, Expression* callee, const arg_list_t& args,
                                 const yy::location& loc) {
    // Owned from here on, so that a refused call frees every argument, the later ones too.
    Owned<Expression> owned_callee(callee);
    // Filled completely before any check, since an early return in the loop below must still free
    // the arguments not yet looked at.
    OwnedExpressions all;
    for (const auto& [label, e] : args)
        all.push_back(e);
    std::vector<std::string> labels;
    int position = 1;
    for (const auto& [label, e] : args) {
        // Labels may only form the tail of the list. In f(1, x = 2, 3) the third argument has no
        // label while `labels` already holds x, so the error is reported at position 3.
        if (label) {
            labels.push_back(*label);
        } else if (!labels.empty()) {
            CORVALA_ERROR("Bad function call: all unlabeled parameters must appear at the "
                          "begining of the parameter list (error at position %i)",
                          position);
            error_location(loc);
            // The error is counted on the core, and an Undef node is returned rather than null, so
            // that the parser still has an expression to build on.
            if (core) core_add_syntax_error(core);
            return new UndefValue();
        }
        ++position;
    }
    // `all` holds the positional values followed by the labeled ones, in source order; the labeled
    // form relies on this to pair each label with its value.
    if (labels.empty()) return new CallExpression(core, owned_callee.release(), all.release(), loc);
    return new LabeledCallExpression(core, owned_callee.release(), all.release(), labels, loc);
}

CallExpression::CallExpression(corvala_core* core, Expression* callee,
                               std::vector<Expression*> args, const yy::location& loc)
    : NonConstantExpression(loc), args_(std::move(args)), env_(env_from(core)), core_(core),
      callee_(share_part(callee)) {
    // Labeled calls are registered here too, through their base constructor. Binding one has no
    // effect on its evaluation, as its own `eval` does not read `strategy_`.
    register_call();
}

CallExpression::CallExpression(const CallExpression& o)
    : NonConstantExpression(o), prefix_(o.prefix_), args_(o.args_), env_(o.env_), core_(o.core_),
      ambient_(o.ambient_), callee_(o.callee_), fun_(o.fun_), user_fun_(o.user_fun_) {}

CallExpression::~CallExpression() {
    {
        CallRegistry& r = call_registry();
        std::lock_guard<std::mutex> hold(r.lock);
        // Erasing by key does nothing for a call that is not in the map, such as one a pass has
        // already taken out or a copy, which this class's copy constructor does not register.
        r.calls.erase(this);
    }
}

void CallExpression::register_call() {
    CallRegistry& r = call_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.calls[this] = core_;
}

CallExpression* CallExpression::clone() const {
    return new CallExpression(*this);
}

// ---------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------

namespace {

// LastExpressionScope for a call without a location: the enclosing one stays current.
class CallLocation {
public:
    // The previous expression is saved by the initialisers, before the body may replace it, and
    // the destructor puts it back even when the evaluation unwinds.
    CallLocation(ExecutionState& state, const Expression* e, bool located)
        : state_(state), previous_(state.last_expression) {
        if (located) state.last_expression = e;
    }
    ~CallLocation() { state_.last_expression = previous_; }
    CallLocation(const CallLocation&) = delete;
    CallLocation& operator=(const CallLocation&) = delete;

private:
    ExecutionState& state_;
    const Expression* previous_;
};

} // namespace

// Looks up the thread's state once and hands it to the overload that does the work.
template <class Body>
Value CallExpression::guarded_eval(Body&& body) const {
    return guarded_eval(ExecutionState::current(), std::forward<Body>(body));
}

namespace {

// The body's value, made in place; a failure that is not the language's own is reported
// and answers Undef, and a refused nested call unwinds to the outermost call, which
// answers Undef.
template <class Body>
Value caught(Body& body, bool outermost) {
    try {
        // The handlers below depend on their order: the language's own control exceptions must be
        // matched before the general ones, or a user function's return would be reported as a
        // failure and turned into Undef.
        return body();
    } catch (const UserFunctionReturn&) {
        throw;
    } catch (const FunctionDefinition::EvalInterruption&) {
        throw;
    } catch (const NestedCallsOverflow&) {
        // A nested call passes the overflow on. The outermost one drops it and falls through to
        // the Undef below, without a second report.
        if (!outermost) throw;
    } catch (const std::exception& e) {
        // A failing built-in must not unwind the scheduler or a host thread.
        report_unexpected_failure(e.what());
    } catch (...) {
        report_unexpected_failure("unknown failure");
    }
    return Value();
}

// A call refused (nested too deep, or too little stack left) reports once; the calls
// around it unwind silently.
[[gnu::noinline]] Value refused_call(const CallExpression& call, bool outermost) {
    call.stack_dump();
    // Thrown outside this call's own `caught`, so the first handler to see it is that of the
    // enclosing call.
    if (!outermost) throw NestedCallsOverflow{};
    return Value();
}

} // namespace

template <class Body>
Value CallExpression::guarded_eval(ExecutionState& state, Body&& body) const {
    // Declared before the nesting guard and alive until the return, so the "bad application"
    // report below still finds this call, or the enclosing one if this call has no location, as
    // the current expression.
    CallLocation located(state, this, !(loc_ == noloc));
    // Cleared on entry so that an error flagged earlier is not blamed on this call. It is cleared
    // again once reported, so the calls around this one do not repeat the message.
    state.application_in_error = false;
    NestingGuard nesting(state);
    Value result = nesting.refused() ? refused_call(*this, nesting.outermost())
                                     : caught(body, nesting.outermost());
    if (state.application_in_error) {
        state.application_in_error = false;
        if (state.last_expression)
            error_location("bad application", state.last_expression->scloc());
    }
    return result;
}

// The same protection for code outside this source file, where the template's body is not visible;
// the body goes through a std::function instead.
Value CallExpression::guarded(const std::function<Value()>& body) const {
    return guarded_eval(body);
}

// The order of evaluation depends on the count and shows when arguments have side effects: f(a, b,
// c) evaluates c, b, a, while f(a, b, c, d) goes from a to d. A missing argument is passed as
// Undef. `pack` must have room for all of them.
void CallExpression::eval_arguments(_param_t& pack) const {
    const size_t n = args_.size();
    if (n >= 1 && n <= 3) {
        for (size_t i = n; i > 0; --i)
            pack[i - 1] = args_[i - 1] ? args_[i - 1]->eval() : Value();
    } else {
        for (size_t i = 0; i < n; ++i)
            pack[i] = args_[i] ? args_[i]->eval() : Value();
    }
}

// The callee is evaluated before the arguments, and `f` holds its value until the application is
// over. This is the path for a callee known only at run time or one that `optimize` declined.
Value CallExpression::eval_plain() const {
    Value f = callee_ ? callee_->eval() : Value();
    local_pack<> pack(args_.size());
    eval_arguments(*pack);
    return f->apply(*pack);
}

// The two bound strategies skip the evaluation of the callee and use `unchecked_apply`, which is
// sound only because `optimize` has compared the number of arguments with the function's.
Value CallExpression::eval() const {
    switch (strategy_) {
    case strategy_t::function:
        return guarded_eval([this] {
            local_pack<> pack(args_.size());
            eval_arguments(*pack);
            return fun_->unchecked_apply(*pack);
        });
    case strategy_t::user_function:
        return guarded_eval([this] {
            local_pack<> pack(args_.size());
            eval_arguments(*pack);
            return static_cast<const FunctionDefinition*>(user_fun_)->unchecked_apply(*pack);
        });
    case strategy_t::plain:
        break;
    }
    return guarded_eval([this] { return eval_plain(); });
}

// ---- the lowered evaluation's entry ----
Value CallExpression::eval_filled(ArgumentFill fill, const void* context) const {
    // Mirrors `eval` case by case, with `fill` writing the arguments into a pack of `args_.size()`
    // places instead of `eval_arguments`. A change to one of the two belongs in the other.
    switch (strategy_) {
    case strategy_t::function:
        return guarded_eval([&] {
            local_pack<> pack(args_.size());
            fill(context, *pack);
            return fun_->unchecked_apply(*pack);
        });
    case strategy_t::user_function:
        return guarded_eval([&] {
            local_pack<> pack(args_.size());
            fill(context, *pack);
            return static_cast<const FunctionDefinition*>(user_fun_)->unchecked_apply(*pack);
        });
    case strategy_t::plain:
        break;
    }
    return guarded_eval([&] {
        Value f = callee_ ? callee_->eval() : Value();
        local_pack<> pack(args_.size());
        fill(context, *pack);
        return f->apply(*pack);
    });
}

Value CallExpression::eval_filled(ArgumentFill fill, const void* context,
                                  ExecutionState& state) const {
    // Only a bound user function makes use of the state passed in. The other strategies look the
    // current one up again, so `state` has to be that of the running thread.
    if (strategy_ != strategy_t::user_function) return eval_filled(fill, context);
    return guarded_eval(state, [&] {
        local_pack<> pack(args_.size());
        fill(context, *pack);
        return user_fun_->apply_on(*pack, state);
    });
}
// ---- end of the lowered evaluation's entry ----

void CallExpression::stack_dump() const {
    // When reached from `refused_call`, the count includes the refused call itself, whose guard is
    // still alive: a refusal at a limit of N prints N + 1.
    CORVALA_ERROR("Too much nested function calls: stack overflow (%li)",
                  ExecutionState::current().nb_calls);
    std::string name;
    // A bound function gives its own name; otherwise the callee is printed as written in the
    // score.
    if (fun_)
        name = fun_->name();
    else if (user_fun_)
        name = static_cast<const FunctionDefinition*>(user_fun_)->name();
    else
        name = printed(callee_.get());
    CORVALA_ERROR("Terminate function %s", name.c_str());
    error_location("called", scloc());
    CORVALA_ERROR("Computation aborted");
}

std::pair<variability_t, Value> CallExpression::eval_in_score() const {
    const TaggedValue* v = callee_ ? callee_->is_value() : nullptr;
    const FctValue* fv = v ? v->as<FctValue>() : nullptr;
    // Only a callee that is already a function value, and one that allows evaluation at load, is
    // applied here; anything else is left for run time.
    if (!fv || !fv->val || !fv->val->is_evaluable_at_load()) return {VARIABILITY_DYNAMIC, Value()};
    local_pack<> pack(args_.size());
    variability_t var = VARIABILITY_CONSTANT;
    for (size_t i = 0; i < args_.size(); ++i) {
        if (!args_[i]) return {VARIABILITY_DYNAMIC, Value()};
        auto [vi, x] = args_[i]->eval_in_score();
        // One dynamic argument settles the answer: the arguments after it are not evaluated and
        // the function is not applied.
        if (vi == VARIABILITY_DYNAMIC) return {VARIABILITY_DYNAMIC, std::move(x)};
        // Keeps the lowest variability met among the arguments; a call without arguments stays
        // VARIABILITY_CONSTANT.
        if (vi < var) var = vi;
        (*pack)[i] = std::move(x);
    }
    return {var, fv->val->apply(*pack)};
}

// ---------------------------------------------------------------------------------------
// Binding known functions
// ---------------------------------------------------------------------------------------

bool CallExpression::optimize() {
    const TaggedValue* v = callee_ ? callee_->is_value() : nullptr;
    const FctValue* fv = v ? v->as<FctValue>() : nullptr;
    if (!fv || !fv->val) return false;
    const FunctionDefinition* f = fv->val;
    // The bound paths pass the pack on unchecked, so the count must match exactly and no default
    // may be left to fill in. A function of two parameters called with one argument therefore
    // stays on the plain path, through `apply`.
    if (f->nb_args() != static_cast<int>(args_.size()) || f->nb_defaults() != 0) return false;
    if (const ForwardFunction* fwd = f->is_forward()) {
        // A forward declaration that has no definition yet leaves the call unbound, and it goes on
        // evaluating its callee each time.
        f = fwd->do_resolve(false);
        if (!f) return false;
    }
    if (const UserFunction* u = f->user_defined(); u && f->is_user_defined()) {
        // The pointer and the strategy are set together, so `eval` never follows a strategy whose
        // function is missing.
        user_fun_ = u;
        strategy_ = strategy_t::user_function;
    } else {
        fun_ = f;
        strategy_ = strategy_t::function;
    }
    return true;
}

void CallExpression::optimize_function_call(corvala_core* core) {
    // Collected under the lock but bound after its release: the mutex is not recursive, and a call
    // built or destroyed during binding would lock it again. The pointers do not own, so the calls
    // must outlive the loop below.
    std::vector<CallExpression*> todo;
    {
        CallRegistry& r = call_registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (auto it = r.calls.begin(); it != r.calls.end();) {
            // A null core selects the calls of every core.
            if (!core || it->second == core) {
                todo.push_back(it->first);
                it = r.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A call that cannot be bound is not retried by a later pass, since it has left the registry;
    // it simply stays on the plain path.
    for (CallExpression* c : todo)
        c->optimize();
}

// ---------------------------------------------------------------------------------------
// Traversals
// ---------------------------------------------------------------------------------------

void CallExpression::set_ambiant_action(const Action* a) {
    ambient_ = a;
    Expression::set_ambiant_action(a);
}

// ---------------------------------------------------------------------------------------
// Printing, order, C++ text
// ---------------------------------------------------------------------------------------

// The callee is printed at the level of a call's own operands: a nested call stays
// bare, an operator expression gets its parentheses.
constexpr int callee_precedence = 99;

std::ostream& CallExpression::show(std::ostream& os, int precedence) const {
    if (precedence >= 100) os << "(";
    if (callee_) callee_->show(os, callee_precedence);
    os << "(";
    for (size_t i = 0; i < args_.size(); ++i) {
        if (i) os << ", ";
        if (args_[i]) args_[i]->show(os, 0);
    }
    os << ")";
    if (precedence >= 100) os << ")";
    return os;
}

bool CallExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    // The callee goes to a buffer first, because its text decides what has to be written before
    // it.
    std::ostringstream callee;
    const bool ok = callee_ && callee_->compil(callee, env, t, 0);
    // A compiled function hands its caller the tab it answers: the expression holds it. A
    // C function a score or a library declared keeps what it answers: the expression holds
    // a copy.
    const bool generated = callee.str().rfind("f_", 0) == 0;
    const ctype_t result = generated ? expression_ctype(this, env, false) : cType::error();
    const TaggedValue* value = callee_ ? callee_->is_value() : nullptr;
    const FctValue* function = value ? value->as<FctValue>() : nullptr;
    const ExternalFunction* external =
        function && function->val ? function->val->compiled_form() : nullptr;
    const bool declared = external && external->declared_in_score();
    // For a tab of T answered by a declared function f_g, the text is corvala_tab_fresh< T
    // >(corvala_tab_answered(f_g)(a)); for a function compiled from the score it is
    // corvala_tab_fresh< T >(f_g(a)).
    const bool answered = result->is_tab() && declared;
    if (result->is_tab()) os << "corvala_tab_fresh< " << result->content()->cname() << " >(";
    if (answered) os << "corvala_tab_answered(";
    // The parentheses of corvala_tab_answered already enclose the callee, so no second pair is
    // added.
    if (precedence >= 100 && !answered)
        os << "(" << callee.str() << ")";
    else
        os << callee.str();
    if (answered) os << ")";
    // A compiled function given a tab of tabs may replace, and free, its elements: an
    // element given beside it is shared where the caller holds the call's frees, so that
    // the callee's writes reach it as in the interpreter, and goes as a copy elsewhere.
    const bool compiled = generated && !declared;
    // An empty tab given to a function typed in this compilation has its parameter's type.
    const std::string fname = function && function->val ? function->val->name() : std::string();
    const ctype_t ftype = env.exist(fname) && env[fname]->is_fct() ? env[fname] : ctype_t();
    bool args_ok = true;
    os << "(";
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (i) os << ", ";
        // Rebuilt for each argument, so that one parameter's type does not carry over to the next.
        // Arguments count from 0 here and from 1 in `arity`.
        const ExpectedTab expected(env, ftype ? ftype->arity(static_cast<int>(i) + 1) : ctype_t());
        const bool element = compiled && element_of_another_argument(args_[i], args_, env);
        // Records that an element was passed shared; without `may_lend` the argument is wrapped in
        // corvala_tab_own instead.
        if (element && env.may_lend) env.lent = true;
        const bool copied = element && !env.may_lend;
        if (copied) os << "corvala_tab_own(";
        if (!args_[i]) CORVALA_INTERNAL_ERROR();
        // After the first failure the remaining arguments are not compiled, though the punctuation
        // is still written; the false answer tells the caller that the text is unusable.
        args_ok = args_ok && args_[i] && args_[i]->compil(os, env, Tabulation(), 0);
        if (copied) os << ")";
    }
    os << ")";
    if (result->is_tab()) os << ")";
    return ok && args_ok;
}

// ---------------------------------------------------------------------------------------
// Labeled calls
// ---------------------------------------------------------------------------------------

LabeledCallExpression::LabeledCallExpression(corvala_core* core, Expression* callee,
                                             std::vector<Expression*> all_args,
                                             const std::vector<std::string>& labels_,
                                             const yy::location& loc)
    : CallExpression(core, callee, std::move(all_args), loc), labels(labels_) {
    // Parallel to `labels`: the identifiers are computed once here, and each evaluation looks
    // positions up with them.
    for (const std::string& l : labels)
        label_ids.push_back(unique_id(l));
    // In f(1, 2, x = 3) there are three arguments and one label, hence two positional ones, and
    // the value of label k is `args_[nb_positional + k]`. The count is read from `args_` because
    // `all_args` has been moved from.
    nb_positional = static_cast<int>(args_.size() - labels.size());
}

LabeledCallExpression* LabeledCallExpression::clone() const {
    return new LabeledCallExpression(*this);
}

Value LabeledCallExpression::eval() const {
    return guarded_eval([this]() -> Value {
        Value f = callee_ ? callee_->eval() : Value();
        const int n = f->nb_args();
        // Checked before the pack is made: a negative count converted to size_t would ask for a
        // huge pack.
        if (n < 0 || n > max_labeled_positions) {
            std::string text = printed(this);
            CORVALA_ERROR("Function call with named parameters must have less than %zu arguments "
                          "(got %i) in %ss",
                          static_cast<size_t>(max_labeled_positions), n, text.c_str());
            error_location(scloc());
            return Value();
        }
        // Sized by the callee's parameters, not by the arguments written, since a label may name
        // any position.
        local_pack<> pack(static_cast<size_t>(n));
        arg_mask_t mask;
        if (!prepare_arguments(f, *pack, mask, -1)) return Value();
        // With three parameters x, y, z, the call f(1, z = 3) sets bits 0 and 2; two of three are
        // bound, so the mask goes along to say which places of the pack are filled.
        if (mask.count() == static_cast<size_t>(n)) return f->apply(*pack);
        return f->apply(*pack, mask);
    });
}

bool LabeledCallExpression::prepare_arguments(const Value& callee, _param_t& pack, arg_mask_t& mask,
                                              int skipped) const {
    // The position `skipped` is neither evaluated nor bound; -1 skips nothing. After a false
    // answer the pack and the mask may be partly filled and are not to be applied.
    const size_t n = pack.size();
    for (int i = 0; i < nb_positional; ++i) {
        if (i == skipped) continue;
        // Positions beyond the callee's are not bound: the callee then sees too few
        // arguments, never a write outside its pack.
        if (static_cast<size_t>(i) >= n) {
            std::string text = printed(this);
            CORVALA_ERROR("Bad function call: too many arguments (%i) for the function %s",
                          nb_positional, text.c_str());
            error_location(scloc());
            return false;
        }
        pack[i] = args_[i] ? args_[i]->eval() : Value();
        mask.set(i);
    }
    for (size_t k = 0; k < labels.size(); ++k) {
        const Expression* arg = args_[nb_positional + k];
        // A result of 0 or more is a position counted from 0; -1 and -2 have their own messages
        // below. These tests come before the comparison with `skipped`, so an unknown label is not
        // mistaken for the -1 that means no skip.
        const int a = callee->argpos(label_ids[k]);
        const char* label = labels[k].c_str();
        if (a == -2) {
            std::string callee_text = printed(callee_.get());
            CORVALA_ERROR("Bad function call: parameter %s already specified for the function %s",
                          label, callee_text.c_str());
        } else if (a == -1) {
            std::string text = printed(this);
            CORVALA_ERROR("Bad function call: unknow parameter name %s in %s", label, text.c_str());
        } else if (a < 0 || static_cast<size_t>(a) >= n) {
            std::string text = printed(this);
            CORVALA_ERROR("Bad labeled parameter %s specification in function call %s", label,
                          text.c_str());
        } else if (a == skipped) {
            continue;
        } else if (a < nb_positional) {
            // If x is the first parameter, f(1, x = 2) finds position 0 below the one positional
            // argument and is refused.
            std::string text = printed(this);
            CORVALA_ERROR("Bad function call: named argument %s (position %i) redefines an unamed "
                          "parameter in %s",
                          label, a, text.c_str());
        } else if (mask.test(a)) {
            // Positional places are ruled out above, so a bit already set comes from an earlier
            // label, as in f(x = 1, x = 2).
            std::string text = printed(this);
            CORVALA_ERROR(
                "Bad function call: named argument %s (position %i) already defined in %s", label,
                a, text.c_str());
        } else {
            // The value is evaluated only once its place is known to be valid and free, so a
            // refused label has no side effects of its own.
            pack[a] = arg ? arg->eval() : Value();
            mask.set(a);
            continue;
        }
        // Reached by the error branches only; the accepted and skipped labels have gone on to the
        // next one.
        error_location(scloc());
        return false;
    }
    return true;
}

std::pair<variability_t, Value> LabeledCallExpression::eval_in_score() const {
    // A labeled call is left to run time even when its callee and arguments are constant.
    return {VARIABILITY_DYNAMIC, Value()};
}

void LabeledCallExpression::print_args(std::ostream& os) const {
    // Shared by both loops, so a call with labels alone starts without a comma.
    bool first = true;
    for (int i = prefix_ ? 0 : 1; i < nb_positional; ++i) {
        if (!first) os << ", ";
        first = false;
        if (args_[i]) args_[i]->show(os, 0);
    }
    for (size_t k = 0; k < labels.size(); ++k) {
        if (!first) os << ", ";
        first = false;
        os << labels[k] << " = ";
        if (const Expression* a = args_[nb_positional + k]) a->show(os, 0);
    }
}

std::ostream& LabeledCallExpression::show(std::ostream& os, int precedence) const {
    if (precedence >= 100) os << "(";
    if (callee_) callee_->show(os, callee_precedence);
    os << "(";
    print_args(os);
    os << ")";
    if (precedence >= 100) os << ")";
    return os;
}

bool LabeledCallExpression::compil(std::ostream& os, TypEnv& env, Tabulation t,
                                   int precedence) const {
    // Refused before anything is written to `os`.
    if (!labels.empty()) {
        CORVALA_ERROR("compilation: labeled argument in function application not yet implemented");
        error_location(scloc());
        return false;
    }
    return CallExpression::compil(os, env, t, precedence);
}

// ---------------------------------------------------------------------------------------
// @is_undef
// ---------------------------------------------------------------------------------------

Expression* Expression::make_is_undef(corvala_core* core, Expression* e, const yy::location& loc) {
    // A variable gets a dedicated test node instead of a function call. The node is built from
    // `*v` before `e` is released, as `v` and `e` are the same object.
    if (Var* v = dyn_cast<Var>(e)) {
        Expression* test = new TestVariableUnInitialized(*v);
        ARoot::release(nullptr, e);
        return test;
    }
    Expression* f = get_functional_value_from_name(core, "@is_undef", loc);
    return new CallExpression(core, f, std::vector<Expression*>{e}, loc);
}
