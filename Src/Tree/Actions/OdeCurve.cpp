/*
 * Implements the action that hosts an ODE curve: it owns what was written in the score and hands
 * the equation, parameters and events to an OdeCurveModel. The tree walks (environment, renaming,
 * variables, origin, tracks) go through the model's expressions and the nested actions, and the
 * listing prints the curve back as source. Compilation starts in finalize_construction, which
 * types the functions of every curve on a list in one shared environment, compiles them together
 * and lets the model fetch native entries. While a curve is being typed, each event's written
 * actions move from the event into a group held in event_actions, so the walks and the listing
 * handle both states.
 */
#include "Tree/Actions/OdeCurve.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Ode/NativeEntry.h"
#include "Tree/Actions/Group.h"
#include "Tree/AttributeLookups.h"

namespace {

// The order matches the expression array in parameters_of, which pairs the two by index. Each
// string is also the key paramname takes to find the shared default.
const char* const PARAMETER_NAMES[] = {"order", "tolR", "tolA", "lapack", "dim", "verbose"};

// The parameter expressions in their walking order, each with its name.
std::vector<std::pair<const char*, const Expression*>> parameters_of(const OdeCurveModel& m) {
    // Keep this order and length in step with PARAMETER_NAMES and the loop bound of 6: a swapped
    // entry would be compared with another parameter's default in written. Parameters with no
    // expression are left out of the result.
    const Expression* e[] = {m.order, m.tolR, m.tolA, m.lapack, m.dim, m.verbose};
    std::vector<std::pair<const char*, const Expression*>> out;
    for (size_t i = 0; i < 6; ++i)
        if (e[i]) out.emplace_back(PARAMETER_NAMES[i], e[i]);
    return out;
}

// A written parameter belongs to the curve; a default is a shared constant that binding
// and renaming would leave as it is, so it is skipped.
Expression* written(const std::pair<const char*, const Expression*>& p) {
    // The test is by address, not by value: a written expression that equals the default is still
    // the curve's own and gets bound.
    if (p.second == OdeCurveModel::paramname(p.first)) return nullptr;
    return const_cast<Expression*>(p.second);
}

// Only a literal int or float constant counts. An expression that merely evaluates to zero, such
// as a difference of equal terms, is not recognised and goes through the general subtraction.
bool is_zero_constant(const Expression* e) {
    const TaggedValue* v = dyn_cast<TaggedValue>(e);
    return v && (v->is_int() || v->is_double()) && v->get_double() == 0.0;
}

// For an explicit function f with time t and state y this prints "explicit::f[t, y]".
void show_term(std::ostream& os, const char* kind, const FunctionDefinition* f,
               const std::string& time, const std::string& state) {
    os << kind << "::" << f->name() << "[" << time << ", " << state << "]";
}

// A function keeps its first type; one already compiled to native code is not typed again.
void define_once(TypEnv& env, const FunctionDefinition* f, const ctype_t& type) {
    if (!f) return;
    // A C function the score declares waits for its first call to be linked, and a curve
    // may be that first user; once linked it is called as it is, never compiled.
    ode_native_entry(f);
    // The name is the key, so a function shared by several events or curves is defined by the
    // first use and later calls change nothing.
    if (!env.exist(f->name())) env.define(f, type);
}

} // namespace

// Ownership of the event action lists is taken first, then the parsed ode moves into the model,
// whose events keep plain pointers to the same lists. The curve becomes the parent of the attached
// action and of every written event action.
OdeCurve::OdeCurve(corvala_core* core, const std::string* given_name, const CorvDuration* delay,
                   AttributeList* attributes, ode_t ode, Expression* until,
                   const DuringClause* during, const yy::location& loc, OdeCurveList* list)
    : Bloc(core, make_action_name(given_name, attributes, "curve"), delay, attributes, until,
           during, loc),
      action(get_action(attributes)) {
    // Must run before the ode is moved into the model below, since it reads ode.events.
    for (ode_event_t& e : ode.events)
        if (e.actions) written_actions_.emplace_back(e.actions);
    // A curve without a grain or refractory attribute gets a relative duration of zero for it.
    const CorvDuration* g = get_grain(attributes);
    const CorvDuration* r = get_refractory(attributes);
    model = std::make_unique<OdeCurveModel>(core, this, std::move(ode),
                                            g ? *g : CorvDuration(0.0, RELATIVE),
                                            r ? *r : CorvDuration(0.0, RELATIVE), list);
    if (action) action->set_parent(this);
    for (const ode_event_t& e : model->events)
        if (e.actions)
            for (Action* a : *e.actions)
                if (a) a->set_parent(this);
}

