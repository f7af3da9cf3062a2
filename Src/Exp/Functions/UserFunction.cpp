// User functions: construction and binding of the body, application with its argument
// frames, tracing, lambdas' functions and with-expressions' helpers.
#include "Exp/Functions/UserFunction.h"
#include "Base/ExecutionState.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/PartialApplication.h"
#include "Tree/ActionName.h"
#include "Tree/Proc.h"

#include <sstream>

// Runs the functions written in a score. A constructor copies the parameter and default nodes,
// binds the body to the parameter names, then may finalize the tree. An application goes through
// apply to plain_apply, which settles the argument count, and run_body installs the pack as a
// frame on the thread's stack before eval_body runs the lowered body or the tree. Scoped blocks
// and with-expressions go through letapply and frame_apply instead, which fill a fresh frame one
// expression at a time. Any change to the body's bindings must invalidate the lowered body first,
// or applications would go on running code made for the old bindings.
thread_local Tabulation TracedUserFunction::tab;
// constinit guarantees static initialization, so reading the flag on a thread needs no dynamic
// initialization check. The flag belongs to the thread: it has to be lowered before control goes
// back to the calling body, whose nodes would otherwise stop too.
constinit thread_local bool UserFunction::return_pending = false;

namespace {

// Copies the node pointers only; the list object is neither emptied nor deleted, which lets
// make_method pass the address of a local list. A null list gives an empty vector.
std::vector<Var*> to_vector(std::list<Var*>* l) {
    return l ? std::vector<Var*>(l->begin(), l->end()) : std::vector<Var*>();
}

std::vector<Expression*> to_vector(std::list<Expression*>* l) {
    return l ? std::vector<Expression*>(l->begin(), l->end()) : std::vector<Expression*>();
}

void post_trace(const std::string& text) {
    post_on_reporting_object(text.c_str());
}

// One bar per level: level 2 gives "|    |    ".
std::string indentation(const Tabulation& t) {
    std::string s;
    for (int i = 0; i < t.level; ++i)
        s += "|    ";
    return s;
}

} // namespace

UserFunction::ArgsScope::ArgsScope(const UserFunction* f, _param_t* args)
    : ArgsScope(f, args, ExecutionState::current()) {}

bool UserFunction::return_is_caught() {
    return ExecutionState::current().return_catchers > 0;
}

