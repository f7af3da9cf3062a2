// Functions written in a score: `UserFunction`, with its traced form, the anonymous
// functions of lambdas and the helper of with-expressions, and the exception that
// carries a non-tail return out of a body.
//
// The argument pack an application installs is recorded per thread, as a stack of
// (function, pack) frames: `current_args()` answers the innermost frame of the function
// on the calling thread. So a recursive application sees its own pack, and the same
// function applied at once on a CPU-domain thread and on the scheduler's thread never
// sees the other thread's arguments.
#pragma once

#include "Base/ExecutionState.h"
#include "Exp/Expressions/OwnedLists.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Exp/Lowering/LoweredCode.h"
#include "Exp/Values/Values.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class Var;
struct VarPtrLess;

// The value of a `return` that is not in tail position, on its way to the nearest
// application of a user function.
class UserFunctionReturn : public std::exception {
public:
    explicit UserFunctionReturn(const Value& v) : value(v) {}
    const char* what() const noexcept override { return "return value of SeqExpression"; }
    Value value;
};

class UserFunction : public FunctionDefinition {
public:
    UserFunction(ScoreEnvironment* env, const std::string& name, std::list<Var*>* params,
                 std::list<Expression*>* defaults, Expression* body, const yy::location& loc,
                 bool finalize, ProcDefinition* method_of = nullptr, corvala_core* core = nullptr);
    // A method of the object definition registered as `object_name`: "$THISOBJ" is put in
    // front of the parameters. Null, after a report, when there is no such definition (what
    // was handed over is then released).
    static UserFunction* make_method(ScoreEnvironment* env, const std::string& method_name,
                                     std::list<Var*>* params, std::list<Expression*>* defaults,
                                     Expression* body, const std::string& object_name,
                                     const yy::location& loc);
    // A function without parameters nor body, registered nowhere.
    explicit UserFunction(const std::string& name);
    ~UserFunction() override;

    using FunctionDefinition::show;
    std::ostream& show(std::ostream& os) const override;
    ProcDefinition* is_method_local() const override { return method_of; }
    Value apply(_param_t& args) const override;
    Value unchecked_apply(_param_t& args) const override;
    // `unchecked_apply` on the calling thread's state, which the caller has already read.
    Value apply_on(_param_t& args, ExecutionState& state) const;
    using FunctionDefinition::apply;
    using FunctionDefinition::argpos;
    int argpos(UniqueIdentifier label) const override;
    const std::string* label(int i) const override;
    int nb_defaults() const override { return static_cast<int>(defaults.size()); }
    Expression* default_val(int i) const override;
    bool is_traced() const override { return traced_; }
    bool is_user_defined() const override { return true; }
    const UserFunction* user_defined() const override { return this; }
    const ExternalFunction* as_C_external_function() const override { return compiled; }
    const ExternalFunction* as_wrapped_external_function() const override { return compiled; }
    void register_compiled_form(const ExternalFunction* f) override;
    const ExternalFunction* compiled_form() const override { return compiled; }
    // A C++ function "f_<name>" typed by the signature that `types` records for the name.
    bool compil(std::ostream& os, TypEnv& types, Tabulation t, int flags) const override;
    void compute_and_propage(Score* score) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const override;

    // Scoped expressions (and with-expressions through LetHelper): a fresh frame whose
    // positions the defaults (bindings) fill in order, then the body.
    virtual Value letapply() const;

    // The lowered body that applications run now, or null when they run the tree.
    const lowering::LoweredCode* lowered_body() const {
        if (!body || !lowering::enabled()) return nullptr;
        return &lowered_.get(body.get(), this);
    }

    // The pack of this function's innermost application on the calling thread, or null.
    _param_t* current_args() const;

