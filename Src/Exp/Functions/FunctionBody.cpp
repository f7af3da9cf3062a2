// Sequences, returns, with-expressions, scoped blocks, lambdas, loops, conditionals and
// switches of function bodies.
#include "Exp/Functions/FunctionBody.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/Values.h"
#include "Tree/ActionName.h"

namespace {

// Distinct nodes of these classes are ordered by identity.
long identity_order(const Expression* a, const Expression* b) {
    // std::less gives a total order even for pointers to unrelated objects, which the plain
    // operator does not promise. The order follows addresses, so it can change from one run to the
    // next.
    return a == b ? 0 : (std::less<const Expression*>()(a, b) ? -1 : 1);
}

// A missing expression counts as false: a conditional without a condition takes its else branch,
// and a loop without a stop expression runs up to the iteration limit.
bool truth(const Expression* e) {
    if (!e) return false;
    Value v = e->eval();
    return v->get_bool();
}

// A missing child sorts before a present one, and two missing children are equal, so callers can
// pass optional parts without testing them.
long compare_children(const Expression* a, const Expression* b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    return a->compare(*b);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------------------

SeqExpression::SeqExpression(std::list<Expression*>* l, const yy::location& loc)
    : PseudoActions(loc) {
    if (l)
        for (Expression* e : *l)
            elements.push_back(e);
}

// A sequence of one element is replaced by that element. It is released first so that the caller
// can keep it without this node; the sequence is not to be evaluated afterwards. An empty or
// longer sequence answers itself.
Expression* SeqExpression::equivalent_exp() {
    if (elements.size() != 1) return this;
    return elements.release().front();
}

// The value is that of the last element; an empty sequence, or a null last element, gives an empty
// Value.
Value SeqExpression::eval() const {
    Value last;
    for (const Expression* e : elements) {
        last = e ? e->eval() : Value();
        // A structured return below has set the flag, and last is the value it returns. The
        // remaining elements must not run. The flag stays set, so that enclosing sequences and
        // loops stop too.
        if (UserFunction::return_pending) return last;
    }
    return last;
}

void SeqExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    for (const Expression* e : elements)
        if (e) e->get_free_variables(vars);
}
bool SeqExpression::is_simple() const {
    return elements.size() == 1 && elements.front() && elements.front()->is_simple();
}
bool SeqExpression::optimize_return() {
    // Only the last element can be in the tail: what an earlier return hands back would be
    // overwritten by the next element if it did not escape.
    return !elements.empty() && elements.back() && elements.back()->optimize_return();
}
std::ostream& show_statement(std::ostream& os, const Expression* e) {
    if (!e) return os;
    return e->show(os, dynamic_cast<const AssignmentExpression*>(e) ? 1 : 0);
}

std::ostream& SeqExpression::show(std::ostream& os, int) const {
    for (const Expression* e : elements) {
        os << "\n" << tab;
        show_statement(os, e);
    }
    return os << "\n";
}
long SeqExpression::compare_with(const Expression* other) const {
    return identity_order(this, other);
}

// ---------------------------------------------------------------------------------------
// Returns
// ---------------------------------------------------------------------------------------

ReturnExpression::ReturnExpression(Expression* e, const yy::location& loc)
    : PseudoActions(loc), returned(e) {}
// The operand is cloned and escaping is kept, but structured is not copied: the clone starts from
// the class default until mark_structured_returns reaches it.
ReturnExpression::ReturnExpression(const ReturnExpression& o)
    : PseudoActions(o), returned(clone_part(o.returned)), escaping(o.escaping) {}

// A return leaves in one of three ways: as a plain value in the tail of its function, through
// return_pending on a structured path, or by an exception from anywhere else.
Value ReturnExpression::eval() const {
    // The operand is evaluated before the flag is raised; otherwise a sequence or loop run by the
    // operand would stop at its first step.
    Value v = returned ? returned->eval() : Value();
    if (!escaping) return v;
    // With no application around to catch it, the value is simply the result.
    if (!UserFunction::return_is_caught()) return v;
    // The sequences and loops between this node and the function body test the flag after each
    // step and hand v up, so no exception is needed.
    if (structured.load(std::memory_order_relaxed)) {
        UserFunction::return_pending = true;
        return v;
    }
    // Here some node on the way up may not look at the flag, for instance when the return lies
    // inside an operand; the exception passes through such nodes.
    throw UserFunctionReturn(v);
}

// Tells the returns reachable through statement nodes whether they may use return_pending. The
// walk enters just the parts whose value the parent's eval passes up at once. Conditions, loop
// counts, selectors and operands are not entered, so a return in them keeps its mark. A node kind
// may be added here only if its eval stops on the flag.
void mark_structured_returns(Expression* e, bool structured) {
    if (!e) return;
    switch (e->kind()) {
    case ExprKind::Return:
        static_cast<ReturnExpression*>(e)->structured.store(structured, std::memory_order_relaxed);
        return;
    case ExprKind::Seq:
        for (Expression* x : static_cast<SeqExpression*>(e)->elements)
            mark_structured_returns(x, structured);
        return;
    case ExprKind::Loop:
        // The stop and count expressions are left out because LoopExpression::eval tests the flag
        // after the body alone.
        mark_structured_returns(static_cast<LoopExpression*>(e)->body.get(), structured);
        return;
    case ExprKind::If: {
        auto* i = static_cast<IfExpression*>(e);
        mark_structured_returns(i->then_branch.get(), structured);
        mark_structured_returns(i->else_branch.get(), structured);
        return;
    }
    case ExprKind::Switch:
        // The actions of the cases are visited, not the case expressions: their values go to the
        // matching test, not to the caller.
        for (auto& c : static_cast<SwitchExpression*>(e)->cases)
            mark_structured_returns(c.second, structured);
        return;
    case ExprKind::Scoped: {
        auto* b = static_cast<ScopedExpression*>(e);
        // Once a block has been copied, several nodes share one body, and the same return may be
        // structured below one node and not below another. The marks then stay as the copy
        // constructor left them, that is, false.
        if (!b->copied->load()) mark_structured_returns(b->function->body.get(), structured);
        return;
    }
    case ExprKind::With: {
        auto* w = static_cast<WithExpression*>(e);
        if (!w->copied->load()) mark_structured_returns(w->helper->body.get(), structured);
        return;
    }
    default:
        return;
    }
}

namespace {

// A block is built as a function, which takes the returns in its tail for its own; they
// belong to the enclosing function, which marks them again only when the block lies in
// its own tail. The walk is the one of optimize_return.
void leave_tail_returns_escaping(Expression* e) {
    if (!e) return;
    switch (e->kind()) {
    case ExprKind::Return:
        static_cast<ReturnExpression*>(e)->escaping = true;
        return;
    case ExprKind::Seq: {
        const auto& elements = static_cast<SeqExpression*>(e)->elements;
        if (elements.size()) leave_tail_returns_escaping(elements[elements.size() - 1]);
        return;
    }
    case ExprKind::If: {
        auto* i = static_cast<IfExpression*>(e);
        leave_tail_returns_escaping(i->then_branch.get());
        leave_tail_returns_escaping(i->else_branch.get());
        return;
    }
    case ExprKind::Scoped:
        // A nested block had restored its own returns, but the construction of the outer function
        // passed through ScopedExpression::optimize_return and cleared them again, so this walk
        // goes just as deep.
        leave_tail_returns_escaping(static_cast<ScopedExpression*>(e)->function->body.get());
        return;
    default:
        return;
    }
}

} // namespace

void ReturnExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (returned) returned->get_free_variables(vars);
}
bool ReturnExpression::optimize_return() {
    // In the tail nothing is left to skip, so eval can answer the value as an ordinary result,
    // with neither flag nor exception.
    escaping = false;
    return true;
}
std::ostream& ReturnExpression::show(std::ostream& os, int) const {
    os << "return ";
    if (returned) returned->show(os, 0);
    return os;
}
long ReturnExpression::compare_with(const Expression* other) const {
    return identity_order(this, other);
}