// Walks from the innermost frame outwards, so a recursive function gets the pack of its latest
// application. The cast relies on each frame of the stack being an ArgsScope. Null means that this
// function is not running on the calling thread.
_param_t* UserFunction::current_args() const {
    for (const ArgumentFrame* f = ExecutionState::current().top_frame; f; f = f->previous) {
        auto* scope = static_cast<const ArgsScope*>(f);
        if (scope->fn_ == this) return scope->args_;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------

UserFunction::UserFunction(ScoreEnvironment* env_, const std::string& name,
                           std::list<Var*>* params_, std::list<Expression*>* defaults_,
                           Expression* body_, const yy::location& loc, bool finalize,
                           ProcDefinition* method_of_, corvala_core* core)
    : FunctionDefinition(env_, name, params_ ? static_cast<long>(params_->size()) : 0, loc),
      params(to_vector(params_)), body(body_), method_of(method_of_),
      defaults(to_vector(defaults_)) {
    // Positions are recorded under the name without its first character, so "$x" is found by
    // argpos as "x". A null parameter keeps its position with an empty name and no label. When a
    // name occurs twice, the map keeps the last position.
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& n = params[i] ? params[i]->name : std::string();
        param_names.push_back(n);
        if (!n.empty()) param_positions[unique_id(n.substr(1))] = static_cast<int>(i);
    }
    // A method reads the local variables of its object definition by name.
    Environment* locals_env = method_of ? method_of->localvar() : nullptr;
    std::vector<std::string> locals;
    if (locals_env)
        for (size_t i = 0; i < locals_env->size(); ++i)
            locals.push_back(locals_env->get_vm(i).name());
    // The order matters from here on: the returns are prepared and the names bound to parameters
    // or object locals before finalize_with goes through the finished tree.
    if (body) body->optimize_return();
    mark_structured_returns(body.get(), true);
    bind_defaults_and_body(locals);
    if (locals_env) {
        const std::list<std::string> names(locals.begin(), locals.end());
        if (body) body->set_env(locals_env, names, 1);
        for (Expression* d : defaults)
            if (d) d->set_env(locals_env, names, 1);
    }
    // A function without an environment, such as a lambda, depends on the core given here or on
    // that of its object definition; finalize_with looks further when both are null.
    if (finalize) finalize_with(core ? core : method_of ? method_of->core : nullptr);
}

UserFunction* UserFunction::make_method(ScoreEnvironment* env_, const std::string& method_name,
                                        std::list<Var*>* params_, std::list<Expression*>* defaults_,
                                        Expression* body_, const std::string& object_name,
                                        const yy::location& loc) {
    // A null environment is handled like an unknown object: report, release, null result.
    ProcDefinition* def = env_ ? env_->get_proc(object_name) : nullptr;
    if (!def) {
        char text[REPORT_BUFFER_SIZE];
        snprintf(text, sizeof text, "Cannot defines method for unknow procss '%s'",
                 object_name.c_str());
        error_location(text, noloc);
        // The method will never exist: what was handed over for it goes now.
        if (params_)
            for (Var* p : *params_)
                ARoot::release(nullptr, p);
        if (defaults_)
            for (Expression* d : *defaults_)
                ARoot::release(nullptr, d);
        ARoot::release(nullptr, body_);
        return nullptr;
    }
    std::list<Var*> all;
    // The object takes position 0, so the declared parameters start at position 1. Defaults are
    // matched from the end and keep their parameters: with two declared parameters and one
    // default, the default still belongs to the last of the three positions.
    all.push_back(new Var(env_->core(), "$THISOBJ", loc));
    if (params_) all.insert(all.end(), params_->begin(), params_->end());
    // A leading '@' is dropped, so "@f" and "f" register the same method name.
    const std::string name_ =
        method_name.empty() || method_name[0] != '@' ? method_name : method_name.substr(1);
    // The first five characters of the definition's name are left out of the function's name; a
    // name of five characters or fewer contributes nothing.
    const std::string object = def->name.size() > 5 ? def->name.substr(5) : std::string();
    const std::string fname = anonymous_name("obj_", false) + object + "_method_" + name_;
    auto* f = new UserFunction(env_, fname, &all, defaults_, body_, loc, true, def, nullptr);
    def->register_method(name_, f);
    return f;
}

UserFunction::UserFunction(const std::string& name) : FunctionDefinition(name, 0, noloc) {}

UserFunction::~UserFunction() = default;

// The body sees every parameter, while the defaults are bound only in the scoped-block case, each
// to the names in front of it. With three parameters and three defaults, default 0 sees none and
// default 2 sees the first two, which matches the order in which frame_apply fills the frame.
void UserFunction::bind_defaults_and_body(const std::vector<std::string>& locals) {
    lowered_.invalidate();
    if (body) body->adjust_parameter(this, param_names, locals);
    // Only when every parameter has a default (a scoped block) may a default read the
    // parameters before it.
    if (!defaults.empty() && defaults.size() == params.size()) {
        for (size_t i = 0; i < defaults.size(); ++i) {
            if (!defaults[i]) continue;
            std::vector<std::string> before(param_names.begin(), param_names.begin() + i);
            defaults[i]->adjust_parameter(this, before, locals);
        }
    }
}

// Looks for a core in turn in the argument, the environment, the object definition and the first
// parameter. The last one serves functions that have neither an environment nor an object.
void UserFunction::finalize_with(corvala_core* core) {
    if (!core && env) core = env->core();
    if (!core && method_of) core = method_of->core;
    if (!core && !params.empty() && params.front()) core = params.front()->core;
    lowered_.invalidate();
    Environment* global = env_from(core) ? &env_from(core)->frame() : nullptr;
    if (!global)
        internal_error_report(__FILE__, __LINE__, "cannot finalize UserFunction definition");
    Expression::finalize(body.get(), global);
    for (Expression* d : defaults)
        Expression::finalize(d, global);
}

// ---------------------------------------------------------------------------------------
// Application
// ---------------------------------------------------------------------------------------

Value UserFunction::run_body(_param_t& args) const {
    return run_body(args, ExecutionState::current());
}

// The frame and the catcher are scope objects, so both are undone on normal exit, on a caught
// return and when another exception passes through.
Value UserFunction::run_body(_param_t& args, ExecutionState& state) const {
    ArgsScope frame(this, &args, state);
    ReturnCatcher catcher(state);
    try {
        Value v = eval_body(args, state);
        // A structured return comes back as the ordinary result of eval_body with the flag raised.
        // Lowering it here ends the return at this application; left raised, it would also stop
        // the nodes of the caller.
        return_pending = false;
        return v;
    } catch (UserFunctionReturn& r) {
        return std::move(r.value);
    }
}

Value UserFunction::apply(_param_t& args) const {
    return traced_ ? traced_apply(args) : plain_apply(args);
}

// An exact count runs the body directly on the caller's pack, without a copy. Too many arguments
// give an error, a mark on the thread's state and a default Value. Too few are completed from the
// defaults when possible, and otherwise give a partial application: with arity 3, no defaults and
// one argument, the result still expects two.
Value UserFunction::plain_apply(_param_t& args) const {
    check_interruption();
    const size_t n = static_cast<size_t>(arity);
    if (args.size() == n) return run_body(args);
    if (args.size() > n) {
        CORVALA_ERROR("Bad %s application: too much arguments (expect %li, got %zu)",
                      name().c_str(), arity, args.size());
        ExecutionState::current().application_in_error = true;
        return Value();
    }
    local_pack<> fresh(n);
    arg_mask_t mask;
    if (init(*fresh, mask, args, defaults.empty() ? nullptr : &defaults.items()))
        return run_body(*fresh);
    // Without defaults the arguments given are the leading ones, so their count says which
    // positions are bound. With defaults the full-size pack goes along with the mask, which tells
    // the bound positions from the empty ones. The partial application refers to this function
    // through a plain pointer and does not own it.
    if (defaults.empty())
        return PafValue(std::make_shared<PartiallyAppliedFunction>(*this, args, def_location));
    return PafValue(std::make_shared<PartiallyAppliedFunction>(*this, *fresh, mask, def_location));
}

// The caller must supply exactly one argument per position: nothing is counted, completed or
// turned into a partial application, and traced_ is not consulted.
Value UserFunction::unchecked_apply(_param_t& args) const {
    check_interruption();
    return run_body(args);
}

// Has the same precondition as unchecked_apply. The interruption check is made only when the
// function has an environment and the thread's state names that environment and this function's
// cpu_index.
Value UserFunction::apply_on(_param_t& args, ExecutionState& state) const {
    if (state.domain_env == env && state.domain_index == cpu_index && env)
        check_interruption_slow();
    return run_body(args, state);
}

Value UserFunction::traced_apply(_param_t& args) const {
    std::ostringstream text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text << ", ";
        // Arguments beyond the arity have no parameter name and are printed bare, since the count
        // is checked only later, in plain_apply.
        if (i < static_cast<size_t>(arity) && i < param_names.size()) text << param_names[i] << "=";
        args[i]->show(text);
    }
    Tabulation& t = TracedUserFunction::tab;
    post_trace(indentation(t) + "+--> " + name() + "(" + text.str() + ")");
    // The depth grows after the entry line and shrinks before the exit line, so both stand at the
    // same indentation and nested calls are one level deeper.
    ++t;
    Value result;
    try {
        result = plain_apply(args);
    } catch (...) {
        // An exception must restore the depth too, or all later traces of this thread would stay
        // shifted. No exit line is printed in that case.
        --t;
        throw;
    }
    --t;
    std::ostringstream out;
    result->show(out);
    post_trace(indentation(t) + "+<-- " + out.str());
    return result;
}