    // Tracing changes the behaviour in place: every value and call designating the
    // function stays valid.
    // The C name belongs to the other kind: it is forgotten, the compiled form is kept.
    void switch_to_traced_user_function() {
        traced_ = true;
        c_name.clear();
    }
    void switch_to_user_function() {
        traced_ = false;
        c_name.clear();
    }

    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const;
    // Forwarded to the body and the defaults.
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals);
    void set_env(Environment* e, const std::list<std::string>& locals, int level);
    void change_var_name(const std::string& old_name, const std::string& new_name);

    // Makes a pack the current arguments of a function on this thread for its lifetime.
    class ArgsScope : public ArgumentFrame {
    public:
        ArgsScope(const UserFunction* f, _param_t* args);
        // Inline: every application makes one.
        ArgsScope(const UserFunction* f, _param_t* args, ExecutionState& state)
            : state_(state), fn_(f), args_(args) {
            previous = state_.top_frame;
            state_.top_frame = this;
        }
        ~ArgsScope() { state_.top_frame = previous; }
        ArgsScope(const ArgsScope&) = delete;
        ArgsScope& operator=(const ArgsScope&) = delete;

    private:
        ExecutionState& state_;
        const UserFunction* fn_;
        _param_t* args_;
        friend class UserFunction;
    };

    // Whether an application that catches returns is in progress on this thread: a
    // return with none around it yields its value instead of throwing.
    static bool return_is_caught();
    // Raised by a structured return (see ReturnExpression) on its way up to the
    // application, which lowers it; the nodes in between stop at once.
    static constinit thread_local bool return_pending;

    OwnedNodes<Var> params;
    Owned<Expression> body;
    std::vector<std::string> param_names;
    ProcDefinition* method_of = nullptr;
    std::map<UniqueIdentifier, int> param_positions;
    OwnedExpressions defaults;
    const ExternalFunction* compiled = nullptr;
    // The local names already declared in the C++ text generated for the function.
    mutable std::set<std::string> declared_in_compilation;

protected:
    // The body with `args` as current pack; a non-tail return's value is the result.
    Value run_body(_param_t& args) const;
    Value run_body(_param_t& args, ExecutionState& state) const;
    Value plain_apply(_param_t& args) const;
    Value traced_apply(_param_t& args) const;
    // Evaluates `exprs` in order into a fresh frame, then the body.
    Value frame_apply(const std::vector<Expression*>& exprs) const;
    // The body on the pack of the running application: lowered unless lowering is off.
    Value eval_body(_param_t& args) const;
    Value eval_body(_param_t& args, ExecutionState& state) const;
    void bind_defaults_and_body(const std::vector<std::string>& locals);
    void finalize_with(corvala_core* core);

    bool traced_ = false;
    // The lowered body, dropped whenever the body's bindings change.
    lowering::LoweredCache lowered_;
};

// A user function whose applications are traced on the console.
class TracedUserFunction : public UserFunction {
public:
    template <class... A>
    explicit TracedUserFunction(A&&... a) : UserFunction(std::forward<A>(a)...) {
        traced_ = true;
    }
    // The depth of traced calls in progress (per thread).
    static thread_local Tabulation tab;
};

// The function of a lambda expression: printed as its lambda text.
class AnonymousFunction : public UserFunction {
public:
    AnonymousFunction(const std::string& name, std::list<Var*>* params, Expression* body,
                      const yy::location& loc, bool finalize, ProcDefinition* method_of = nullptr,
                      corvala_core* core = nullptr);
    using UserFunction::show;
    std::ostream& show(std::ostream& os) const override;
    std::string name() const override;
};

// The function behind a with-expression: one position per bound variable, filled in
// order by its binding (each sees those before it), then the body.
class LetHelper : public UserFunction {
public:
    LetHelper(ScoreEnvironment* env, std::list<Var*>* vars, std::list<Expression*>* exprs,
              Expression* body, const yy::location& loc, bool sequential);
    using UserFunction::show;
    std::ostream& show(std::ostream& os) const override;
    bool is_user_defined() const override { return false; }
    Value letapply() const override;
    // Local declarations, one per binding, then the body.
    bool compil(std::ostream& os, TypEnv& types, Tabulation t, int flags) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const override;

    OwnedExpressions bindings;
};