// ---------------------------------------------------------------------------------------
// With-expressions and scoped blocks
// ---------------------------------------------------------------------------------------

WithExpression::WithExpression(corvala_core* core,
                               std::vector<std::pair<Var*, Expression*>>* bindings,
                               Expression* body, const yy::location& loc)
    : NonConstantExpression(loc) {
    // The bindings are split into two parallel lists: the k-th variable goes with the k-th
    // expression. Both lists are local, so the helper must not keep their addresses beyond its
    // constructor.
    std::list<Var*> vars;
    std::list<Expression*> exprs;
    if (bindings)
        for (auto& [v, e] : *bindings) {
            vars.push_back(v);
            exprs.push_back(e);
        }
    ScoreEnvironment* env = env_from(core);
    helper = share_part(new LetHelper(env, &vars, &exprs, body, loc, true));
    // The helper is placed in the domain being read, so that a request to stop that domain also
    // applies to this body.
    helper->cpu(FunctionDefinition::current_cpu_domain, env);
    leave_tail_returns_escaping(helper->body.get());
}

WithExpression::WithExpression(const WithExpression& o)
    : NonConstantExpression(o), helper(o.helper), copied(o.copied) {
    // The flag is shared by all the copies, the original included. It is raised before the marks
    // are cleared, so that a later walk of mark_structured_returns leaves this body alone and its
    // escaping returns throw, which works below either node.
    copied->store(true);
    mark_structured_returns(helper->body.get(), false);
}

