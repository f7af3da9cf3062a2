// The C++ text of the statement-like nodes of function bodies, for the run-time
// compiler. A node that is not `is_simple` writes its own indentation; an enclosing
// sequence or branch writes it before a simple one.
#include "Exp/Functions/FunctionBody.h"

#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Literals.h"
#include "Exp/Expressions/ParForExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"

#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/Values.h"

#include <algorithm>
#include <map>
#include <ostream>

namespace {

// The loops of every generated program share one numbering of their C++ variables, so
// that nested loops never declare the same name.
long loop_counter = 0;

// A branch of an if: the same, with the indentation of a simple branch.
bool compil_branch(std::ostream& os, const Expression* e, TypEnv& env, Tabulation t, bool returns) {
    os << t << "{\n";
    if (returns && e && e->is_simple()) {
        os << (t + 1) << "return ";
        const bool ok = compil_returned(os, e, env, t + 1, 0);
        os << ";\n" << t << "}\n";
        return ok;
    }
    env.return_last_value = returns;
    if (e && e->is_simple()) os << (t + 1);
    bool ok = e && e->compil(os, env, t + 1, 0);
    env.return_last_value = false;
    if (e && e->compil_need_terminator()) os << ";\n";
    os << t << "}\n";
    return ok;
}

// The first assignment of a local of a block, and whether it is one of the block's own
// statements: it then declares the local itself, where C++ scoping lets every later
// statement see it. `loops` gets the foralls around it.
const SimpleAssignment* first_assignment(const Expression* body, const std::string& name,
                                         bool& own_statement,
                                         std::vector<const ParForExpression*>& loops) {
    own_statement = false;
    const auto* seq = dyn_cast<SeqExpression>(body);
    if (!seq) {
        const SimpleAssignment* a = first_assignment_in(body, name, &loops);
        own_statement = a == body;
        return a;
    }
    for (const Expression* statement : seq->elements) {
        if (const SimpleAssignment* a = first_assignment_in(statement, name, &loops)) {
            own_statement = a == statement;
            return a;
        }
    }
    return nullptr;
}

// Every assignment of `e`, in the order first_assignment_in meets them: where a local's
// first assignment stands among the others.
void assignments_in_order(const Expression* e, std::vector<const SimpleAssignment*>& out) {
    if (!e) return;
    if (const auto* a = dyn_cast<SimpleAssignment>(e)) out.push_back(a);
    e->for_each_child([&](const Expression* child) { assignments_in_order(child, out); });
    if (const auto* loop = dyn_cast<ParForExpression>(e))
        assignments_in_order(loop->function->body.get(), out);
}

// The initial value of the local `i` of `f`; null when it has none, an undefined constant
// being none.
const Expression* given_initial_value(const UserFunction& f, size_t i) {
    const Expression* init = i < f.defaults.size() ? f.defaults[i] : nullptr;
    const TaggedValue* constant = init ? init->is_value() : nullptr;
    return constant && constant->is<UndefValue>() ? nullptr : init;
}

// A local without initial value, with its first assignment.
struct FirstSet {
    std::string name;
    const SimpleAssignment* assignment = nullptr;
    bool own_statement = false;
    std::vector<const ParForExpression*> loops;
    ctype_t type;
};

// The types of the locals without initial value, found in the order the body first sets
// them: a value may read a local listed after its own, yet set before it. The initial
// values come first, as they are given before the body runs. Nothing stays bound in `env`.
std::map<std::string, FirstSet> type_first_sets(const UserFunction& f, TypEnv& env) {
    const Expression* body = f.body.get();
    std::vector<FirstSet> sets;
    env.push();
    for (size_t i = 0; i < f.params.size(); ++i) {
        if (const Expression* init = given_initial_value(f, i)) {
            const ctype_t type = expression_ctype(init, env, false);
            if (!type->is_error()) env.bind(f.param_names[i], type);
            continue;
        }
        FirstSet s;
        s.name = f.param_names[i];
        s.assignment = first_assignment(body, s.name, s.own_statement, s.loops);
        if (s.assignment) sets.push_back(std::move(s));
    }
    std::vector<const SimpleAssignment*> order;
    assignments_in_order(body, order);
    const auto position = [&](const SimpleAssignment* a) {
        return std::find(order.begin(), order.end(), a) - order.begin();
    };
    std::stable_sort(sets.begin(), sets.end(), [&](const FirstSet& l, const FirstSet& r) {
        return position(l.assignment) < position(r.assignment);
    });
    std::map<std::string, FirstSet> typed;
    for (FirstSet& s : sets) {
        // The value may read the iteration variables of the foralls around it.
        env.push();
        for (const ParForExpression* loop : s.loops)
            env.bind(loop->first, loop->element_ctype(env));
        // A local declared by its own statement is reported there, if at all.
        const Expression* value = s.assignment->get_value();
        if (is_empty_tab_literal(value)) {
            s.type = local_type_from_assignments(body, s.name, env);
            if (s.type->is_error() && !s.own_statement) value->ctype(env);
        } else {
            s.type = expression_ctype(value, env, !s.own_statement);
        }
        env.pop();
        if (!s.type->is_error() && s.type->cname() != "void") env.bind(s.name, s.type);
        typed.emplace(s.name, std::move(s));
    }
    env.pop();
    return typed;
}

} // namespace

