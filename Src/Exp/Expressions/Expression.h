// The expression base: the abstract root of every node of the expression trees of the
// score language, and of the value objects themselves (a value is a constant
// expression), with the located and dynamic intermediate bases, static reduction,
// finalisation, the last evaluated expression and the printers of lists.
//
// Entry: `Expression`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/expressions.md.
//
// This file declares the virtual operations in their slot order with their base
// behaviour. The value classes override what values answer; each node family has its own
// file pair (ScoreConstant, OperatorExpression, Literals, TabAccess, ...).
#pragma once

#include "Base/ARoot.h"
#include "Base/ExecutionState.h"
#include "Base/Tabulation.h"
#include "Base/location.h"

#include <bitset>
#include <cassert>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <ranges>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class Value;
class TaggedValue;

// Neighbours named by the signatures below; each is defined by its own subsystem.
class Environment;      // a frame of variables
class ScoreEnvironment; // the per-instance run-time state
class corvala_core;
class TypEnv; // the typing environment of the run-time compiler
class cType;  // a C type of the run-time compiler
template <class T>
class SharedPtr;
class UserFunction;
class Var;
struct VarPtrLess; // the order of sets of variables
class Action;
class Bloc;
class Score;
class AssignmentExpression;
class SimpleAssignment;
class TabAccess;
class TempoVarAttributes;
class ActionAsExpression;
class SeqExpression;
class ScoreConstant;
class corvala_core;

// The first part of the answer of `eval_in_score`.
enum variability_t : int {
    VARIABILITY_DYNAMIC = 0,  // undetermined before run time; the value part is Undef
    VARIABILITY_SCORE = 1,    // fixed by the score once it is read
    VARIABILITY_CONSTANT = 2, // a constant
};

// The node classes, family by family: the kinds of a family and of its subclasses are
// contiguous, so that a family's `classof` is one range test. `Other` is every node
// class that no code asks about by class (test doubles, for one).
enum class ExprKind : unsigned char {
    Other,
    Value,
    ScoreConstant,
    // Reference, Var and their subclasses
    Var,
    TempoVarAttributes,
    SpecialVariable,
    LastReference = SpecialVariable,
    // AssignmentExpression
    SimpleAssignment,
    TempoVarParamAssignment,
    LastSimpleAssignment = TempoVarParamAssignment,
    IndirectLocalAssignment,
    TabAssignment,
    LastAssignment = TabAssignment,
    Unary,
    Binary,
    TabDefinition,
    MapDefinition,
    NimDefinition,
    TabAccess,
    // CallExpression
    Call,
    LabeledCall,
    MethodCall,
    LastCall = MethodCall,
    DateVar,
    VarHistories,
    TabComprehension,
    ActionAsExpression,
    With,
    Scoped,
    Lambda,
    // PseudoActions
    Seq,
    Return,
    Loop,
    If,
    Switch,
    ParFor,
    LastPseudoAction = ParFor,
    LastKind = ParFor,
};

// Class tests over `ExprKind`: `isa<T>(e)`, `dyn_cast<T>(e)` and `cast<T>(e)` ask
// `T::classof(e)`. A null node is of no class: `isa` answers false and `dyn_cast` null.
template <class To, class From>
bool isa(const From* e) {
    return e && To::classof(e);
}
template <class To, class From>
To* dyn_cast(From* e) requires(!std::is_const_v<From>) {
    return isa<To>(e) ? static_cast<To*>(e) : nullptr;
}
template <class To, class From>
const To* dyn_cast(const From* e) {
    return isa<To>(e) ? static_cast<const To*>(e) : nullptr;
}
template <class To, class From>
To* cast(From* e) requires(!std::is_const_v<From>) {
    assert(isa<To>(e));
    return static_cast<To*>(e);
}
template <class To, class From>
const To* cast(const From* e) {
    assert(isa<To>(e));
    return static_cast<const To*>(e);
}

// The `classof` of a class that is one kind, and of a family (a range of kinds).
#define CORVALA_EXPRESSION_KIND(K)                                                                 \
    ExprKind kind() const override {                                                               \
        return ExprKind::K;                                                                        \
    }                                                                                              \
    static bool classof(const Expression* e) {                                                     \
        return e->kind() == ExprKind::K;                                                           \
    }