// An action is released from exactly one place: either its list is still in written_actions_, or
// compilation has moved it into a group in event_actions.
OdeCurve::~OdeCurve() {
    // A marked copy does not own the lists: the pointers are let go so that destroying
    // written_actions_ frees nothing, and the event actions are left alone.
    if (is_marked_copy()) {
        for (auto& l : written_actions_)
            (void)l.release();
        return;
    }
    for (auto& l : written_actions_)
        for (Action* a : *l)
            ARoot::release(this, a);
    for (Action* a : event_actions)
        ARoot::release(this, a);
}

// A generated name is reported as empty, so messages about an unnamed curve do not show an
// internal name.
std::string OdeCurve::curve_name() const {
    return is_an_anonymous_name(name) ? std::string() : name.str();
}

double OdeCurve::specified_duration() const {
    return action ? action->specified_duration() : 0.0;
}

// Visits each event action once, before or after compilation. Before, the actions are in the
// events' written lists; after, add_fct_to_compile has nulled those pointers and the groups stand
// in event_actions, which holds null at the index of an event without actions.
template <class F>
void OdeCurve::for_each_event_action(F&& f) const {
    for (const ode_event_t& e : model->events)
        if (e.what == ode_event_t::ACTIONS && e.actions)
            for (Action* a : *e.actions)
                if (a) f(a);
    for (Action* a : event_actions)
        if (a) f(a);
}

// ---- walks ----

void OdeCurve::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Bloc::set_env(env, names, level);
    model->grain.set_env(env, names, level);
    model->state->set_env(env, names, level);
    model->time->set_env(env, names, level);
    if (model->initial_state) model->initial_state->set_env(env, names, level);
    // Only written parameters are bound; the shared defaults are used by other curves too and must
    // not take this curve's environment.
    for (const auto& p : parameters_of(*model))
        if (Expression* e = written(p)) e->set_env(env, names, level);
    if (action) action->set_env(env, names, level);
    for (const ode_event_t& e : model->events) {
        if (e.left) e.left->set_env(env, names, level);
        if (e.right) e.right->set_env(env, names, level);
    }
    for_each_event_action([&](Action* a) { a->set_env(env, names, level); });
}

void OdeCurve::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                const std::vector<std::string>& names) const {
    Bloc::adjust_parameter(f, params, names);
    model->grain.adjust_parameter(f, params, names);
    model->state->adjust_parameter(f, params, names);
    if (model->initial_state) model->initial_state->adjust_parameter(f, params, names);
    for (const auto& p : parameters_of(*model))
        if (Expression* e = written(p)) e->adjust_parameter(f, params, names);
    if (action) action->adjust_parameter(f, params, names);
    for (const ode_event_t& e : model->events) {
        if (e.left) e.left->adjust_parameter(f, params, names);
        if (e.right) e.right->adjust_parameter(f, params, names);
    }
    for_each_event_action([&](Action* a) { a->adjust_parameter(f, params, names); });
}

void OdeCurve::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    // The state and the time are variables themselves, so they are inserted directly instead of
    // being walked like the other expressions.
    vars.insert(model->state.get());
    if (model->initial_state) model->initial_state->get_variables(vars);
    vars.insert(model->time.get());
    // Defaults are included here, unlike in set_env, because collecting variables changes nothing
    // in them.
    for (const auto& p : parameters_of(*model))
        p.second->get_variables(vars);
    if (action) action->get_variables(vars, names);
    for (const ode_event_t& e : model->events) {
        if (e.left) e.left->get_variables(vars);
        if (e.right) e.right->get_variables(vars);
    }
    for_each_event_action([&](Action* a) { a->get_variables(vars, names); });
}

void OdeCurve::compute_origin(const Origin& o) {
    Bloc::compute_origin(o);
    // Nested actions have the curve itself as their origin, within the same score as the curve's
    // own origin.
    const Origin mine{Origin::action, o.score, this};
    if (action) action->compute_origin(mine);
    for_each_event_action([&](Action* a) { a->compute_origin(mine); });
}

void OdeCurve::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Bloc::compute_and_propage(t, s);
    // The base call above runs first with the incoming set; the children then receive the curve's
    // own tracks member.
    if (action) action->compute_and_propage(tracks, s);
    for (const ode_event_t& e : model->events) {
        if (e.left) e.left->compute_and_propage(tracks, s);
        if (e.right) e.right->compute_and_propage(tracks, s);
    }
    for_each_event_action([&](Action* a) { a->compute_and_propage(tracks, s); });
    model->grain.compute_and_propage(t, s);
    if (model->initial_state) model->initial_state->compute_and_propage(tracks, s);
    for (const auto& p : parameters_of(*model))
        p.second->compute_and_propage(tracks, s);
}

