// The C type of an expression of generated code, where the text must name it: a local
// first assigned inside a branch or a loop is declared before them, with the type of the
// value it is given. What cannot be typed here is refused with the node's own report.
#include "Exp/Compilation/TypEnv.h"

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/MethodCall.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Operators.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Values/Values.h"

namespace {

// Int with Int stays Int; a Float on either side makes a Float.
ctype_t arithmetic(const ctype_t& l, const ctype_t& r) {
    const bool l_num = l->kind() == IntValue::TAG || l->kind() == FloatValue::TAG;
    const bool r_num = r->kind() == IntValue::TAG || r->kind() == FloatValue::TAG;
    if (!l_num || !r_num || l->is_tab() || r->is_tab()) return cType::error();
    if (l->kind() == FloatValue::TAG || r->kind() == FloatValue::TAG) return cType::real();
    return cType::integer();
}

// The element type of a tab, given the type of its elements so far and of one more.
ctype_t element_type(const ctype_t& so_far, const ctype_t& next) {
    return so_far->is_error() || *next == *so_far ? next : arithmetic(so_far, next);
}

ctype_t type_of_value(const TaggedValue& v, int depth = 0) {
    // A constant tab: the type its literal is written with (see TabValue::compil).
    if (const TabValue* tab = v.as<TabValue>()) {
        if (!tab->val || tab->val->empty() || depth > 64) return cType::error();
        ctype_t element = cType::error();
        for (const Value& e : *tab->val) {
            // An empty tab among others has their type (see TabValue::compil).
            if (const TabValue* inner = e->as<TabValue>();
                inner && (!inner->val || inner->val->empty()))
                continue;
            const ctype_t t = type_of_value(e, depth + 1);
            element = element_type(element, t);
            if (element->is_error()) return element;
        }
        return element->is_error() ? element : make_ctype<TabType>(element);
    }
    if (v.is<BoolValue>()) return cType::boolean();
    if (v.is<IntValue>()) return cType::integer();
    if (v.is<FloatValue>()) return cType::real();
    if (v.is<StringValue>()) return cType::string();
    if (v.is<ExeValue>()) return cType::exe();
    return cType::error();
}

// The result of the function a call names: its signature in this compilation, else that
// of its compiled form.
ctype_t call_result(const CallExpression& c, TypEnv& env) {
    const TaggedValue* callee = c.callee() ? c.callee()->is_value() : nullptr;
    const FctValue* f = callee ? callee->as<FctValue>() : nullptr;
    if (!f || !f->val) return cType::error();
    const std::string& name = f->val->name();
    if (env.exist(name) && env[name]->is_fct()) return env[name]->arity(0);
    if (const ExternalFunction* compiled = f->val->compiled_form()) return compiled->result_type;
    return cType::error();
}

// The type of `e`; the error type, with `failed` set to the innermost node that could
// not be typed.
ctype_t typed(const Expression* e, TypEnv& env, const Expression*& failed);

ctype_t typed_node(const Expression* e, TypEnv& env, const Expression*& failed) {
    if (const TaggedValue* v = e->is_value()) return type_of_value(*v);
    if (const auto* v = dyn_cast<Var>(e)) {
        if (v->delay || !env.exist(v->name)) return cType::error();
        return env[v->name];
    }
    if (const auto* u = dyn_cast<UnaryExpression>(e)) {
        if (u->op() == UNOP_NOT) return cType::boolean();
        const ctype_t t = typed(u->operand(), env, failed);
        return t->is_error() ? t : arithmetic(t, cType::integer());
    }
    if (const auto* b = dyn_cast<BinaryExpression>(e)) {
        if (!is_arithmetic(b->op())) return cType::boolean();
        const ctype_t l = typed(b->lhs(), env, failed);
        if (l->is_error()) return l;
        const ctype_t r = typed(b->rhs(), env, failed);
        return r->is_error() ? r : arithmetic(l, r);
    }
    if (const auto* c = dyn_cast<CallExpression>(e); c && !isa<MethodCall>(e))
        return call_result(*c, env);
    if (const auto* a = dyn_cast<TabAccess>(e)) {
        ctype_t t = typed(a->head(), env, failed);
        if (t->is_error()) return t;
        // Fewer indices than dimensions name an element that is itself a tab.
        for (std::size_t i = 0; i < a->indices().size(); ++i) {
            if (!t->is_tab()) return cType::error();
            t = t->content();
        }
        return a->indices().empty() ? cType::error() : t;
    }
    if (const auto* i = dyn_cast<IfExpression>(e); i && i->simple) {
        const ctype_t l = typed(i->then_branch.get(), env, failed);
        if (l->is_error()) return l;
        const ctype_t r = typed(i->else_branch.get(), env, failed);
        if (r->is_error() || *l == *r) return r;
        return arithmetic(l, r);
    }
    if (const auto* d = dyn_cast<TabDefinition>(e)) {
        if (d->elements().empty()) return cType::error();
        ctype_t element = cType::error();
        for (const Expression* x : d->elements()) {
            // An empty tab among others is given their type when it is written.
            if (is_empty_tab_literal(x)) continue;
            const ctype_t t = typed(x, env, failed);
            if (t->is_error()) return t;
            element = element_type(element, t);
            if (element->is_error()) return element;
        }
        return element->is_error() ? element : make_ctype<TabType>(element);
    }
    return cType::error();
}

ctype_t typed(const Expression* e, TypEnv& env, const Expression*& failed) {
    if (!e) return cType::error();
    const Expression* inner = nullptr;
    ctype_t t = typed_node(e, env, inner);
    if (t->is_error() && !failed) failed = inner ? inner : e;
    return t;
}

} // namespace