#define CORVALA_EXPRESSION_FAMILY(FIRST, LAST)                                                     \
    static bool classof(const Expression* e) {                                                     \
        const ExprKind k = e->kind();                                                              \
        return k >= ExprKind::FIRST && k <= ExprKind::LAST;                                        \
    }

class Expression : public ARoot {
public:
    // Class identity: a per-class static; identities of different classes compare in
    // the fixed order (`order`, below).
    struct _etag_t {
        int order;
    };
    // The fixed order of class identities, first to last.
    enum etag_order : int {
        ETAG_TaggedValue = 1,
        ETAG_Anchor,
        ETAG_Var,
        ETAG_SpecialVariable,
        ETAG_TempoVarAttributes,
        ETAG_TestVariableUnInitialized,
        ETAG_TestParameterUnInitialized,
        ETAG_DotExpression,
        ETAG_DotBloc,
        ETAG_DspVar,
        ETAG_SimpleAssignment,
        ETAG_IndirectLocalAssignment,
        ETAG_TabAssignmentExpression,
        ETAG_TempoVarParamAssignment,
        ETAG_UnaryExpression,
        ETAG_BinaryExpression,
        ETAG_TabDefinition,
        ETAG_TabAccess,
        ETAG_MapDefinition,
        ETAG_NimDefinition,
        ETAG_CallExpression,
        ETAG_MethodCall,
        ETAG_DateVar,
        ETAG_VarHistories,
        ETAG_TabComprehension,
        ETAG_ActionAsExpression,
        ETAG_WithExpression,
        ETAG_LambdaExpression,
        ETAG_SeqExpression,
        ETAG_ScopedExpression,
        ETAG_ReturnExpression,
        ETAG_LoopExpression,
        ETAG_ParForExpression,
        ETAG_IfExpression,
        ETAG_SwitchExpression,
    };

    using ARoot::show;

