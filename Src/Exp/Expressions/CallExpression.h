// Applications f(a1, ..., an), with labeled arguments f(1, y = 2), and the calls that the
// end of a parse binds to a known function.
//
// Per-thread state: the count of call evaluations in progress (at most 1023 at once on a
// thread) and the flag by which a callee tells its call that the application was wrong.
// Each evaluating thread (the host's, the scheduler's, a CPU domain's) has its own, so one
// thread's calls never refuse, or report for, another thread's.
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class corvala_core;
class FunctionDefinition;
class UserFunction;

class CallExpression : public NonConstantExpression {
public:
    // (label or null, argument): the parser's argument list.
    using arg_list_t = std::vector<std::pair<const std::string*, Expression*>>;

    static constexpr long max_nested_calls = 1023;

    // Builds a plain or a labeled call; a positional argument after a labeled one is a
    // syntax error and answers a new Undef node. Takes ownership of the callee and the
    // arguments.
    static Expression* make(corvala_core* core, Expression* callee, const arg_list_t& args,
                            const yy::location& loc);

    CallExpression(corvala_core* core, Expression* callee, std::vector<Expression*> args,
                   const yy::location& loc);
    // Arguments cloned, callee shared; not registered for the optimisation.
    CallExpression(const CallExpression& other);
    CallExpression& operator=(const CallExpression&) = delete;
    ~CallExpression() override;
    ExprKind kind() const override { return ExprKind::Call; }
    CORVALA_EXPRESSION_FAMILY(Call, LastCall)
    CORVALA_EXPRESSION_CHILDREN(callee_, args_)

    CallExpression* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    void set_ambiant_action(const Action* a) override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool is_simple() const override { return true; }
    bool compil_need_terminator() const override { return true; }
    bool simple_expression() const override { return true; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    // Binds the call to its known function when it can; true when rewritten.
    virtual bool optimize();

    // Optimises every call registered since the last pass (of that core only, when
    // given) and forgets them.
    static void optimize_function_call(corvala_core* core = nullptr);
    // Reports a call refused by the nesting limit.
    void stack_dump() const;

    const Expression* callee() const { return callee_.get(); }
    const std::vector<Expression*>& arguments() const { return args_; }
    // The function an optimised call applies directly, else null.
    const FunctionDefinition* optimized_function() const { return fun_; }
    const UserFunction* optimized_user_function() const { return user_fun_; }

    // ---- the lowered evaluation's entry ----
    // `eval` with the pack filled by `fill` (in the order `eval_arguments` fixes) rather
    // than from the argument trees: the same frame, strategy and reports.
    using ArgumentFill = void (*)(const void* context, _param_t& pack);
    Value eval_filled(ArgumentFill fill, const void* context) const;
    // The same on the calling thread's state, which the caller has already read.
    Value eval_filled(ArgumentFill fill, const void* context, ExecutionState& state) const;

protected:
    // Copies of parsed calls share the callee: it lives as long as one of them does.
    bool prefix_ = true;
    OwnedExpressions args_;
    ScoreEnvironment* env_ = nullptr;
    corvala_core* core_ = nullptr;
    const Action* ambient_ = nullptr;
    std::shared_ptr<Expression> callee_;
    const FunctionDefinition* fun_ = nullptr;
    const UserFunction* user_fun_ = nullptr;
    // Set only by the optimisation; a copy keeps `fun_` to name the function only.
    enum class strategy_t : unsigned char {
        plain,
        function,
        user_function
    } strategy_ = strategy_t::plain;

    // The common frame of every evaluation: last expression, nesting count, "bad
    // application" report; `body` makes the result.
    template <class Body>
    Value guarded_eval(Body&& body) const;
    template <class Body>
    Value guarded_eval(ExecutionState& state, Body&& body) const;
    // The same frame for the calls defined in other files.
    Value guarded(const std::function<Value()>& body) const;
    // Evaluates the arguments into the pack in the order the language fixes.
    void eval_arguments(_param_t& pack) const;
    Value eval_plain() const;

private:
    void register_call();
};

// A call refused for want of stack reports once; the calls and operators still pending
// around it would each report their Undef operand in turn (hundreds of thousands of
// lines for a deep recursion). This unwinds them silently to the outermost call of the
// computation, which answers Undef.
struct NestedCallsOverflow {};

class LabeledCallExpression : public CallExpression {
public:
    static constexpr int max_labeled_positions = 64;

    // `all_args` holds the positional arguments, then the labeled ones in label order.
    LabeledCallExpression(corvala_core* core, Expression* callee, std::vector<Expression*> all_args,
                          const std::vector<std::string>& labels, const yy::location& loc);
    LabeledCallExpression(const LabeledCallExpression& other) = default;
    ExprKind kind() const override { return ExprKind::LabeledCall; }
    CORVALA_EXPRESSION_FAMILY(LabeledCall, LastCall)

    LabeledCallExpression* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    bool optimize() override { return false; }

    // Binds positional and labeled arguments into the pack; false after a report.
    bool prepare_arguments(const Value& callee, _param_t& pack, arg_mask_t& mask,
                           int skipped) const;
    void print_args(std::ostream& os) const;

    std::vector<std::string> labels;
    std::vector<UniqueIdentifier> label_ids;
    int nb_positional = 0;
};
