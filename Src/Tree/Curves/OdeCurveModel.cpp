/*
 * Checks one ODE written in a score and prepares it for the integrator. The constructor takes over
 * the expressions, picks at most one explicit and one implicit function, compares the names used
 * and reads the parameters. A failing check reports and sets a refusal flag, which the later steps
 * test, and an accepted curve joins the list of its load. After that, finalize_construction
 * empties the list, has the functions compiled together and lets each curve fetch its entries
 * through finalize, which also settles the dimension when the main parameters are constants.
 */
#include "Tree/Curves/OdeCurveModel.h"

#include "Base/Error.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Tree/Action.h"
#include "Tree/Curves/SeqContFunction.h"

#include <cstdarg>
#include <cstdio>

// ---- the list of a load ----

OdeCurveList::~OdeCurveList() {
    // Curves may outlive the list. Clearing their back pointer keeps their destructors from
    // calling erase on a list that is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    for (OdeCurveModel* c : curves_)
        c->list_detach();
}

void OdeCurveList::insert(OdeCurveModel* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    curves_.insert(c);
}

void OdeCurveList::erase(OdeCurveModel* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    curves_.erase(c);
}

std::vector<OdeCurveModel*> OdeCurveList::take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OdeCurveModel*> out(curves_.begin(), curves_.end());
    // Once detached, a taken curve no longer touches the list when it is destroyed. The caller
    // gets plain pointers, not ownership, so the curves must stay alive while the result is in
    // use.
    for (OdeCurveModel* c : out)
        c->list_detach();
    curves_.clear();
    return out;
}

size_t OdeCurveList::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return curves_.size();
}

// ---- the curve ----

namespace {

// Shared by both choosers; its single %s takes the curve's name.
const char* const NO_FUNCTIONS =
    "ode curve %s: unknown evolution functions (function must be defined prior ode)";

// A constant of exactly the kind K, or null.
template <class K>
const K* constant_of(const Expression* e) {
    // The kind is not converted: a tolR written as the integer 1 is no FloatValue, so it gives
    // null here, tolR_static stays false and finalize leaves the setup to run time.
    const TaggedValue* v = dyn_cast<TaggedValue>(e);
    return v ? v->as<K>() : nullptr;
}

} // namespace

// The results point to function-local statics that live until the program ends. They must not be
// deleted, which is why defaults never enter owned_.
const TaggedValue* OdeCurveModel::paramname(const std::string& name) {
    static const IntValue order(-1L);
    static const FloatValue tolerance(1e-4);
    static const BoolValue no(false);
    if (name == "order") return &order;
    if (name == "tolR" || name == "tolA") return &tolerance;
    if (name == "lapack" || name == "verbose") return &no;
    return nullptr;
}

OdeCurveModel::OdeCurveModel(corvala_core* core_, const CurveHost* curve_, ode_t ode,
                             const CorvDuration& grain_, const CorvDuration& refractory_,
                             OdeCurveList* list)
    : core(core_), curve(curve_), grain(grain_), refractory(refractory_) {
    // The record holds raw pointers, so ownership is taken before the first check. Each early
    // return below then still leaves the expressions to be freed with the curve.
    initial_state = ode.initial.second;
    if (initial_state) owned_.emplace_back(initial_state);
    for (auto& p : ode.parameters)
        if (p.second) owned_.emplace_back(p.second);
    for (ode_event_t& e : ode.events) {
        if (e.left) owned_.emplace_back(e.left);
        if (e.right) owned_.emplace_back(e.right);
    }
    state = std::make_unique<Var>(core, ode.initial.first, yy::location());
    // An omitted time variable gives an empty name, which cannot pass the $NOW or $RNOW test
    // below.
    time = std::make_unique<Var>(core, ode.equation.first.first.value_or(std::string()),
                                 yy::location());
    // Both variables must exist by now, because the choosers compare the names written in the
    // terms with theirs.
    fE = choose_explicit(ode.equation);
    fI = choose_implicit(ode.equation);
    // One refused choice refuses the curve, even when the other side chose a function.
    if (refused_) fE = fI = nullptr;
    if (refused()) return;
    if (!initial_state) {
        refuse("ode curve %s: unknown state intialisation", name().c_str());
        return;
    }
    if (time->name != "$NOW" && time->name != "$RNOW") {
        refuse("ode curve %s: temporal variable must be $NOW or $RNOW (got %s)", name().c_str(),
               time->name.c_str());
        return;
    }
    relative_time = time->name == "$RNOW";
    settle_grain();
    initialize_parameter(ode.parameters);
    if (refused()) return;
    // The generated name is made once, before the loop, so that both sides of each event speak of
    // the time under the same name.
    time_parameter = anonymous_name("t", true);
    for (ode_event_t& e : ode.events) {
        if (e.left) e.left->change_var_name(time->name, time_parameter);
        if (e.right) e.right->change_var_name(time->name, time_parameter);
        events.push_back(e);
    }
    // Joining comes last: the returns above keep a refused curve out of the compilation. Keeping
    // the list's address lets the destructor withdraw the curve.
    if (list) {
        list_ = list;
        list->insert(this);
    }
}