    // ---- virtual operations, in the slot order ----
    std::ostream& show(std::ostream& os) const override; // show(os, 0)
    ~Expression() override = default;
    virtual Expression* clone() const = 0;
    virtual const yy::location& scloc() const; // noloc
    virtual Value eval() const = 0;
    virtual Value eval_with_current_pos(double position) const;    // eval()
    virtual std::pair<variability_t, Value> eval_in_score() const; // (0, Undef)
    // The children: `for_each_child` calls `f` on every child slot in the node's fixed
    // order (a slot may be null); a leaf has none. The walks below visit the children in
    // that order unless a node overrides them, and so does the structural comparison.
    // Binding walks change nodes (a reference records where its variable lives), so they
    // are not const.
    using ChildVisitor = std::function<void(Expression*)>;
    using ConstChildVisitor = std::function<void(const Expression*)>;
    // Where the load keeps the depth of the tree under this node, when it keeps one: the
    // grammar sets it from the children's as it builds (a node without one counts one).
    virtual std::uint32_t* depth_slot() { return nullptr; }
    virtual void for_each_child(const ChildVisitor& f);
    virtual void for_each_child(const ConstChildVisitor& f) const;
    virtual void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names);
    virtual void change_var_name(const std::string& old_name, const std::string& new_name);
    virtual void get_variables(std::set<const Var*, VarPtrLess>& vars) const;
    virtual void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const; // get_variables
    virtual void set_env(Environment* env, const std::list<std::string>& locals, int level);
    virtual void set_ambiant_action(const Action* a);
    virtual void compute_and_propage(const std::bitset<32>& tracks, Score* score) const;
    virtual void set_parent(Bloc* b);
    virtual bool check_variable_environment() const;
    virtual bool is_simple() const { return true; }
    virtual bool optimize_return() { return false; }
    // Writes C++ text; answers whether it succeeded. Default: a report and a comment.
    virtual bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const;
    // The C type of a node the run-time compiler cannot type (see `expression_ctype`): a
    // report and the error type.
    SharedPtr<const cType> ctype(TypEnv& env) const;
    virtual bool compil_need_terminator() const { return true; }
    virtual void embed() {}
    virtual bool auto_delimited() const { return false; }
    virtual bool simple_expression() const { return true; }
    virtual std::ostream& show(std::ostream& os, int precedence) const = 0;
    // With c = compare(*this, other): == is c = 0, != is c != 0, < is c > 0, <= is
    // c >= 0, > is c < 0, >= is c <= 0.
    virtual bool operator<(const Expression& other) const;
    virtual bool operator<=(const Expression& other) const;
    virtual bool operator>(const Expression& other) const;
    virtual bool operator>=(const Expression& other) const;
    virtual bool operator==(const Expression& other) const;
    virtual bool operator!=(const Expression& other) const;
    // The class identity; by default the one of the node's kind. A node of kind `Other`
    // must answer its own.
    virtual const _etag_t* etag() const;
    // Three-way comparison with an expression of the same class; by default the
    // structural comparison of the children.
    virtual long compare_with(const Expression* other) const;

    // The class of the node, for `isa` and `dyn_cast`. A virtual, not a field: a value
    // object is a node too and the value cell leaves it no room for one.
    virtual ExprKind kind() const { return ExprKind::Other; }

    // ---- non-virtual ----
    // The children compared slot by slot after their number; an empty slot comes before
    // a child.
    long compare_children_with(const Expression& other) const;

    // The constant this node stands for: the value itself, or the value a score constant
    // holds; null for any other node.
    const TaggedValue* is_value() const;

    // Difference of the identities in the fixed order when the classes differ, else
    // compare_with.
    long compare(const Expression& other) const;

    // The process-wide map from identity to display name (filled by `register_etag`).
    // Answers null for an identity never registered.
    static const char* etag_name(const _etag_t* t);
    // Makes a class identity: called once per class, on the first call of its `etag`:
    //     static const _etag_t* t = register_etag(ETAG_Var, "Var"); return t;
    static const _etag_t* register_etag(etag_order order, const char* display_name);

    // The variability part of `eval_in_score` (the value is discarded).
    variability_t variability() const;

    // Folds this node when it is a constant of the score: a new value node (a
    // `ScoreConstant` for a shared-payload value), else this node itself. The old node
    // is neither changed nor destroyed; the caller decides what becomes of it.
    Expression* reduce_static();

    // Binds a parsed expression to the global environment of its instance (the
    // environment the core exposes as an `Environment`): `set_env` at the global level
    // -666 with no local names. Does nothing for null.
    static void finalize(Expression* e, Environment* global_env);
    // The same in the global environment of a core; without a core there is nothing to
    // bind to and the expression is left as parsed.
    static void finalize(Expression* e, corvala_core* core);

    // The test that `e` is undefined: a variable's own test for a variable, else a call
    // of "@is_undef". Takes ownership of `e`.
    static Expression* make_is_undef(corvala_core* core, Expression* e, const yy::location& loc);

    // ---- the last evaluated expression ----
    // The located expression that the evaluations which may fail (assignments, calls,
    // accesses, conditionals, negations) of this thread are inside, or null. It is per
    // thread, so that two instances evaluating on two threads never read each other's.
    // It is set for the time of an evaluation only (`LastExpressionScope`) and goes back
    // to the enclosing one afterwards, so it always names a node still being evaluated,
    // never one whose tree was destroyed since. It lives in the thread's `ExecutionState`.
    class LastExpressionScope {
    public:
        explicit LastExpressionScope(const Expression* e)
            : previous_(ExecutionState::current().last_expression) {
            ExecutionState::current().last_expression = e;
        }
        ~LastExpressionScope() { ExecutionState::current().last_expression = previous_; }
        LastExpressionScope(const LastExpressionScope&) = delete;
        LastExpressionScope& operator=(const LastExpressionScope&) = delete;

    private:
        const Expression* previous_;
    };

    // Reports the last evaluated expression ("Error evaluating '%s'" on the console, then
    // its location, counted) and forgets it; nothing when there is none.
    static void print_last_expression();
};

// The child slots a node hands to `for_each_child`: a pointer to a node, an owning or a
// shared pointer, and vectors and pairs of these.
namespace expression_slots {
template <class F, class T>
requires std::is_base_of_v<Expression, T>
void visit(const F& f, T* e) {
    f(e);
}
template <class F, class T, class D>
void visit(const F& f, const std::unique_ptr<T, D>& p) {
    f(p.get());
}
template <class F, class T>
void visit(const F& f, const std::shared_ptr<T>& p) {
    f(p.get());
}
template <class F, class A, class B>
void visit(const F& f, const std::pair<A, B>& p) {
    visit(f, p.first);
    visit(f, p.second);
}
template <class F, class R>
requires std::ranges::range<R>
void visit(const F& f, const R& list) {
    for (const auto& x : list)
        visit(f, x);
}
template <class F, class... Slots>
void visit_all(const F& f, const Slots&... slots) {
    (visit(f, slots), ...);
}
} // namespace expression_slots

