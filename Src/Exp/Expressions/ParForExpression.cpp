// The "forall" iteration of function bodies: evaluation, traversals, printing and C++
// text.
#include "Exp/Expressions/ParForExpression.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/TabLimits.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"
#include "Tree/Proc.h"

#include <cmath>
#include <sstream>
#include <utility>

namespace {

// The foralls of every generated program share one numbering of their C++ variables.
long forall_counter = 0;

} // namespace

ParForExpression::ParForExpression(corvala_core* c, const std::string& var, Expression* s,
                                   Expression* body, const yy::location& loc)
    : ParForExpression(c, std::list<Var*>{new Var(c, var, loc)}, "_parforexp1_body", s, body, loc) {
    first = var;
}

ParForExpression::ParForExpression(corvala_core* c, const std::string& key,
                                   const std::string& value, Expression* s, Expression* body,
                                   const yy::location& loc)
    : ParForExpression(c, std::list<Var*>{new Var(c, key, loc), new Var(c, value, loc)},
                       "_parforexp2_body", s, body, loc) {
    first = key;
    second = value;
    two_vars = true;
}

ParForExpression::ParForExpression(corvala_core* c, std::list<Var*> vars, const char* base,
                                   Expression* s, Expression* body, const yy::location& loc)
    : PseudoActions(loc), set(s), core(c) {
    function = share_part(new UserFunction(env_from(c), anonymous_name(base, false), &vars, nullptr,
                                           body, loc, true, nullptr, c));
    // The body function is this node's alone: left in the function table, the table would
    // free it too when it drains before the function that holds this node.
    if (function->env) function->env->unset_function(function->identifier(), function.get());
}

ParForExpression::ParForExpression(const ParForExpression& o)
    : PseudoActions(o), set(clone_part(o.set)), function(o.function), first(o.first),
      second(o.second), two_vars(o.two_vars), core(o.core) {}

// ---------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------

void ParForExpression::locate() const {
    error_location(set && !(set->scloc() == noloc) ? set->scloc() : scloc());
}

bool ParForExpression::okvar(int required, const Value& s) const {
    if ((two_vars ? 2 : 1) == required) return true;
    if (two_vars)
        CORVALA_ERROR("Bad iteration 'for %s, %s in ...' : iteration set '%s' requires only one "
                      "var",
                      first.c_str(), second.c_str(), s->kindname());
    else
        CORVALA_ERROR("Bad argument in iteration 'for %s in ...' : iteration set '%s' requires "
                      "two vars",
                      first.c_str(), s->kindname());
    locate();
    return false;
}

void ParForExpression::iterate(const Value& a, const Value* b) const {
    local_pack<> pack(b ? 2 : 1);
    (*pack)[0] = a;
    if (b) (*pack)[1] = *b;
    function->apply(*pack);
}

Value ParForExpression::eval() const {
    Value s = set ? set->eval() : Value();
    if (s->is<TabValue>()) return over_tab(s);
    if (s->is<MapValue>()) return over_map(s);
    if (s.is_numeric()) return over_range(s);
    if (const ProcValue* p = s->as<ProcValue>()) {
        const ProcDefinition* def = p->val.definition();
        if (!def || !okvar(1, s)) return Value();
        for (unsigned long uid : def->instance_uids())
            iterate(ExeValue(uid), nullptr);
        return Value();
    }
    CORVALA_ERROR("Bad argument in iteration 'for %s in ...' : iteration set is '%s'",
                  first.c_str(), s->kindname());
    locate();
    return Value();
}

// The elements are copied first, so that the body may change the tab (or the map)
// without changing the iteration. The copy doubles the cells held: past the largest tab
// the iteration is refused rather than risking the exhaustion of memory.
Value ParForExpression::over_tab(const Value& s) const {
    if (!okvar(1, s)) return Value();
    const tab_t& tab = s->as<TabValue>()->val;
    if (!tab) return Value();
    if (tab->size() > max_tab_size) {
        CORVALA_ERROR("Bad argument in iteration 'for %s in ...' : iteration set '%s' of %zu "
                      "elements is longer than %zu",
                      first.c_str(), s->kindname(), tab->size(), max_tab_size);
        locate();
        return Value();
    }
    const data_tab_t elements = *tab;
    for (const Value& e : elements)
        iterate(e);
    return Value();
}