// The pointer is null for a curve that never joined, was taken by take_all or has outlived its
// list.
OdeCurveModel::~OdeCurveModel() {
    if (list_) list_->erase(this);
}

void OdeCurveModel::settle_grain() {
    settle_curve_grain(grain, name(), "OdeCurve %s: Sampling-rate is not specified, use 0.2");
}

std::string OdeCurveModel::name() const {
    return curve ? curve->curve_name() : std::string();
}

void OdeCurveModel::refuse(const char* format, ...) {
    // A longer message is cut to the buffer. The finished text goes through "%s" so that a percent
    // sign in a name is not read as a format.
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    CORVALA_ERROR("%s", text);
    if (curve) error_location(curve->curve_location());
    set_error();
}

// Clearing both functions along with the flag leaves no half-chosen equation behind. It reports
// nothing itself; the caller has done so.
void OdeCurveModel::set_error() {
    refused_ = true;
    fE = fI = nullptr;
}

// A name left out of the score agrees with anything; only a written name that differs refuses the
// curve.
bool OdeCurveModel::check_yname(const std::optional<std::string>& s) {
    if (!s || *s == state->name) return true;
    refuse("ode curve %s: state variable mismatch: use both %s and %s", name().c_str(),
           state->name.c_str(), s->c_str());
    return false;
}

bool OdeCurveModel::check_tname(const std::optional<std::string>& s) {
    if (!s || *s == time->name) return true;
    refuse("ode curve %s: temporal variable mismatch: cannot use both $NOW and $RNOW",
           name().c_str());
    return false;
}

// A null function passes, since the choosers decide whether a missing function is an error.
bool OdeCurveModel::check_rhs(const FunctionDefinition* f) {
    if (!f || f->nb_args() == 3) return true;
    refuse("ode curve %s: bad argument number for function %s (expect 3, got %li", name().c_str(),
           f->name().c_str(), static_cast<long>(f->nb_args()));
    return false;
}

// The checks stop at the first failure, so a term with several mistakes is reported once.
const FunctionDefinition* OdeCurveModel::checked(const ode_term_t& t) {
    if (check_yname(t.second) && check_tname(t.first) && check_rhs(t.function)) return t.function;
    return nullptr;
}

// Returns null without a report when the only known function is implicit, as choose_implicit will
// pick that one. With an explicit f and an implicit g, this gives f and the other chooser gives g.
const FunctionDefinition* OdeCurveModel::choose_explicit(const ode_equation_t& e) {
    if (!check_yname(e.state)) return nullptr;
    const bool e1 = !e.first.implicit && e.first.function;
    const bool e2 = !e.second.implicit && e.second.function;
    const bool any = e.first.function || e.second.function;
    if (e1 && e2) {
        refuse("ode curve %s: at most one explicit term is allowed", name().c_str());
        return nullptr;
    }
    if (e1) return checked(e.first);
    if (e2) return checked(e.second);
    // Without any function the unknown functions are the fault to name, also for terms
    // written explicit.
    if (!any) refuse(NO_FUNCTIONS, name().c_str());
    return nullptr;
}