// The frame is installed before the first expression is evaluated, so expression 2 can read
// positions 0 and 1 as current arguments. A null expression leaves a default Value, and
// expressions beyond the arity are not evaluated. No ReturnCatcher is set up, so a thrown return
// travels on to the enclosing application.
Value UserFunction::frame_apply(const std::vector<Expression*>& exprs) const {
    ExecutionState& state = ExecutionState::current();
    local_pack<> fresh(static_cast<size_t>(arity));
    ArgsScope frame(this, &fresh.get(), state);
    for (size_t i = 0; i < exprs.size() && i < fresh->size(); ++i) {
        Value v = exprs[i] ? exprs[i]->eval() : Value();
        (*fresh)[i] = std::move(v);
    }
    return eval_body(fresh.get(), state);
}

Value UserFunction::eval_body(_param_t& args) const {
    return eval_body(args, ExecutionState::current());
}

// A function without a body yields a default Value. The switch is read on each evaluation, so
// turning lowering off takes effect at the next one, even when a lowered body is cached.
Value UserFunction::eval_body(_param_t& args, ExecutionState& state) const {
    if (!body) return Value();
    if (!lowering::enabled()) return body->eval();
    return lowered_.get(body.get(), this).run(lowering::Frame{&args, &state});
}

// Default i fills position i, counted from the front. This fits functions in which every parameter
// has a default; default_val, in contrast, aligns the defaults with the last parameters.
Value UserFunction::letapply() const {
    return frame_apply(defaults);
}