// ---- listing ----

// The listing reads back as the same curve: the derivative is written with its quote, the
// parameters come before the events (the grammar's order), the crossing operators are the
// ones the grammar reads, and resets name their arguments.
std::ostream& OdeCurve::show(std::ostream& os) const {
    const OdeCurveModel& m = *model;
    const std::string& y = m.state->name;
    const std::string& t = m.time->name;
    show_prefix(os) << "Curve ";
    show_name(os);
    show_attl(os);
    os << tab << "{\n";
    ++tab;
    os << tab << y << "' = ";
    // With both parts present the right-hand side reads "explicit::f[t, y] + implicit::g[t, y]";
    // with one part the plus sign is dropped.
    if (m.fE) show_term(os, "explicit", m.fE, t, y);
    if (m.fE && m.fI) os << " + ";
    if (m.fI) show_term(os, "implicit", m.fI, t, y);
    os << "\n" << tab << y << " = ";
    if (m.initial_state) m.initial_state->show(os, 0);
    os << "\n\n";
    // Prints the expression when there is one, else the value the model holds for that parameter.
    auto line = [&](const char* label, const Expression* e, auto number) {
        os << tab << label;
        if (e)
            e->show(os, 0);
        else
            os << number;
        os << "\n";
    };
    line("tolR = ", m.tolR, m.tolR_value);
    line("tolA = ", m.tolA, m.tolA_value);
    line("order = ", m.order, m.order_value);
    line("lapack = ", m.lapack, m.lapack_value ? "true" : "false");
    // An unknown dimension is inferred again from the initial value; a written 0 would not be.
    if (m.dim || m.dim_value > 0) line("dim = ", m.dim, m.dim_value);
    // Verbose is printed only when it differs from the shared default, so the expression is
    // non-null here and the number argument is just a filler.
    if (m.verbose && m.verbose != OdeCurveModel::paramname("verbose"))
        line("verbose = ", m.verbose, false);
    os << tab << "update_inplace = " << (m.update_inplace ? "true" : "false") << "\n";
    if (m.async != 0) os << tab << "async = " << m.async << "\n";
    os << tab << "pure = " << (m.pure ? "true" : "false") << "\n";
    if (m.signatures) {
        os << tab << "signatures = ";
        m.signatures->show(os, 0);
        os << "\n";
    }
    // Argument names left out of an event's term are filled with the curve's own time and state
    // names; resets do the same.
    auto term = [&](const ode_term_t& a) {
        show_term(os, a.implicit ? "implicit" : "explicit", a.function, a.first.value_or(t),
                  a.second.value_or(y));
    };
    auto reset = [&](const ode_reset_t& r) {
        os << r.state.value_or(y) << " = " << (r.function ? r.function->name() : "") << "["
           << r.first.value_or(t) << ", " << r.second.value_or(y) << "]";
    };
    if (!m.events.empty()) os << "\n";
    for (size_t i = 0; i < m.events.size(); ++i) {
        const ode_event_t& e = m.events[i];
        os << tab << "whenever ";
        if (e.left) e.left->show(os, 0);
        // The sign of crossing picks the operator: negative gives "=>=", positive gives "=<=", and
        // zero, either direction, gives "==".
        os << (e.crossing < 0 ? " =>= " : e.crossing > 0 ? " =<= " : " == ");
        if (e.right) e.right->show(os, 0);
        switch (e.what) {
        case ode_event_t::EQUATION:
        case ode_event_t::RESET_AND_EQUATION: {
            os << " {\n";
            ++tab;
            os << tab << e.equation.state.value_or(y) << "' = ";
            const ode_term_t& a = e.equation.first;
            const ode_term_t& b = e.equation.second;
            if (a.function) term(a);
            if (a.function && b.function) os << " + ";
            if (b.function) term(b);
            if (e.what == ode_event_t::RESET_AND_EQUATION) {
                os << "\n" << tab;
                reset(e.reset);
            }
            --tab;
            os << "\n" << tab << "}\n";
            break;
        }
        case ode_event_t::RESET:
            os << " { ";
            reset(e.reset);
            os << " }\n";
            break;
        case ode_event_t::ACTIONS:
            os << "\n" << tab << "{\n";
            ++tab;
            // At most one of the two branches below prints actions: the written list before
            // compilation, the entry in event_actions after it, when e.actions is null.
            if (e.actions)
                for (const Action* a : *e.actions)
                    if (a) a->show(os);
            if (i < event_actions.size() && event_actions[i]) {
                // Compiled, the written actions sit in a group of the curve's own, which a
                // reload would make again around them.
                const Action* made = event_actions[i];
                // The group is recognised by the name piece given to it in add_fct_to_compile, so
                // the two strings must stay the same. Only its body is shown, which keeps the
                // listing stable over a reload.
                if (isa<Gfwd>(made) && made->name.find("_ode_zcross_action_") != std::string::npos)
                    made->show_body(os, false);
                else
                    made->show(os);
            }
            --tab;
            os << tab << "}\n";
            break;
        }
    }
    --tab;
    os << tab << "}";
    return show_suffix(os) << "\n";
}