Value ParForExpression::over_map(const Value& s) const {
    if (!okvar(2, s)) return Value();
    const map_ptr_t& map = s->as<MapValue>()->val;
    if (!map) return Value();
    if (map->size() > max_tab_size) {
        CORVALA_ERROR("Bad argument in iteration 'for %s in ...' : iteration set '%s' of %zu "
                      "elements is longer than %zu",
                      first.c_str(), s->kindname(), map->size(), max_tab_size);
        locate();
        return Value();
    }
    const std::vector<std::pair<Value, Value>> entries(map->begin(), map->end());
    for (const auto& [key, value] : entries)
        iterate(key, &value);
    return Value();
}

// A range is the tab of its integers without the tab: it is held to the same largest
// size, so that a count computed wrong (a huge number, an infinity, a NaN, which
// truncates to the most negative int) ends in a report instead of running for ages.
Value ParForExpression::over_range(const Value& s) const {
    if (!okvar(1, s)) return Value();
    const double x = s->get_double();
    if (!std::isfinite(x)) {
        CORVALA_ERROR("Bad argument in iteration 'for %s in ...' : range %s is not a finite "
                      "number",
                      first.c_str(), s->ARoot::show().c_str());
        locate();
        return Value();
    }
    if (std::fabs(std::trunc(x)) > static_cast<double>(max_tab_size)) {
        CORVALA_ERROR("Bad argument in iteration 'for %s in ...' : range %s is longer than %zu",
                      first.c_str(), s->ARoot::show().c_str(), max_tab_size);
        locate();
        return Value();
    }
    const long n = s->get_int();
    const long step = n < 0 ? -1 : 1;
    for (long k = 0; k != n; k += step)
        iterate(IntValue(k));
    return Value();
}

// ---------------------------------------------------------------------------------------
// Traversals
// ---------------------------------------------------------------------------------------

void ParForExpression::adjust_parameter(const UserFunction* f,
                                        const std::vector<std::string>& params,
                                        const std::vector<std::string>& locals) {
    if (set) set->adjust_parameter(f, params, locals);
    function->adjust_parameter(f, params, locals);
}
void ParForExpression::change_var_name(const std::string& o, const std::string& n) {
    if (set) set->change_var_name(o, n);
    function->change_var_name(o, n);
}
void ParForExpression::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (set) set->get_variables(vars);
    if (function->body) function->body->get_variables(vars);
}
// The iteration variables are the body function's parameters: they are not free here.
void ParForExpression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (set) set->get_free_variables(vars);
    function->get_free_variables(vars);
}
void ParForExpression::set_env(Environment* env, const std::list<std::string>& locals, int level) {
    if (set) set->set_env(env, locals, level);
    function->set_env(env, locals, level);
}
void ParForExpression::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    if (set) set->compute_and_propage(tracks, score);
    if (function->body) function->body->compute_and_propage(tracks, score);
}

// ---------------------------------------------------------------------------------------
// Printing, comparison and C++ text
// ---------------------------------------------------------------------------------------

std::ostream& ParForExpression::show(std::ostream& os, int) const {
    os << tab << "forall " << first;
    if (two_vars) os << ", " << second;
    os << " in ";
    if (set) set->show(os, 0);
    os << " {\n";
    ++tab;
    // A lone assignment in parentheses would not read back as the body's statement.
    show_statement(os, function->body.get());
    os << "\n";
    --tab;
    return os << tab << "}\n";
}

long ParForExpression::compare_with(const Expression* other) const {
    const ParForExpression* o = static_cast<const ParForExpression*>(other);
    auto children = [](const Expression* a, const Expression* b) -> long {
        if (!a || !b) return a ? 1 : (b ? -1 : 0);
        return a->compare(*b);
    };
    if (long d = children(set.get(), o->set.get())) return d;
    return children(function->body.get(), o->function->body.get());
}