Value WithExpression::eval() const {
    return helper->letapply();
}
void WithExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    helper->get_free_variables(vars);
}
void WithExpression::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                      const std::vector<std::string>& locals) {
    helper->adjust_parameter(f, params, locals);
    // The binding expressions get the same treatment as the helper itself; change_var_name below
    // follows the same two steps, so the two methods have to cover the same parts.
    for (Expression* b : helper->bindings)
        if (b) b->adjust_parameter(f, params, locals);
}
void WithExpression::change_var_name(const std::string& old_name, const std::string& new_name) {
    helper->change_var_name(old_name, new_name);
    for (Expression* b : helper->bindings)
        if (b) b->change_var_name(old_name, new_name);
}
std::ostream& WithExpression::show(std::ostream& os, int) const {
    return helper->show(os);
}
long WithExpression::compare_with(const Expression* other) const {
    return identity_order(this, other);
}

ScopedExpression::ScopedExpression(corvala_core* core, std::list<Var*>* locals, Expression* body,
                                   const yy::location& loc)
    : NonConstantExpression(loc) {
    std::list<Expression*> inits;
    if (locals)
        for (const Var* v : *locals)
            inits.push_back(v && v->init ? v->init->clone() : new UndefValue());
    (void)core;
    // No environment is passed, and FunctionDefinition enters a function in a table just when it
    // has one.
    function = share_part(new UserFunction(nullptr, anonymous_name("scoped_expression", false),
                                           locals, &inits, body, loc, false));
    // The block is not applied: its returns leave the enclosing function, which marks
    // them again when the block lies on its structured paths or in its tail.
    mark_structured_returns(function->body.get(), false);
    leave_tail_returns_escaping(function->body.get());
}

ScopedExpression::ScopedExpression(const ScopedExpression& o)
    : NonConstantExpression(o), function(o.function), copied(o.copied) {
    // The copies share one function, under the same rule as in WithExpression: flag first, then
    // the marks cleared for good.
    copied->store(true);
    mark_structured_returns(function->body.get(), false);
}

Value ScopedExpression::eval() const {
    return function->letapply();
}
void ScopedExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    function->get_free_variables(vars);
}
void ScopedExpression::adjust_parameter(const UserFunction* f,
                                        const std::vector<std::string>& params,
                                        const std::vector<std::string>& locals) {
    function->adjust_parameter(f, params, locals);
}
void ScopedExpression::change_var_name(const std::string& old_name, const std::string& new_name) {
    function->change_var_name(old_name, new_name);
}
void ScopedExpression::set_env(Environment* env, const std::list<std::string>& locals, int level) {
    function->set_env(env, locals, level);
}
bool ScopedExpression::is_simple() const {
    return function->params.empty() && function->body && function->body->is_simple();
}
// When the block itself lies in the tail of the enclosing function, this call makes its last
// returns plain values again, undoing what the constructor did.
bool ScopedExpression::optimize_return() {
    return function->body && function->body->optimize_return();
}
std::ostream& ScopedExpression::show(std::ostream& os, int) const {
    // As written: the function made for the block is the evaluator's, not the score's.
    os << "@local ";
    const auto& defaults = function->defaults;
    for (size_t i = 0; i < function->param_names.size(); ++i) {
        if (i) os << ", ";
        os << function->param_names[i];
        const Expression* init = i < defaults.size() ? defaults[i] : nullptr;
        const TaggedValue* v = init ? init->is_value() : nullptr;
        // An Undef initializer is left out, since the constructor supplies it for a local written
        // without one: x and y := 1 are shown as x, y := 1.
        if (init && !(v && v->auto_tag() == UndefName::tag)) os << " := " << *init;
    }
    os << "\n" << tab;
    show_statement(os, function->body.get());
    return os;
}
long ScopedExpression::compare_with(const Expression* other) const {
    return identity_order(this, other);
}