const FunctionDefinition* OdeCurveModel::choose_implicit(const ode_equation_t& e) {
    if (!check_yname(e.state)) return nullptr;
    const bool i1 = e.first.implicit && e.first.function;
    const bool i2 = e.second.implicit && e.second.function;
    const bool any = e.first.function || e.second.function;
    if (i1 && i2) {
        refuse("ode curve %s: at most one implicit term is allowed", name().c_str());
        return nullptr;
    }
    if (i1) return checked(e.first);
    if (i2) return checked(e.second);
    // The function found belongs to an explicit term, which is enough for an equation, so null is
    // no error here.
    if (any) return nullptr;
    // Reached only when neither term has a function. Two terms both marked implicit get the
    // message about their number, anything else the one about unknown functions.
    if (e.first.implicit && e.second.implicit)
        refuse("ode curve %s: at most one implicit term is allowed", name().c_str());
    else
        refuse(NO_FUNCTIONS, name().c_str());
    return nullptr;
}

void OdeCurveModel::initialize_parameter(
    const std::list<std::pair<std::string, Expression*>>& parameters) {
    // The first parameter of a given name wins, and the default serves only when the name is not
    // written at all. The loop further down works the other way: there a later duplicate
    // overwrites an earlier one.
    auto find = [&](const char* n) -> const Expression* {
        for (const auto& p : parameters)
            if (p.first == n) return p.second;
        return paramname(n);
    };
    // For this and the next parameters, a value that is not a constant of the right kind leaves
    // the field's initial value in place and the static flag false. The defaults are constants of
    // the right kind, so an omitted order or tolerance counts as static.
    order = find("order");
    if (const IntValue* v = constant_of<IntValue>(order)) order_value = v->val;
    order_static = constant_of<IntValue>(order) != nullptr;
    tolR = find("tolR");
    if (const FloatValue* v = constant_of<FloatValue>(tolR)) tolR_value = v->val;
    tolR_static = constant_of<FloatValue>(tolR) != nullptr;
    tolA = find("tolA");
    if (const FloatValue* v = constant_of<FloatValue>(tolA)) tolA_value = v->val;
    tolA_static = constant_of<FloatValue>(tolA) != nullptr;
    lapack = find("lapack");
    if (const BoolValue* v = constant_of<BoolValue>(lapack)) lapack_value = v->val;
    lapack_static = constant_of<BoolValue>(lapack) != nullptr;
    verbose = find("verbose");
    if (const BoolValue* v = constant_of<BoolValue>(verbose)) verbose_value = v->val;
    verbose_static = constant_of<BoolValue>(verbose) != nullptr;
    dim = find("dim");
    if (const IntValue* v = constant_of<IntValue>(dim)) dim_value = v->val;
    dim_static = constant_of<IntValue>(dim) != nullptr;
    static_setup = false;

    // Every parameter is read, also those written after "signatures".
    for (const auto& [n, e] : parameters) {
        if (!e) continue;
        if (n == "signatures") {
            signatures = e;
            signatures_value = e->eval();
        } else if (n == "update_inplace" || n == "update_new") {
            // One flag serves two opposite names: update_inplace with true sets it, update_new
            // with true clears it, and update_new with false sets it again. The pair pure and
            // impure works alike.
            update_inplace = e->eval()->get_bool() == (n == "update_inplace");
        } else if (n == "pure" || n == "impure") {
            pure = e->eval()->get_bool() == (n == "pure");
        } else if (n == "async") {
            const Value v = e->eval();
            if (!v->is_int()) {
                refuse("parameter 'async_mode' must be a number");
                return;
            }
            const long a = v->get_int();
            if (a < 0) {
                async = 0;
                refuse("parameter 'async_mode' must be positive");
                return;
            }
            // Large values are capped to fit the field: 3000000000 becomes 2147483647.
            async = a > INT32_MAX ? INT32_MAX : static_cast<int32_t>(a);
        }
    }
}