// ---------------------------------------------------------------------------------------
// Queries and traversals
// ---------------------------------------------------------------------------------------

int UserFunction::argpos(UniqueIdentifier id) const {
    auto it = param_positions.find(id);
    return it == param_positions.end() ? -1 : it->second;
}

// Searches the map by position, since it is keyed by label. A position whose name was taken over
// by a later duplicate has no label and gives null.
const std::string* UserFunction::label(int i) const {
    if (i < 0 || i >= arity || static_cast<size_t>(i) >= param_names.size()) return nullptr;
    for (const auto& [id, pos] : param_positions)
        if (pos == i) return &uid2string(id);
    return nullptr;
}

Expression* UserFunction::default_val(int i) const {
    // Defaults belong to the last parameters. With arity 3 and two defaults, position 0 gives k =
    // -1 and so null, and position 2 gives k = 1, the second default.
    long k = i - (arity - static_cast<long>(defaults.size()));
    if (k < 0 || k >= static_cast<long>(defaults.size())) return nullptr;
    return defaults[static_cast<size_t>(k)];
}

void UserFunction::register_compiled_form(const ExternalFunction* f) {
    FunctionDefinition::register_compiled_form(f);
    // A second registration only warns; the new form replaces the earlier one.
    if (compiled) CORVALA_WARNING("%s has already been compiled", name().c_str());
    compiled = f;
}

void UserFunction::compute_and_propage(Score* score) const {
    compute_and_propage(std::bitset<32>(), score);
}

void UserFunction::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    if (body) body->compute_and_propage(tracks, score);
    for (const Expression* d : defaults)
        if (d) d->compute_and_propage(tracks, score);
}

void UserFunction::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    // Compares names rather than nodes, because each occurrence of a variable may be a node of its
    // own.
    auto is_param_before = [this](const Var* v, size_t limit) {
        for (size_t i = 0; i < limit && i < params.size(); ++i)
            if (v->name == param_names[i]) return true;
        return false;
    };
    // Collected apart from the result, so that filtering out the parameters cannot remove a
    // variable of the same name that the caller had already gathered.
    std::set<const Var*, VarPtrLess> found;
    if (body) body->get_free_variables(found);
    for (const Var* v : found)
        if (!is_param_before(v, params.size())) vars.insert(v);
    for (size_t i = 0; i < defaults.size(); ++i) {
        if (!defaults[i]) continue;
        std::set<const Var*, VarPtrLess> in_default;
        defaults[i]->get_free_variables(in_default);
        // The position of the parameter this default belongs to: with arity 3 and two defaults,
        // default 0 is at position 1, so only the first parameter is taken out of its free
        // variables.
        size_t position = static_cast<size_t>(arity) - defaults.size() + i;
        for (const Var* v : in_default)
            if (!is_param_before(v, position)) vars.insert(v);
    }
}

void UserFunction::adjust_parameter(const UserFunction* f, const std::vector<std::string>& ps,
                                    const std::vector<std::string>& locals) {
    lowered_.invalidate();
    if (body) body->adjust_parameter(f, ps, locals);
    for (Expression* d : defaults)
        if (d) d->adjust_parameter(f, ps, locals);
}

void UserFunction::set_env(Environment* e, const std::list<std::string>& locals, int level) {
    lowered_.invalidate();
    if (body) body->set_env(e, locals, level);
    for (Expression* d : defaults)
        if (d) d->set_env(e, locals, level);
}

void UserFunction::change_var_name(const std::string& old_name, const std::string& new_name) {
    lowered_.invalidate();
    if (body) body->change_var_name(old_name, new_name);
    for (Expression* d : defaults)
        if (d) d->change_var_name(old_name, new_name);
}