// ---- compilation ----

bool OdeCurve::make_difference_fonction(const Expression* left, const Expression* right,
                                        int crossing, const FunctionDefinition*& function,
                                        int& direction) {
    // Builds the function whose zero marks the event, as left minus right, and the direction in
    // which it must cross. A side that is the constant zero is dropped and the other side is used
    // alone.
    const std::string fname = anonymous_name(name + "_zcross_fct_", false);
    Expression* body = nullptr;
    if (is_zero_constant(left)) {
        body = right ? right->clone() : nullptr;
        // Dropping a zero on the left turns 0 - x into x, which reverses its slope, so the
        // direction flips: crossing 1 becomes -1. With the zero on the right, x - 0 keeps the
        // sign.
        direction = -crossing;
    } else if (is_zero_constant(right)) {
        body = left ? left->clone() : nullptr;
        direction = crossing;
    } else {
        const yy::location& where = left && left->scloc() != noloc ? left->scloc()
                                    : right                        ? right->scloc()
                                                                   : noloc;
        // The sides are cloned because the event keeps its own expressions, which the listing and
        // the walks still use.
        body = new BinaryExpression(where, BINOP_MINUS, left ? left->clone() : nullptr,
                                    right ? right->clone() : nullptr);
        direction = crossing;
    }
    const yy::location where = body ? body->scloc() : noloc;
    // Time first, then state: the order of the arguments in zcross_type.
    auto* params = new std::list<Var*>{new Var(core, model->time_parameter, where),
                                       new Var(core, model->state->name, where)};
    ScoreEnvironment* env = env_from(core);
    // The global environment's function table keeps the function for the load's lifetime.
    auto* f =
        new UserFunction(env, fname, params, nullptr, body, where, env != nullptr, nullptr, core);
    // Frees only the list; the Var objects it pointed to are not deleted here.
    delete params;
    // Without an environment no function table holds the function, so the curve records it itself.
    if (!env) crossing_functions_.emplace_back(f);
    function = f;
    return true;
}