// Fetches the entries first, then settles grain and dimension if order, tolerances and grain are
// constant. On false the curve is unusable, and finalize_construction marks it refused.
bool OdeCurveModel::finalize(const OdeCompiledEntries& compiled) {
    if (refused()) return false;
    // Null stands both for a missing function and for one without an entry, so callers that must
    // tell them apart test the function first.
    auto rhs = [&](const FunctionDefinition* f) {
        return f && compiled.rhs ? compiled.rhs(f) : nullptr;
    };
    if (fE && !(fE_compiled = rhs(fE))) {
        CORVALA_ERROR("OdeCurve %s: function %s not compiled (?)", name().c_str(),
                      fE->name().c_str());
        return false;
    }
    if (fI && !(fI_compiled = rhs(fI))) {
        CORVALA_ERROR("OdeCurve %s: function %s not compiled (?)", name().c_str(),
                      fI->name().c_str());
        return false;
    }
    // The compiled lists are emptied before being filled, so a second call does not append the
    // entries twice.
    zcross_compiled.clear();
    for (const FunctionDefinition* z : zcross_functions) {
        rootfind_t entry = z && compiled.zcross ? compiled.zcross(z) : nullptr;
        if (!entry) {
            CORVALA_ERROR("OdeCurve %s: zcross function %s not compiled (?)", name().c_str(),
                          z ? z->name().c_str() : "");
            return false;
        }
        zcross_compiled.push_back(entry);
    }
    equation_changes_compiled.clear();
    // Each pair keeps its position, with null on a side that has no entry.
    for (const auto& [e, i] : equation_changes)
        equation_changes_compiled.emplace_back(rhs(e), rhs(i));
    reset_compiled.clear();
    for (const FunctionDefinition* r : reset_functions) {
        if (!r) {
            // A null placeholder keeps the indexes equal to those of reset_functions.
            reset_compiled.push_back(nullptr);
            continue;
        }
        rhs_t entry = rhs(r);
        if (!entry) {
            CORVALA_ERROR("OdeCurve %s: zcross change state function %s not compiled (?)",
                          name().c_str(), r->name().c_str());
            return false;
        }
        reset_compiled.push_back(entry);
    }
    // With a parameter known only at run time, the running curve evaluates them all.
    if (!(order_static && tolR_static && tolA_static && !grain.expression)) return true;
    static_setup = true;
    static_grain = grain.number;
    // -1 means that the length of the initial value is unknown; a constant tab gives its size, 0
    // for a null one.
    int64_t m = -1;
    // A tab written with constant elements is as constant as a tab value.
    Value constant;
    if (const TaggedValue* v = dyn_cast<TaggedValue>(initial_state)) {
        constant = *v;
    } else if (initial_state) {
        auto [variability, value] = initial_state->eval_in_score();
        if (variability == VARIABILITY_CONSTANT) constant = std::move(value);
    }
    if (!constant->is<UndefValue>()) {
        const TabValue* t = constant->as<TabValue>();
        if (!t) {
            CORVALA_ERROR("OdeCurve %s: initial y value is not a tab", name().c_str());
            if (curve) error_location(curve->curve_location());
            return false;
        }
        m = t->val ? static_cast<int64_t>(t->val->size()) : 0;
    }
    int64_t k = m;
    if (dim) {
        if (!dim_static) {
            const Value v = dim->eval();
            if (!v->is_int()) {
                CORVALA_ERROR("OdeCurve %s: specification of 'dim' is not a number (got a %s)",
                              name().c_str(), v->kindname());
                return false;
            }
            dim_value = v->get_int();
        }
        k = dim_value;
        // Compared only when the length is known: a constant tab of three elements with dim 2 is
        // refused, while a computed initial value relies on dim alone.
        if (m >= 0 && k != m) {
            CORVALA_ERROR("OdeCurve %s: specification of 'dim' and initial value y differs (%li "
                          "and %li)",
                          name().c_str(), static_cast<long>(k), static_cast<long>(m));
            return false;
        }
    }
    // Without dim, k is still the tab's length, so a tab of three elements gives dimension 3,
    // whereas an empty tab or an unknown length (-1) ends in the error below.
    if (k > 0) {
        dim_static = true;
        dim_value = k;
        return true;
    }
    CORVALA_ERROR("OdeCurve %s: unable to infer the dimension of the system. try to put an "
                  "explicit 'dim' parameter",
                  name().c_str());
    return false;
}

bool OdeCurveModel::finalize_construction(
    OdeCurveList& list, const std::function<bool(const std::vector<OdeCurveModel*>&)>& compile,
    const OdeCompiledEntries& compiled) {
    // Taking the curves first empties the list whatever the compilation gives, so the next load
    // does not meet them again.
    const std::vector<OdeCurveModel*> curves = list.take_all();
    if (curves.empty()) return true;
    if (!compile || !compile(curves)) {
        CORVALA_ERROR("OdeCurve: unable to compile ode systems");
        return false;
    }
    // A curve that fails is refused alone; the others still fetch their entries, and the result
    // stays true.
    for (OdeCurveModel* c : curves)
        if (!c->finalize(compiled)) c->set_error();
    return true;
}