// A forall body is a function of its own, yet it assigns the locals around it: it is
// searched too, unless its iteration variable hides the name.
const SimpleAssignment* first_assignment_in(const Expression* e, const std::string& name,
                                            std::vector<const ParForExpression*>* loops) {
    if (!e) return nullptr;
    if (const auto* a = dyn_cast<SimpleAssignment>(e);
        a && a->target() && a->target()->name == name)
        return a;
    const SimpleAssignment* found = nullptr;
    e->for_each_child([&](const Expression* child) {
        if (!found) found = first_assignment_in(child, name, loops);
    });
    const auto* loop = dyn_cast<ParForExpression>(e);
    if (found || !loop || loop->first == name || loop->second == name) return found;
    if (loops) loops->push_back(loop);
    found = first_assignment_in(loop->function->body.get(), name, loops);
    if (!found && loops) loops->pop_back();
    return found;
}

bool compil_returned(std::ostream& os, const Expression* e, TypEnv& env, Tabulation t,
                     int precedence) {
    const ExpectedTab expected(env, env.result_type);
    os << (env.returns_tab ? "corvala_tab_result(" : "(");
    const bool ok = e && e->compil(os, env, t, precedence);
    os << ")";
    return ok;
}

// The local then shares the tab, as the interpreter's shared tabs do: writes through it
// reach the element or the other local, and a tab replaced meanwhile stays valid until the
// function returns. Only a tab some local holds is lent: a tab an expression makes goes
// with the expression.
bool compil_local_value(std::ostream& os, const Expression* value, TypEnv& env, Tabulation t) {
    if (!value) return false;
    const Expression* root = value;
    while (const auto* access = dyn_cast<TabAccess>(root))
        root = access->head();
    const auto* local = dyn_cast<Var>(root);
    const bool lend =
        env.may_lend && local && !local->delay && expression_ctype(value, env, false)->is_tab();
    if (!lend) {
        env.literal_taken = env.may_lend && isa<TabDefinition>(value);
        const bool ok = value->compil(os, env, t, 0);
        env.literal_taken = false;
        return ok;
    }
    env.lent = true;
    os << "corvala_tab_lend(";
    const bool ok = value->compil(os, env, t, 0);
    os << ")";
    return ok;
}

bool PseudoActions::compil_block(std::ostream& os, const Expression* e, TypEnv& env, Tabulation t) {
    os << t << "{\n";
    bool ok = e && e->compil(os, env, t + 1, 0);
    if (e && e->compil_need_terminator()) os << ";\n";
    os << t << "}\n";
    return ok;
}

// The value of a function body is that of its last statement: where the sequence ends a
// body with a result, its last simple statement is returned, and a last conditional
// returns from each branch. Without it the function would fall off its end.
bool SeqExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    const bool returns = env.return_last_value;
    env.return_last_value = false;
    bool ok = true;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Expression* e = elements[i];
        if (!e) {
            ok = false;
            continue;
        }
        const bool last = i + 1 == elements.size();
        if (returns && last && e->is_simple()) {
            os << t << "return ";
            ok = compil_returned(os, e, env, t, 0) && ok;
            os << ";\n";
            continue;
        }
        if (returns && last && dynamic_cast<const IfExpression*>(e)) env.return_last_value = true;
        if (e->is_simple()) os << t;
        ok = e->compil(os, env, t, precedence) && ok;
        env.return_last_value = false;
        if (e->compil_need_terminator()) os << ";\n";
    }
    return ok;
}