// ---------------------------------------------------------------------------------------
// Lambdas
// ---------------------------------------------------------------------------------------

LambdaExpression::LambdaExpression(corvala_core* core, std::list<Var*>* params, Expression* body,
                                   const yy::location& loc)
    : NonConstantExpression(loc), domain(FunctionDefinition::current_cpu_domain) {
    captured = std::make_shared<OwnedNodes<Var>>();
    if (params)
        for (const Var* p : *params)
            declared.push_back(p ? p->name : std::string());
    // The free variables of the body become leading parameters of the definition. If the body uses
    // a and x and only x is declared, captured holds a and the definition takes (a, x).
    std::set<const Var*, VarPtrLess> free;
    if (body) body->get_free_variables(free);
    std::list<Var*> all;
    for (const Var* v : free) {
        bool is_declared = false;
        for (const std::string& d : declared)
            if (d == v->name) is_declared = true;
        if (is_declared) continue;
        // Two nodes are made for each captured variable: the clone is evaluated in the enclosing
        // scope, the new Var is the parameter the body sees. Filling both lists in one loop gives
        // them the same order, on which eval relies.
        captured->push_back(v->clone());
        all.push_back(new Var(v->core, v->name, v->scloc()));
    }
    // The declared parameters must follow the captured ones, because eval supplies the captured
    // values as the first arguments.
    if (params)
        for (Var* p : *params)
            all.push_back(p);
    definition = share_part(new AnonymousFunction("lambda", &all, body, loc, true, nullptr, core));
    definition->cpu(domain, env_from(core));
}

Value LambdaExpression::eval() const {
    LastExpressionScope located(this);
    // With nothing captured there is nothing to bind, so the function itself is the value.
    if (captured->empty()) return FctValue(definition.get());
    local_pack<> pack(captured->size());
    // The captured variables are read each time the lambda expression is evaluated, not when the
    // resulting function is called.
    for (size_t k = 0; k < captured->size(); ++k)
        (*pack)[k] = (*captured)[k]->eval();
    // The pack covers just the captured positions; the declared parameters are still to be given,
    // so the result behaves as a function of those alone.
    return PafValue(std::make_shared<PartiallyAppliedFunction>(*definition, *pack, scloc()));
}

void LambdaExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    // The set receives pointers to nodes this lambda owns, so it must not be used after the lambda
    // is destroyed. An enclosing lambda clones the ones it captures.
    for (const Var* v : *captured)
        vars.insert(v);
}
void LambdaExpression::adjust_parameter(const UserFunction* f,
                                        const std::vector<std::string>& params,
                                        const std::vector<std::string>& locals) {
    // Only the captured variables belong to the enclosing function; the body refers to the
    // definition's own parameters and is not adjusted.
    for (Var* v : *captured)
        v->adjust_parameter(f, params, locals);
}
void LambdaExpression::set_env(Environment* env, const std::list<std::string>& locals, int level) {
    for (Var* v : *captured)
        v->set_env(env, locals, level);
}
std::ostream& LambdaExpression::show(std::ostream& os, int) const {
    os << "\\";
    // Only the parameters as written are shown; the ones added for captured variables stay hidden.
    for (size_t k = 0; k < declared.size(); ++k)
        os << (k ? ", " : "") << declared[k];
    os << ".(";
    if (definition->body) definition->body->show(os, 0);
    return os << ")";
}
long LambdaExpression::compare_with(const Expression* other) const {
    return identity_order(this, other);
}

// ---------------------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------------------

LoopExpression::LoopExpression(Expression* b, Expression* s, Expression* c, const yy::location& loc)
    : PseudoActions(loc), body(b), stop(s), count(c) {}
LoopExpression::LoopExpression(const LoopExpression& o)
    : PseudoActions(o), body(clone_part(o.body)), stop(clone_part(o.stop)),
      count(clone_part(o.count)) {}