// The two `for_each_child` of a node, from its slots in order.
#define CORVALA_EXPRESSION_CHILDREN(...)                                                           \
    void for_each_child(const ChildVisitor& f) override {                                          \
        expression_slots::visit_all(f, __VA_ARGS__);                                               \
    }                                                                                              \
    void for_each_child(const ConstChildVisitor& f) const override {                               \
        expression_slots::visit_all(f, __VA_ARGS__);                                               \
    }

// The children of a node that come as a list: each owned by the list (released with it,
// cloned into a copy of it), read as a vector of pointers.
class OwnedExpressions {
public:
    OwnedExpressions() = default;
    explicit OwnedExpressions(std::vector<Expression*> items) : items_(std::move(items)) {}
    OwnedExpressions(const OwnedExpressions& other);
    OwnedExpressions(OwnedExpressions&& other) noexcept : items_(std::move(other.items_)) {
        other.items_.clear();
    }
    OwnedExpressions& operator=(const OwnedExpressions&) = delete;
    OwnedExpressions& operator=(OwnedExpressions&& other) noexcept;
    ~OwnedExpressions();

    const std::vector<Expression*>& items() const { return items_; }
    operator const std::vector<Expression*>&() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Expression* operator[](std::size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    void push_back(Expression* e) { items_.push_back(e); }
    // Hands the items over to the caller, who then owns them; the list is left empty.
    std::vector<Expression*> release();

private:
    std::vector<Expression*> items_;
};

// The same, declared in the class and defined where the slots' classes are complete.
#define CORVALA_EXPRESSION_CHILDREN_DECL                                                           \
    void for_each_child(const ChildVisitor& f) override;                                           \
    void for_each_child(const ConstChildVisitor& f) const override;
#define CORVALA_EXPRESSION_CHILDREN_DEF(CLASS, ...)                                                \
    void CLASS::for_each_child(const ChildVisitor& f) {                                            \
        expression_slots::visit_all(f, __VA_ARGS__);                                               \
    }                                                                                              \
    void CLASS::for_each_child(const ConstChildVisitor& f) const {                                 \
        expression_slots::visit_all(f, __VA_ARGS__);                                               \
    }

// Printing an expression on a stream calls its show(stream): the ARoot operator<<.

// The same as the member for a node given by pointer. For null: the report "syntax error
// (unlocalized, please report)" unless errors were already counted, and a new Undef
// value node in every case.
Expression* reduce_static(Expression* e);

// Prints a list: `open`, the elements separated by `sep`, `close`. When `sep` begins with
// a blank an element that is not `auto_delimited` is enclosed in parentheses.
void print(std::ostream& os, const std::vector<Expression*>& list, const char* open,
           const char* sep, const char* close);

// Emits a list as C++: each element with an empty tabulation and precedence 0; after the
// first failure the elements are no longer emitted but the separators still are. True
// when every element succeeded.
bool compil(std::ostream& os, const std::vector<Expression*>& list, TypEnv& env, const char* open,
            const char* sep, const char* close);

// ---------------------------------------------------------------------------------------
// Intermediate bases
// ---------------------------------------------------------------------------------------

// A node with a source location: nearly every node class.
class LocalizedExpression : public Expression {
public:
    explicit LocalizedExpression(const yy::location& loc) : loc_(loc) {}
    const yy::location& scloc() const override { return loc_; }

protected:
    yy::location loc_;
};

// A node whose value is not known before run time unless it says otherwise.
class NonConstantExpression : public LocalizedExpression {
public:
    using LocalizedExpression::LocalizedExpression;
    std::pair<variability_t, Value> eval_in_score() const override; // (0, Undef)
    std::uint32_t* depth_slot() override { return &depth_; }

private:
    std::uint32_t depth_ = 1;
};