bool ReturnExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    if (!env.iteration_end.empty()) {
        os << t << "{\n";
        bool ok = true;
        if (returned) {
            os << (t + 1) << "(void)(";
            ok = returned->compil(os, env, t + 1, 0);
            os << ");\n";
        }
        os << (t + 1) << "goto " << env.iteration_end << ";\n" << t << "}\n";
        return ok;
    }
    os << t << "return ";
    bool ok = compil_returned(os, returned.get(), env, t, precedence);
    os << ";\n";
    return ok;
}

// A local without initial value is declared by its first assignment when that is one of
// the block's statements; first assigned inside a branch or a loop, it is declared before
// them with the type of the value it is given, so that the statements after see it.
bool ScopedExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    UserFunction& f = *function;
    f.declared_in_compilation.clear();
    const Expression* body = f.body.get();
    bool ok = true;
    bool written = false;
    const std::map<std::string, FirstSet> first_sets = type_first_sets(f, env);
    for (size_t i = 0; i < f.params.size(); ++i) {
        const Expression* init = given_initial_value(f, i);
        const std::string& name = f.param_names[i];
        const std::string cpp_name = name.empty() ? name : name.substr(1);
        if (!init) {
            const auto set = first_sets.find(name);
            if (set == first_sets.end() || set->second.own_statement) continue;
            const ctype_t& type = set->second.type;
            if (type->is_error() || type->cname() == "void") {
                ok = false;
                continue;
            }
            os << t << local_cpp_type(type) << " " << cpp_name << ";\n";
            env.bind(name, type);
            f.declared_in_compilation.insert(name);
            written = true;
            continue;
        }
        os << t << declared_local_type(name, init, env, body) << " " << cpp_name << " = ";
        const ExpectedTab expected(env, env[name]);
        ok = compil_local_value(os, init, env, t) && ok;
        os << ";\n";
        f.declared_in_compilation.insert(name);
        written = true;
    }
    if (written) os << "\n";
    // A body of one expression after the declarations is still the function's value.
    if (body && body->is_simple() && env.return_last_value) {
        env.return_last_value = false;
        os << t << "return ";
        ok = compil_returned(os, body, env, t, 0) && ok;
        os << ";\n";
        return ok;
    }
    if (body && body->is_simple()) os << t;
    return (body && body->compil(os, env, t, precedence)) && ok;
}

bool LoopExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    const long n = ++loop_counter;
    bool ok;
    if (count) {
        os << t << "auto _endloop" << n << " = ";
        ok = count->compil(os, env, t, 0);
        os << ";\n"
           << t << "for(auto _index" << n << " = 0; _index" << n << " < _endloop" << n
           << "; ++ _index" << n << ")\n";
    } else {
        os << t << "while ( ! (";
        ok = stop && stop->compil(os, env, t, 0);
        os << ") )\n";
    }
    return compil_block(os, body.get(), env, t) && ok;
}

bool IfExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const {
    if (simple) {
        // Every part is given a context that encloses any operator in parentheses: the
        // text cannot bind to the "?" and ":" around it.
        const int inner = precedence + 1000;
        // A tab answered by either branch is one the expression makes, whichever branch
        // made it: the branches would otherwise meet as a bare pointer, freed with the
        // branch that made it or left to no one.
        const ctype_t type = expression_ctype(this, env, false);
        const std::string own = type->is_tab() ? "corvala_tab_own(" : "";
        const std::string end = type->is_tab() ? ")" : "";
        if (type->is_tab()) os << "corvala_tab_fresh< " << type->content()->cname() << " >";
        os << "(";
        bool ok = cond && cond->compil(os, env, t, inner);
        os << " ?\n" << (t + 1) << "  " << own;
        ok = (then_branch && then_branch->compil(os, env, t, inner)) && ok;
        os << end << "\n" << (t + 1) << ": " << own;
        ok = (else_branch && else_branch->compil(os, env, t, inner)) && ok;
        os << end << ")";
        return ok;
    }
    const bool returns = env.return_last_value;
    env.return_last_value = false;
    os << t << "if (";
    bool ok = cond && cond->compil(os, env, t, 0);
    os << ")\n";
    ok = compil_branch(os, then_branch.get(), env, t, returns) && ok;
    if (!else_branch) return ok;
    os << t << "else\n";
    return compil_branch(os, else_branch.get(), env, t, returns) && ok;
}