ctype_t ParForExpression::element_ctype(TypEnv& env) const {
    if (two_vars || !set) return cType::error();
    const TaggedValue* constant = set->is_value();
    if (constant && constant->is_int()) return cType::integer();
    const ctype_t type = expression_ctype(set.get(), env, false);
    return type->is_tab() ? type->content() : cType::error();
}

bool ParForExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    if (two_vars) {
        CORVALA_ERROR("compilation: Forall on maps not yet implemented");
        error_location(scloc());
        return false;
    }
    const long n = ++forall_counter;
    const std::string v = first.empty() ? first : first.substr(1);
    const TaggedValue* constant = set ? set->is_value() : nullptr;
    const ctype_t element = element_ctype(env);
    // The iteration variable is a parameter of the body's function: an assignment of it
    // declares nothing, and changes neither the tab nor the next element.
    function->declared_in_compilation = {first};
    bool ok;
    std::string head;
    if (constant && constant->is_int()) {
        os << t << "auto _iterset" << n << " = ";
        ok = set->compil(os, env, t, 0);
        os << ";\n"
           << t << "for(int " << v << " = 0; " << v << " < _iterset" << n << "; ++ " << v << ")\n";
    } else {
        std::ostringstream set_text;
        ok = set && set->compil(set_text, env, t, 0);
        // A tab the expression made is held, and freed, by the loop's own variable. A
        // local's tab is borrowed, so that writes into its elements reach it, unless the
        // loop gives the local another tab; any other tab may be replaced while the loop
        // goes through it, and the loop goes through a copy.
        const std::string text = set_text.str();
        const bool made = is_made_tab_text(text);
        const ctype_t type = made ? cType::error() : expression_ctype(set.get(), env, false);
        const Var* local = dyn_cast<Var>(set.get());
        const bool borrowed =
            type->is_tab() && local && !first_assignment_in(function->body.get(), local->name);
        // Where its elements are lent, a tab the loop holds is a local of the function,
        // given up to the holder: a local given an element outlives the loop.
        const bool lends = element->is_tab() && env.may_lend;
        const std::string held =
            lends ? "corvala_tab_local< " + element->cname() + " >" : std::string("auto");
        os << t;
        if (made)
            os << held << " _iterset" << n << " = " << text;
        else if (borrowed)
            os << type->cname() << " _iterset" << n << " = " << text;
        else if (type->is_tab())
            os << held << " _iterset" << n << " = corvala_tab_own(" << text << ")";
        else
            os << "auto* _iterset" << n << " = " << text;
        os << ";\n" << t;
        // An element that is a tab is shared with the tab, as the interpreter's elements
        // are: a local borrows it, in a function that holds its call's frees so that it
        // stays valid when the body replaces it. A number is the element's value.
        if (lends) {
            env.lent = true;
            os << "for(auto _element" << n << " : corvala_tab_items(_iterset" << n << "))\n";
            head = local_cpp_type(element) + " " + v + " = corvala_tab_lend(_element" +
                   std::to_string(n) + ");\n";
        } else if (element->is_scalar()) {
            os << "for(auto " << v << " : corvala_tab_items(_iterset" << n << "))\n";
        } else {
            os << "for(auto& " << v << " : corvala_tab_items(_iterset" << n << "))\n";
        }
    }
    env.push();
    if (!element->is_error()) env.bind(first, element);
    // A return in the body ends the iteration, not the function: it jumps out of a block of
    // its own, past every local of the body.
    const std::string label = "_next" + std::to_string(n);
    const std::string enclosing = std::exchange(env.iteration_end, label);
    std::ostringstream text;
    const Expression* body = function->body.get();
    ok = (body && body->compil(text, env, t + 1, 0)) && ok;
    if (body && body->compil_need_terminator()) text << ";\n";
    env.iteration_end = enclosing;
    env.pop();
    const bool jumps = text.str().find("goto " + label + ";") != std::string::npos;
    os << t << "{\n";
    if (!head.empty()) os << (t + 1) << head;
    if (jumps) os << (t + 1) << "{\n";
    os << text.str();
    if (jumps) os << (t + 1) << "}\n" << (t + 1) << label << ": ;\n";
    os << t << "}\n";
    return ok;
}