Value LoopExpression::eval() const {
    // When lowering is on, the lowered form does the whole work, and the tree walk below serves
    // only when it is off. A change in the meaning of a loop has to be made in both.
    if (lowering::enabled()) return lowered_.get(this, nullptr).run(lowering::Frame{});
    if (count) {
        Value n = count->eval();
        if (!n.is_numeric()) {
            CORVALA_ERROR("Loop in function: during is not a number, got %s", n->kindname());
            return Value();
        }
        // The bound is computed once, so the body cannot change it: 3 runs the body for k = 0, 1
        // and 2, and zero or a negative number does not run it. The iteration limit does not apply
        // to this form.
        for (long k = 0, end = n->get_int(); k < end; ++k)
            if (body) {
                Value v = body->eval();
                // The value of the body is dropped unless a return is pending, in which case it is
                // the returned value.
                if (UserFunction::return_pending) return v;
            }
        return Value();
    }
    for (size_t k = 0;; ++k) {
        // The stop condition is tested before each round, the first included, so the body may not
        // run at all. It also comes before the limit: with a limit of 3, a condition that becomes
        // true after the third round ends the loop without an error.
        if (truth(stop.get())) return Value();
        if (k >= max_iterations) {
            CORVALA_ERROR("Loop in function: number of iterations is limited to %zu",
                          max_iterations);
            return Value();
        }
        if (body) {
            Value v = body->eval();
            if (UserFunction::return_pending) return v;
        }
    }
}

std::ostream& LoopExpression::show(std::ostream& os, int) const {
    os << "loop\n" << tab << "{\n";
    // tab is not passed as an argument but shared with the nested show calls, so each increment
    // must be undone before leaving.
    ++tab;
    os << tab;
    show_statement(os, body.get());
    os << "\n";
    --tab;
    os << tab;
    if (count) {
        os << "} during [";
        count->show(os, 0);
        os << " #]";
    } else {
        os << "} until (";
        if (stop) stop->show(os, 0);
        os << ")";
    }
    return os << "\n" << tab;
}
long LoopExpression::compare_with(const Expression* other) const {
    // The cast is unchecked: the caller must have made sure that other is a loop.
    const LoopExpression* o = static_cast<const LoopExpression*>(other);
    if (long d = compare_children(body.get(), o->body.get())) return d;
    if (count) return o->count ? compare_children(count.get(), o->count.get()) : 1;
    if (o->count) return 1;
    return compare_children(stop.get(), o->stop.get());
}

// ---------------------------------------------------------------------------------------
// Conditionals
// ---------------------------------------------------------------------------------------

IfExpression::IfExpression(Expression* c, Expression* t, Expression* e, bool s,
                           const yy::location& loc)
    : PseudoActions(loc), cond(c), then_branch(t), else_branch(e), simple(s) {}
IfExpression::IfExpression(const IfExpression& o)
    : PseudoActions(o), cond(clone_part(o.cond)), then_branch(clone_part(o.then_branch)),
      else_branch(clone_part(o.else_branch)), simple(o.simple) {}

Value IfExpression::eval() const {
    LastExpressionScope located(this);
    // The chosen branch is the last thing evaluated, so a pending return needs no test here: its
    // value goes straight up.
    const Expression* chosen = truth(cond.get()) ? then_branch.get() : else_branch.get();
    return chosen ? chosen->eval() : Value();
}

std::pair<variability_t, Value> IfExpression::eval_in_score() const {
    if (!cond) return {VARIABILITY_DYNAMIC, Value()};
    auto [v, c] = cond->eval_in_score();
    // A dynamic condition cannot choose a branch yet, so neither is evaluated and the answer is
    // dynamic with an empty Value.
    if (v == VARIABILITY_DYNAMIC) return {VARIABILITY_DYNAMIC, Value()};
    const Expression* chosen = c->get_bool() ? then_branch.get() : else_branch.get();
    if (!chosen) return {v, Value()};
    return chosen->eval_in_score();
}