bool element_of_another_argument(const Expression* arg, const std::vector<Expression*>& args,
                                 TypEnv& env) {
    const auto* access = dyn_cast<TabAccess>(arg);
    const auto* head = access ? dyn_cast<Var>(access->head()) : nullptr;
    if (!head || !expression_ctype(arg, env, false)->is_tab()) return false;
    for (const Expression* other : args)
        if (const auto* v = dyn_cast<Var>(other); v && v != head && v->name == head->name)
            return true;
    return false;
}

ctype_t expression_ctype(const Expression* e, TypEnv& env, bool report) {
    const Expression* failed = nullptr;
    ctype_t t = typed(e, env, failed);
    if (t->is_error() && report && failed) return failed->ctype(env);
    return t;
}

bool is_empty_tab_literal(const Expression* e) {
    if (const auto* d = dyn_cast<TabDefinition>(e)) return d->elements().empty();
    const TaggedValue* v = e ? e->is_value() : nullptr;
    const TabValue* tab = v ? v->as<TabValue>() : nullptr;
    return tab && (!tab->val || tab->val->empty());
}

bool compil_empty_tab(std::ostream& os, const Expression* literal, TypEnv& env) {
    if (!env.expected_tab || !env.expected_tab->is_tab()) {
        literal->ctype(env);
        return false;
    }
    const std::string element = env.expected_tab->content()->cname();
    os << "corvala_tab_fresh< " << element << " >(new vector< " << element << " >())";
    return true;
}

namespace {

void typed_assignment(const Expression* e, const std::string& name, TypEnv& env, ctype_t& found) {
    if (!e || !found->is_error()) return;
    if (const auto* a = dyn_cast<SimpleAssignment>(e);
        a && a->target() && a->target()->name == name && !is_empty_tab_literal(a->get_value())) {
        found = expression_ctype(a->get_value(), env, false);
        if (!found->is_error()) return;
    }
    e->for_each_child([&](const Expression* child) { typed_assignment(child, name, env, found); });
}

} // namespace

ctype_t local_type_from_assignments(const Expression* body, const std::string& name, TypEnv& env) {
    ctype_t found = cType::error();
    typed_assignment(body, name, env, found);
    return found;
}