// Types the functions of one curve and fills the model's per-event vectors. Directions, crossing
// functions, resets, equation changes and event_actions are parallel: index i describes event i,
// so each path that goes on to the next event adds one entry to each, null where the event has
// nothing of that sort. A false return ends the work on this curve.
bool OdeCurve::add_fct_to_compile(TypEnv& env, const ctype_t& rhs_type, const ctype_t& zcross_type,
                                  const OdeCompiler* compiler) {
    OdeCurveModel& m = *model;
    if (m.refused()) return false;
    if (m.signatures) {
        std::map<std::string, ctype_t> types;
        if (!compiler || !compiler->translate_sig ||
            !compiler->translate_sig(m.signatures_value, types)) {
            m.refuse("ode cruve %s: bad signature parameter", curve_name().c_str());
            return false;
        }
        // Signatures go in before the curve's own functions, so a type given by the user wins over
        // the default given by define_once. Names already known keep their type.
        for (const auto& [n, type] : types)
            if (!env.exist(n)) env.define(n, type);
    }
    define_once(env, m.fE, rhs_type);
    define_once(env, m.fI, rhs_type);
    for (size_t i = 0; i < m.events.size(); ++i) {
        ode_event_t& e = m.events[i];
        const FunctionDefinition* f = nullptr;
        int d = 0;
        make_difference_fonction(e.left, e.right, e.crossing, f, d);
        m.zcross_directions.push_back(d);
        m.zcross_functions.push_back(f);
        define_once(env, f, zcross_type);
        if (e.what == ode_event_t::ACTIONS) {
            m.equation_changes.emplace_back(nullptr, nullptr);
            m.reset_functions.push_back(nullptr);
            // The event's action takes the written list: it is walked from here on.
            ActionList* list = e.actions ? e.actions : new ActionList;
            // The list must leave written_actions_ before the group takes it, or the destructor
            // would release its actions a second time. The emptied owner is then erased, and
            // e.actions is nulled so that for_each_event_action does not visit the same actions
            // twice.
            for (auto& l : written_actions_)
                if (l.get() == e.actions) (void)l.release();
            std::erase(written_actions_, nullptr);
            e.actions = nullptr;
            Action* a = make_action_from_actionlist(
                core, anonymous_name(name, false) + "_ode_zcross_action_", nullptr, nullptr, list,
                noloc, true);
            a->set_parent(this);
            // Pads with null up to this event, so the index stays that of the event.
            event_actions.resize(i + 1, nullptr);
            event_actions[i] = a;
            continue;
        }
        event_actions.resize(i + 1, nullptr);
        // A reset needs a function, and its names and function must pass the model's checks before
        // anything is typed.
        if (e.what == ode_event_t::RESET || e.what == ode_event_t::RESET_AND_EQUATION) {
            if (!e.reset.function) {
                m.refuse("ode curve %s: unknow function in zcross change state",
                         curve_name().c_str());
                return false;
            }
            if (!m.check_rhs(e.reset.function) || !m.check_yname(e.reset.state) ||
                !m.check_tname(e.reset.first) || !m.check_yname(e.reset.second))
                return false;
            define_once(env, e.reset.function, rhs_type);
            m.reset_functions.push_back(e.reset.function);
            // A plain reset changes no equation, so it records a null pair and stops here. A reset
            // with an equation goes on to the choice below.
            if (e.what == ode_event_t::RESET) {
                m.equation_changes.emplace_back(nullptr, nullptr);
                continue;
            }
        } else {
            m.reset_functions.push_back(nullptr);
        }
        // One of the two parts may be null, but an event that changes the equation needs at least
        // one.
        const FunctionDefinition* fe = m.choose_explicit(e.equation);
        const FunctionDefinition* fi = m.choose_implicit(e.equation);
        if (!fe && !fi) return false;
        define_once(env, fe, rhs_type);
        define_once(env, fi, rhs_type);
        m.equation_changes.emplace_back(fe, fi);
    }
    return true;
}

bool OdeCurve::finalize_construction(OdeCurveList& list, ScoreEnvironment* env,
                                     const OdeCompiler& compiler) {
    // The signatures the solver's entries rely on: a right-hand side takes a real time and two
    // one-dimensional real tabs and returns an integer; a crossing function takes the time and one
    // tab and returns a real.
    const ctype_t tab_type(new TabType(cType::real(), 1));
    const ctype_t rhs_type(new FctType(cType::integer(), {cType::real(), tab_type, tab_type}));
    const ctype_t zcross_type(new FctType(cType::real(), {cType::real(), tab_type}));
    // One typing environment serves all the curves on the list, so a function they share is
    // defined once and everything is compiled in a single call.
    TypEnv types(env);
    auto compile = [&](const std::vector<OdeCurveModel*>& curves) {
        // One curve returning false does not keep the others from being added.
        for (OdeCurveModel* m : curves)
            // Every model on the list was made by an ODE curve action, its host.
            if (auto* c = dynamic_cast<OdeCurve*>(const_cast<CurveHost*>(m->curve)))
                c->add_fct_to_compile(types, rhs_type, zcross_type, &compiler);
        // A compiler with no compile callback counts as a failed compilation.
        return compiler.compile && compiler.compile(env, types);
    };
    return OdeCurveModel::finalize_construction(list, compile, compiler.entries);
}

// Builds the callbacks used with a live environment. The signature callback keeps the env pointer,
// so env must outlive the returned object; a null env makes both translation and compilation
// answer false.
OdeCompiler OdeCompiler::run_time(ScoreEnvironment* env) {
    OdeCompiler c;
    c.translate_sig = [env](const Value& signatures, std::map<std::string, ctype_t>& types) {
        return env && env->translate_sig(signatures.forget(), types, "");
    };
    c.compile = [](ScoreEnvironment* g, TypEnv& types) { return g && g->compil(types); };
    auto entry = [](const FunctionDefinition* f) { return ode_native_entry(f); };
    // The cast is sound only for a function typed with the matching shape in
    // finalize_construction: rhs_type for this entry, zcross_type for the next.
    c.entries.rhs = [entry](const FunctionDefinition* f) {
        return reinterpret_cast<rhs_t>(entry(f));
    };
    c.entries.zcross = [entry](const FunctionDefinition* f) {
        return reinterpret_cast<rootfind_t>(entry(f));
    };
    return c;
}