bool IfExpression::optimize_return() {
    // Both calls are made before the results are combined. Written as one expression, the || would
    // skip the else branch whenever the then branch holds a tail return, and the return in the
    // else branch would stay escaping.
    bool a = then_branch && then_branch->optimize_return();
    bool b = else_branch && else_branch->optimize_return();
    return a || b;
}
std::ostream& IfExpression::show(std::ostream& os, int) const {
    auto part = [&os](const Owned<Expression>& e) {
        if (e) e->show(os, 0);
    };
    // An assignment has no form inside a conditional expression that reads back.
    const bool assigns = dynamic_cast<const AssignmentExpression*>(then_branch.get()) ||
                         dynamic_cast<const AssignmentExpression*>(else_branch.get());
    if (simple && !assigns) {
        os << "( ";
        part(cond);
        os << " ? ";
        part(then_branch);
        os << " : ";
        part(else_branch);
        return os << " )";
    }
    os << "if (";
    part(cond);
    os << ")\n" << tab << "{\n";
    ++tab;
    os << tab;
    show_statement(os, then_branch.get());
    os << "\n";
    --tab;
    os << tab << "}\n";
    if (!else_branch) return os;
    os << tab << "else\n" << tab << "{\n";
    ++tab;
    os << tab;
    show_statement(os, else_branch.get());
    os << "\n";
    --tab;
    return os << tab << "}";
}
// ---------------------------------------------------------------------------------------
// Switches
// ---------------------------------------------------------------------------------------

SwitchExpression::SwitchExpression(corvala_core*, Expression* s, std::vector<case_t>* cs,
                                   const yy::location& loc)
    : PseudoActions(loc), selector(s) {
    if (cs)
        for (const auto& [c, e] : *cs)
            cases.emplace_back(c, e);
}
SwitchExpression::SwitchExpression(const SwitchExpression& o)
    : PseudoActions(o), selector(clone_part(o.selector)), cases(o.cases) {}

Value SwitchExpression::eval() const {
    // Without a selector the cases are plain conditions, and the first true one gives the result;
    // a null condition counts as false.
    if (!selector) {
        for (const auto& [c, e] : cases)
            if (truth(c)) return e ? e->eval() : Value();
        return Value();
    }
    // The selector is evaluated once, the case expressions in order up to the first match. Later
    // ones are not evaluated, and there is no fall-through from one action to the next.
    Value s = selector->eval();
    for (const auto& [c, e] : cases) {
        if (!c) continue;
        if (matches(c->eval(), s)) return e ? e->eval() : Value();
    }
    return Value();
}

// v is the value of the case and s that of the selector. The order matters: a function, partial
// application, map, nim or tab is applied to s and its answer read as a boolean, so a case can be
// a predicate. A tab is thus never compared as a whole, even with another tab.
bool SwitchExpression::matches(const Value& v, const Value& s) {
    switch (v.auto_tag()) {
    case FctName::tag:
    case PafName::tag:
    case MapName::tag:
    case NimName::tag:
    case TabName::tag:
        return v->apply(s.forget())->get_bool();
    default:
        // Both comparisons answer 0 for equality. Values with different tags are not rejected
        // outright: the second function decides whether they match.
        return v.auto_tag() == s.auto_tag() ? v->_compare_value_of_same_kind(&s.forget()) == 0
                                            : v->_compare_value_of_different_kind(s) == 0;
    }
}

std::ostream& SwitchExpression::show(std::ostream& os, int) const {
    os << "switch";
    if (selector) {
        os << " (";
        selector->show(os, 0);
        os << ") ";
    }
    os << tab << "{\n";
    ++tab;
    for (const auto& [c, e] : cases) {
        os << tab << "case (";
        if (c) c->show(os, 0);
        os << ") : \n";
        ++tab;
        os << tab;
        show_statement(os, e);
        --tab;
        os << "\n";
    }
    --tab;
    return os << tab << "}\n";
}
long SwitchExpression::compare_with(const Expression* other) const {
    const SwitchExpression* o = static_cast<const SwitchExpression*>(other);
    if (!o->selector) return selector ? 1 : 0;
    if (!selector) return -1;
    if (long d = compare_children(selector.get(), o->selector.get())) return d;
    // Comparing the sizes first keeps the index into o->cases in range below. The casts allow a
    // negative difference: 2 cases against 3 gives -1.
    if (long d = static_cast<long>(cases.size()) - static_cast<long>(o->cases.size())) return d;
    for (size_t k = 0; k < cases.size(); ++k) {
        // Cases are compared pairwise in the order written, the case expression before its action,
        // so the same cases in another order make a different switch.
        if (long d = compare_children(cases[k].first, o->cases[k].first)) return d;
        if (long d = compare_children(cases[k].second, o->cases[k].second)) return d;
    }
    return 0;
}