// ---------------------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------------------

std::ostream& UserFunction::show(std::ostream& os) const {
    os << tab << "@fun_def " << name() << "(";
    // The minimum keeps the unsigned subtraction from wrapping if there are more defaults than
    // parameters. Three parameters and two defaults give 1, so the second and third are printed
    // with a default.
    const size_t first_default = params.size() - std::min(params.size(), defaults.size());
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) os << ", ";
        os << param_names[i];
        if (i >= first_default && defaults[i - first_default])
            os << " = " << defaults[i - first_default];
    }
    os << ")";
    if (!(def_location == noloc)) {
        os << " \t; line " << def_location.begin.line;
        if (traced_) os << "\ttraced";
    } else if (traced_) {
        os << "\t; traced";
    }
    os << "\n" << tab << "{\n";
    // The indentation is shared with the nested printing and must be put back before the closing
    // brace.
    ++tab;
    os << tab;
    show_statement(os, body.get());
    --tab;
    os << "\n" << tab << "}\n";
    return os;
}

// ---------------------------------------------------------------------------------------
// Anonymous functions
// ---------------------------------------------------------------------------------------

AnonymousFunction::AnonymousFunction(const std::string& name, std::list<Var*>* params_,
                                     Expression* body_, const yy::location& loc, bool finalize,
                                     ProcDefinition* method_of_, corvala_core* core)
    : UserFunction(nullptr, name, params_, nullptr, body_, loc, finalize, method_of_, core) {
    // Not registered anywhere, but a lambda of a method lives in its object's instance.
    if (method_of_) env = env_from(method_of_->core);
}

std::ostream& AnonymousFunction::show(std::ostream& os) const {
    os << "\\";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) os << ", ";
        os << param_names[i];
    }
    os << ".(";
    if (body) body->show(os, 0);
    return os << ")";
}

// Builds the lambda text on each call and so hides the name given to the constructor. Error
// messages and traces of the base class therefore show the lambda itself.
std::string AnonymousFunction::name() const {
    std::ostringstream os;
    show(os);
    return os.str();
}

// ---------------------------------------------------------------------------------------
// With-expression helpers
// ---------------------------------------------------------------------------------------

LetHelper::LetHelper(ScoreEnvironment* env_, std::list<Var*>* vars, std::list<Expression*>* exprs,
                     Expression* body_, const yy::location& loc, bool sequential)
    : UserFunction(nullptr, anonymous_name("lethelper", false), vars, nullptr, body_, loc, false),
      bindings(to_vector(exprs)) {
    Environment* global = env_ ? &env_->frame() : nullptr;
    const std::list<std::string> no_names;
    for (size_t i = 0; i < bindings.size(); ++i) {
        if (!bindings[i]) continue;
        // In sequential mode binding i sees only the variables before it: of three, binding 0 sees
        // none and binding 2 sees the first two. Otherwise each binding is bound to all the names.
        if (sequential) {
            std::vector<std::string> before(param_names.begin(),
                                            param_names.begin() + std::min(i, param_names.size()));
            bindings[i]->adjust_parameter(this, before, {});
        } else {
            bindings[i]->adjust_parameter(this, param_names, {});
        }
        bindings[i]->set_env(global, no_names, -1);
    }
    if (body) body->set_env(global, no_names, -1);
    // Replaces the marking made by the base constructor with true. This body runs through
    // frame_apply, which does not lower return_pending as run_body does.
    mark_structured_returns(body.get(), false);
}

Value LetHelper::letapply() const {
    return frame_apply(bindings);
}

// The base covers the body and its empty defaults; the bindings are a separate list and have to be
// visited here.
void LetHelper::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    UserFunction::compute_and_propage(tracks, score);
    for (const Expression* b : bindings)
        if (b) b->compute_and_propage(tracks, score);
}

std::ostream& LetHelper::show(std::ostream& os) const {
    for (size_t i = 0; i < bindings.size(); ++i) {
        os << (i == 0 ? "with " : "and ") << (i < param_names.size() ? param_names[i] : "")
           << " := ";
        if (bindings[i]) bindings[i]->show(os, 0);
        os << "\n" << tab;
    }
    os << " in ";
    if (body) body->show(os, 0);
    return os;
}
