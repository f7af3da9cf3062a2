// The statement-like nodes of function bodies: sequences, returns, with-expressions,
// scoped blocks, lambdas, loops, conditionals and switches.
//
// Nodes own their sub-expressions. Copies are deep, except for the inner function of a
// with, scoped or lambda node, which copies share (it is counted, so whichever copy goes
// last frees it).
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/OwnedLists.h"
#include "Exp/Lowering/LoweredCode.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LetHelper;
class UserFunction;
class AnonymousFunction;
class corvala_core;

class PseudoActions : public NonConstantExpression {
public:
    using NonConstantExpression::NonConstantExpression;
    CORVALA_EXPRESSION_FAMILY(Seq, LastPseudoAction)
    bool is_simple() const override { return false; }
    bool compil_need_terminator() const override { return false; }

protected:
    // The C++ block of a loop body: braces at `t`, the statement one level deeper.
    static bool compil_block(std::ostream& os, const Expression* e, TypEnv& env, Tabulation t);
};

class SeqExpression : public PseudoActions {
public:
    SeqExpression(std::list<Expression*>* elements, const yy::location& loc);
    SeqExpression(const SeqExpression& other) = default; // clones every element
    CORVALA_EXPRESSION_KIND(Seq)
    CORVALA_EXPRESSION_CHILDREN(elements)
    // The single element when there is one, else the sequence.
    Expression* equivalent_exp();

    SeqExpression* clone() const override { return new SeqExpression(*this); }
    Value eval() const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    bool is_simple() const override;
    bool optimize_return() override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool simple_expression() const override { return false; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    OwnedNodes<Expression> elements;
};

class ReturnExpression : public PseudoActions {
public:
    ReturnExpression(Expression* e, const yy::location& loc);
    ReturnExpression(const ReturnExpression& other);
    CORVALA_EXPRESSION_KIND(Return)
    CORVALA_EXPRESSION_CHILDREN(returned)

    ReturnExpression* clone() const override { return new ReturnExpression(*this); }
    Value eval() const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool optimize_return() override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    Owned<Expression> returned;
    bool escaping = true;
    // Set when every node between this return and its function's body hands a pending
    // return up unchanged (sequences, loops, conditionals, switches, scoped blocks): the
    // return then raises the thread's pending flag instead of throwing. Copies start
    // unset, since a copy may be put anywhere. Atomic: copying a block that shares this
    // node unmarks it, perhaps while another thread evaluates it.
    std::atomic<bool> structured{false};
};

// Marks (or unmarks) the returns of a function body that reach the body's top through
// nodes that stop at a pending return only. Lambdas are not entered: their returns
// belong to their own function.
void mark_structured_returns(Expression* body, bool structured);

// An element of a body as the body writes it: an assignment stands alone, without the
// parentheses it takes inside an expression, which would not read back.
std::ostream& show_statement(std::ostream& os, const Expression* e);

class WithExpression : public NonConstantExpression {
public:
    WithExpression(corvala_core* core, std::vector<std::pair<Var*, Expression*>>* bindings,
                   Expression* body, const yy::location& loc);
    // Shares the helper, whose returns then no longer count as structured: the copy may
    // sit where a pending return would not be stopped.
    WithExpression(const WithExpression& other);
    CORVALA_EXPRESSION_KIND(With)
    WithExpression* clone() const override { return new WithExpression(*this); }
    Value eval() const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    // The body and the bindings read the enclosing function's parameters too.
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals) override;
    void change_var_name(const std::string& old_name, const std::string& new_name) override;
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    std::shared_ptr<LetHelper> helper;
    // Shared with the copies: set once there is one, after which the body stays unmarked.
    std::shared_ptr<std::atomic<bool>> copied = std::make_shared<std::atomic<bool>>(false);
};

class ScopedExpression : public NonConstantExpression {
public:
    ScopedExpression(corvala_core* core, std::list<Var*>* locals, Expression* body,
                     const yy::location& loc);
    // Shares the function, unmarking its returns (see WithExpression).
    ScopedExpression(const ScopedExpression& other);
    CORVALA_EXPRESSION_KIND(Scoped)
    ScopedExpression* clone() const override { return new ScopedExpression(*this); }
    Value eval() const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    // The block's body and initial values read the enclosing function's parameters too.
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals) override;
    void change_var_name(const std::string& old_name, const std::string& new_name) override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    bool is_simple() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool optimize_return() override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    std::shared_ptr<UserFunction> function;
    // As for WithExpression.
    std::shared_ptr<std::atomic<bool>> copied = std::make_shared<std::atomic<bool>>(false);
};

class LambdaExpression : public NonConstantExpression {
public:
    LambdaExpression(corvala_core* core, std::list<Var*>* params, Expression* body,
                     const yy::location& loc);
    CORVALA_EXPRESSION_KIND(Lambda)
    LambdaExpression* clone() const override { return new LambdaExpression(*this); }
    Value eval() const override;
    void get_variables(std::set<const Var*, VarPtrLess>&) const override {}
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals) override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    UniqueIdentifier domain;
    std::shared_ptr<AnonymousFunction> definition;
    // Copies of the free variables of the body, evaluated when the lambda is.
    std::shared_ptr<OwnedNodes<Var>> captured;
    std::vector<std::string> declared;
};

class LoopExpression : public PseudoActions {
public:
    static constexpr size_t max_iterations = 0x3ffffffffffffff;

    LoopExpression(Expression* body, Expression* stop, Expression* count, const yy::location& loc);
    LoopExpression(const LoopExpression& other);
    CORVALA_EXPRESSION_KIND(Loop)
    CORVALA_EXPRESSION_CHILDREN(body, stop, count)
    LoopExpression* clone() const override { return new LoopExpression(*this); }
    Value eval() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool simple_expression() const override { return true; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    Owned<Expression> body;
    Owned<Expression> stop;
    Owned<Expression> count;

private:
    // Outside a lowered body (an action's expression), the loop lowers itself on its first
    // evaluation: its parts are fixed once the parser has built it.
    lowering::LoweredCache lowered_;
};

class IfExpression : public PseudoActions {
public:
    IfExpression(Expression* cond, Expression* then_branch, Expression* else_branch, bool simple,
                 const yy::location& loc);
    IfExpression(const IfExpression& other);
    CORVALA_EXPRESSION_KIND(If)
    CORVALA_EXPRESSION_CHILDREN(cond, then_branch, else_branch)
    IfExpression* clone() const override { return new IfExpression(*this); }
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool is_simple() const override { return simple; }
    bool compil_need_terminator() const override { return simple; }
    bool simple_expression() const override { return true; }
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool optimize_return() override;
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;

    Owned<Expression> cond;
    Owned<Expression> then_branch;
    Owned<Expression> else_branch;
    bool simple;
};

class SwitchExpression : public PseudoActions {
public:
    using case_t = std::pair<Expression*, Expression*>;
    SwitchExpression(corvala_core* core, Expression* selector, std::vector<case_t>* cases,
                     const yy::location& loc);
    SwitchExpression(const SwitchExpression& other);
    CORVALA_EXPRESSION_KIND(Switch)
    CORVALA_EXPRESSION_CHILDREN(selector, cases)
    SwitchExpression* clone() const override { return new SwitchExpression(*this); }
    Value eval() const override;
    // Whether a case's value selects the selector's: applied to it when applicable,
    // compared with it otherwise.
    static bool matches(const Value& label, const Value& selector);
    bool simple_expression() const override { return true; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    Owned<Expression> selector;
    OwnedExpressionPairs cases;
};
