/*
 * Carries a named reference from parsing to run time. Construction yields a plain, delayed or
 * special node; binding then either ties it to a record in a frame or turns it into a function
 * parameter. Reads and writes afterwards split on that role: a variable goes through `my_env` and
 * `thisVM` to its record, a parameter goes to a cell of the function's current argument pack. The
 * binding state is shared by the steps, so a variable that is not dynamic must be bound before it
 * is evaluated or assigned. Failed lookups are reported and give a null pointer or a default
 * value.
 */
#include "Exp/Expressions/Reference.h"
#include "Base/ExecutionState.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/Values.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Reports a text at a source location, formatted like every report.
void error_at(const yy::location& loc, const char* fmt, const char* name) {
    char text[REPORT_BUFFER_SIZE];
    // `fmt` must hold a single %s, which `name` fills; a text longer than the buffer is cut, not
    // overrun.
    snprintf(text, sizeof text, fmt, name);
    error_location(text, loc);
}

void release_expression(Expression* e) {
    ARoot::release(nullptr, e);
}

// The initial value is shared by all copies of a node, so its release is tied to the last owner.
// The deleter goes through `ARoot::release` instead of a plain delete, and a missing initial value
// stays an empty pointer, which is what `if (init)` tests elsewhere.
std::shared_ptr<Expression> share_init(Expression* init) {
    if (!init) return nullptr;
    return std::shared_ptr<Expression>(init, release_expression);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Reference
// ---------------------------------------------------------------------------------------

Reference::Reference(corvala_core* core_, const std::string& name_, const yy::location& loc)
    : NonConstantExpression(loc), name(name_), identifier(unique_id(name_)), core(core_) {}

// The name and the identifier must change together: frames are searched by identifier, while
// parameters, locals and system variables are matched by name.
void Reference::change_var_name(const std::string& old_name, const std::string& new_name) {
    if (name != old_name) return;
    name = new_name;
    identifier = unique_id(name);
}

// Fallback for a kind of reference that cannot be assigned; `Var` overrides it with `set_var`.
void Reference::set_reference(const TaggedValue&) const {
    CORVALA_ERROR("Internal error: trying to set a reference which is not a var nor a dsp var: %s",
                  name.c_str());
    error_location(scloc());
    CORVALA_INTERNAL_ERROR();
}

// Walks the stack from its last entry to its first, so an inner definition hides an outer one of
// the same name. Null entries are skipped. Without a core or a match the result is null and
// nothing is reported here; `thisVM` issues the message.
var_management* Reference::my_dynamic_env(corvala_core* core, UniqueIdentifier id) {
    if (core) {
        std::vector<Environment*>& envs = core_current_envs(core);
        for (auto it = envs.rbegin(); it != envs.rend(); ++it)
            if (*it && (*it)->is_defined_var(id)) return (*it)->get_vm(id);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Var: construction and copies
// ---------------------------------------------------------------------------------------

Var::Var(corvala_core* core_, const std::string& name_, const yy::location& loc, Expression* init_,
         bool persistent_)
    : Reference(core_, name_, loc), init(share_init(init_)), persistent(persistent_) {}

// The node takes ownership of `history`. Clearing `plain` is what makes `show` print the brackets
// and `adjust_parameter` refuse the reference as a parameter.
Var::Var(corvala_core* core_, const std::string& name_, Expression* history,
         const yy::location& loc, Expression* init_, bool persistent_)
    : Var(core_, name_, loc, init_, persistent_) {
    plain = false;
    history_index.reset(history);
}

// Same as the history form, but owning a delay. No constructor takes both a history index and a
// delay.
Var::Var(corvala_core* core_, const std::string& name_, CorvDuration* d, const yy::location& loc,
         Expression* init_, bool persistent_)
    : Var(core_, name_, loc, init_, persistent_) {
    plain = false;
    delay.reset(d);
}

// The binding (index, level, role, function) is copied as well, so the copy of a bound reference
// needs no new `set_env`. `function` is a plain pointer that the node does not own.
Var::Var(const Var& o)
    : Reference(o), index(o.index), level(o.level), history_index(clone_part(o.history_index)),
      delay(o.delay ? std::make_unique<CorvDuration>(*o.delay) : nullptr), position(o.position),
      function(o.function), init(o.init), dynamic(o.dynamic), plain(o.plain), slot(o.slot),
      persistent(o.persistent), is_undef_test(o.is_undef_test), role(o.role) {}

Var::Var(const Var& o, bool undef_test) : Var(o) {
    is_undef_test = undef_test;
}

// A parameter is rebuilt from scratch by `become_parameter`, which clears `slot`; that flag and
// the test flag are therefore set again afterwards. A variable goes through the copy constructor,
// and its test flag comes along with the other fields.
Var* Var::clone() const {
    if (role != role_t::parameter) return new Var(*this);
    Var* p = new Var(core, name, scloc());
    p->become_parameter(function, name, position);
    p->slot = slot;
    p->is_undef_test = is_undef_test;
    return p;
}

// Erases all that belonged to the variable: frame binding, history, delay, initial value.
// `is_undef_test` is left alone on purpose of the change in place: an @is_undef test of a variable
// becomes the test of the parameter. `f` is kept as a pointer and is asked for its arguments at
// each evaluation.
void Var::become_parameter(const UserFunction* f, const std::string& param_name, long pos) {
    name = param_name;
    identifier = unique_id(name);
    index = -2;
    level = -1;
    dynamic = false;
    plain = true;
    history_index.reset();
    delay.reset();
    position = pos;
    function = f;
    slot = false;
    init.reset();
    persistent = false;
    role = role_t::parameter;
}

// Gives a new node the state that `become_parameter` gives an existing one; the fields not set
// here already have the right defaults.
Parameter::Parameter(corvala_core* core_, const std::string& name_, long pos, const UserFunction* f,
                     const yy::location& loc)
    : Var(core_, name_, loc) {
    index = -2;
    position = pos;
    function = f;
    role = role_t::parameter;
}

TestParameterUnInitialized::TestParameterUnInitialized(corvala_core* core_,
                                                       const std::string& name_, long pos,
                                                       const UserFunction* f,
                                                       const yy::location& loc)
    : Var(core_, name_, loc) {
    index = -2;
    position = pos;
    function = f;
    role = role_t::parameter;
    is_undef_test = true;
}

// ---------------------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------------------

long Var::history_depth() const {
    // Only a constant index can be evaluated while binding. For example [3#]:$x asks for depth 3,
    // whereas an index that depends on a variable gives -1, as does a reference without an index.
    if (!history_index) return -1;
    if (history_index->variability() != VARIABILITY_CONSTANT) return -1;
    return history_index->eval()->get_int();
}

// Binds the reference by defining its identifier in `env` and keeping the returned index. A
// negative `lvl` means the global frame, and `level` stays -1; otherwise the binding happens only
// if the name is among `locals`. A name found in neither way keeps its index, so an outer call can
// still bind it.
void Var::set_env(Environment* env, const std::list<std::string>& locals, int lvl) {
    if (role == role_t::parameter) return;
    // The index and the delay are bound before the early return below, since they hold references
    // of their own even when this node is already bound to a local frame.
    if (history_index) history_index->set_env(env, locals, lvl);
    if (delay) delay->set_env(env, locals, lvl);
    if (level >= 0 || !env) return;
    long depth = history_depth();
    if (lvl < 0) {
        index = static_cast<long>(env->define_var(identifier, persistent, depth));
        return;
    }
    for (const std::string& local : locals) {
        if (local != name) continue;
        index = static_cast<long>(env->define_var(identifier, persistent, depth));
        level = lvl;
        if (history_index && (name == NOW_VAR || name == RNOW_VAR || name == RCNOW_VAR)) {
            error_at(scloc(), "Error: variable %s cannot be delayed: delay ignored", name.c_str());
            history_index.reset();
        }
        return;
    }
}

void Var::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                           const std::vector<std::string>& locals) {
    // A reference already turned into a parameter keeps its function and position, even if this
    // list contains the same name.
    if (role == role_t::parameter) return;
    // The index and the delay are expressions of the body too: they may name parameters.
    if (history_index) history_index->adjust_parameter(f, params, locals);
    if (delay) delay->adjust_parameter(f, params, locals);
    // The scan runs backwards, so with duplicate names the last one wins: in the list a, b, a the
    // name a gets position 2. Parameters are tried before locals, hence a name in both lists
    // becomes a parameter.
    for (size_t i = params.size(); i > 0; --i) {
        if (params[i - 1] != name) continue;
        // The report does not stop the conversion: `become_parameter` drops the history index and
        // the delay, and the node reads the parameter's present value. This is also why both were
        // adjusted first.
        if (!plain)
            error_at(scloc(), "Error: %s is a function parameter, it cannot be retarded",
                     name.c_str());
        become_parameter(f, params[i - 1], static_cast<long>(i - 1));
        return;
    }
    for (const std::string& local : locals) {
        if (local != name) continue;
        if (!plain)
            error_at(scloc(), "Error: %s is the access to a local parameter, it cannot be retarded",
                     name.c_str());
        // Only marks the reference as a local of the function body; its index still has to come
        // from a binding.
        slot = true;
        return;
    }
}

// Binds a declaration, as opposed to `set_env`, which binds a use. All checks come before
// `define_var`, so a refused declaration leaves the frame and this node as they were.
void Var::define_variable(Environment* env, bool local) {
    if (!env) return;
    // A level of 0 or more means the node is already bound to a local frame; defining it again
    // would overwrite that binding.
    if (level >= 0) {
        CORVALA_INTERNAL_ERROR();
        CORVALA_ERROR("Variable redefinition %s (please report)", name.c_str());
        post_location(scloc());
        return;
    }
    // Every object instance holds itself in a local "$THISOBJ" that shadows the global one.
    const bool object_self = local && name == THISOBJ_VAR;
    if (!object_self && ScoreEnvironment::system_variable_names().count(name)) {
        CORVALA_ERROR("System variable %s cannot be re-defined", name.c_str());
        post_location(scloc());
        return;
    }
    // A local name may be defined once per frame. A global one may already exist, for instance
    // because an earlier use created its record through `set_env`, so it is refused only when both
    // the record and this declaration carry an initial value.
    if (env->is_defined_var(identifier)) {
        if (local) {
            CORVALA_ERROR("Cannot redefine local variable %s", name.c_str());
            post_location(scloc());
            return;
        }
        if (init && env->is_defined_and_has_init(identifier)) {
            CORVALA_ERROR("Cannot specify more than once the init value of %sglobal variable %s",
                          persistent ? "persistent " : " ", name.c_str());
            post_location(scloc());
            return;
        }
    }
    long depth = history_depth();
    // Only an initial value that is already a value is stored in the record now. Any other
    // expression defines the record without one and is not evaluated here.
    if (const TaggedValue* v = init ? init->is_value() : nullptr)
        index = static_cast<long>(env->define_var(identifier, depth, *v, persistent, true));
    else
        index = static_cast<long>(env->define_var(identifier, persistent, depth));
    // Level 1 is the last frame of the current stack, as `my_env` counts them.
    if (local) level = 1;
}

// ---------------------------------------------------------------------------------------
// Finding the record
// ---------------------------------------------------------------------------------------

Environment* Var::my_env() const {
    // Picks the frame in one of three ways: by level for a local, the global frame for an ordinary
    // global, or a search by identifier for a dynamic variable.
    if (!core) return nullptr;
    if (level >= 0) {
        std::vector<Environment*>& envs = core_current_envs(core);
        // Levels count from 1 at the top of the stack. With three frames, level 1 gives entry 2
        // and level 3 gives entry 0; level 0 or 4 would index outside the vector and is reported
        // instead.
        if (level == 0 || static_cast<size_t>(level) > envs.size()) {
            CORVALA_ERROR("Variable %s: no local environment at level %ld (%zu in the current "
                          "context)",
                          name.c_str(), level, envs.size());
            return nullptr;
        }
        return envs[envs.size() - static_cast<size_t>(level)];
    }
    if (!dynamic) return core_global_frame(core);
    std::vector<Environment*>& envs = core_current_envs(core);
    for (auto it = envs.rbegin(); it != envs.rend(); ++it)
        if (*it && (*it)->is_defined_var(identifier)) return *it;
    // A dynamic name found nowhere is reported, yet the global frame is still returned, so a
    // caller gets a frame that may not define the identifier.
    CORVALA_ERROR("Undefined dynamic variable '%s' in current envs [DE1]", ARoot::show().c_str());
    return core_global_frame(core);
}

// A dynamic variable is found by identifier and ignores `index`. The others need a bound index,
// checked against the size of the frame before use; each failure is reported and gives null, which
// callers must test.
var_management* Var::thisVM() const {
    if (dynamic) {
        var_management* vm = my_dynamic_env(core, identifier);
        if (!vm)
            CORVALA_ERROR("Undefined dynamic variable '%s' in current envs [DE2]",
                          ARoot::show().c_str());
        return vm;
    }
    if (index < 0) {
        CORVALA_ERROR("Variable %s is not bound to an environment", name.c_str());
        return nullptr;
    }
    Environment* env = my_env();
    if (!env) return nullptr;
    if (static_cast<size_t>(index) >= env->size()) {
        CORVALA_ERROR("Internal Error: undefined index variable (%zu).",
                      static_cast<size_t>(index));
        return nullptr;
    }
    return &env->get_vm(static_cast<size_t>(index));
}

// The result points into the record rather than to a copy, so it should not be kept across a later
// assignment.
const Value* Var::last_value() const {
    var_management* vm = thisVM();
    if (!vm || vm->never_set()) return nullptr;
    return &vm->current();
}

// The lookup goes by identifier within the frame, not by index. A plain variable passes a null
// history index.
Value Var::get_date(duration_type unit) const {
    Environment* env = my_env();
    if (!env) return Value();
    if (delay) return env->get_date_var(identifier, delay.get(), unit);
    return env->get_date_var(identifier, history_index.get(), unit);
}

// ---------------------------------------------------------------------------------------
// Evaluation and assignment
// ---------------------------------------------------------------------------------------

Value Var::eval() const {
    // For a variable under test, `eval_variable` returns the raw value and the conversion to a
    // boolean happens here; `eval_parameter` does its own conversion.
    if (role == role_t::parameter) return eval_parameter();
    Value v = eval_variable();
    if (is_undef_test) return BoolValue(v->is<UndefValue>());
    return v;
}

// Tries the forms in order: undefinedness test, history index, delay, plain read. The environment
// is taken from the record, since for a dynamic variable it is known only after the search.
Value Var::eval_variable() const {
    ExecutionState::current().last_localisation = scloc();
    var_management* vm = thisVM();
    if (!vm) return Value();
    Environment* env = vm->env;
    // The test answers before `get_unitialized_var` can be reached, so asking whether a variable
    // is set does not count as reading an unset one.
    if (is_undef_test) return vm->never_set() ? Value() : Value(vm->current());
    if (history_index) {
        long k = history_index->eval()->get_int();
        if (vm->never_set()) return env->get_unitialized_var(*vm, k, true);
        return vm->last(k);
    }
    if (delay) {
        double d = delay->eval();
        // A negative position means that no value was found for that delay. An undefined value
        // found there is treated the same way: both are reported below, and the read then falls
        // back to the newest value.
        long i = env->find_at_delay(*vm, d, delay->unit);
        if (i >= 0) {
            const Value& v = vm->values[vm->slot_of(i)];
            if (!v->is<UndefValue>()) return v;
        }
        if (delay->unit == RELATIVE)
            CORVALA_ERROR("Value [%f]:%s is undefined", d, name.c_str());
        else
            CORVALA_ERROR("Value [%fs]:%s is undefined", d, name.c_str());
    }
    if (vm->never_set()) return env->get_unitialized_var(*vm, 0, true);
    return vm->current();
}

// The arguments exist only while the function is being applied, so the pack is fetched anew at
// each access and the position is checked against its size. `vanished` is the text reported when
// there is no cell.
const Value* Var::parameter_cell(const char* vanished) const {
    _param_t* args = function ? function->current_args() : nullptr;
    if (args && static_cast<size_t>(position) < args->size()) return &(*args)[position];
    CORVALA_ERROR("%s", vanished);
    error_location(scloc());
    return nullptr;
}

Value Var::eval_parameter() const {
    if (is_undef_test) {
        const Value* cell = parameter_cell("Vanished local variable or function arguments (a)");
        if (!cell) {
            // Without a cell the test is neither true nor false: a default value is returned after
            // the warning.
            CORVALA_WARNING("do you try to access an instantaneous variable from an action "
                            "spanned in a function ?");
            return Value();
        }
        return BoolValue((*cell)->is<UndefValue>());
    }
    const Value* cell = parameter_cell("Vanished local variable or function arguments (b)");
    if (!cell) {
        CORVALA_WARNING("do you try to access an instantaneous variable from an action spanned "
                        "in an expression ?");
        return Value();
    }
    return *cell;
}

void Var::set_var(const TaggedValue& v) const {
    if (role == role_t::parameter) {
        // Without a running application there is no cell to write: the assignment is
        // reported, not lost silently.
        const Value* cell = parameter_cell("Vanished local variable or function arguments (b)");
        // The node is const but the cell belongs to the function's argument pack, which is reached
        // through a non-const pointer. Writing it changes the parameter for the running
        // application, not the expression.
        if (cell) const_cast<Value&>(*cell) = v;
        return;
    }
    // Stops an unbound reference before the record lookup. Parameters, whose index is -2, have
    // already returned above.
    if (index == -1) {
        CORVALA_ERROR("Cannot assign special var '%s'", name.c_str());
        error_location("bad assignment", scloc());
        return;
    }
    // The assignment goes through the environment that owns the record, with the record's own
    // index, so it also works for a dynamic variable found by search.
    if (var_management* vm = thisVM()) vm->env->set_var(vm->index, v);
}

// ---------------------------------------------------------------------------------------
// Traversals, order, printing, emission
// ---------------------------------------------------------------------------------------

void Var::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    // Parameters are left out here but reported by `get_free_variables`. The set is ordered by
    // `VarPtrLess`, so repeated plain uses of one variable give a single entry.
    if (role == role_t::parameter) return;
    vars.insert(this);
}

void Var::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (role == role_t::parameter)
        vars.insert(this);
    else
        get_variables(vars);
}

void Var::set_ambiant_action(const Action* a) {
    if (role == role_t::parameter) return;
    if (history_index) history_index->set_ambiant_action(a);
    if (delay) delay->set_ambiant_action(a);
}

// Test nodes are `Var` objects with a flag, so their class alone cannot tell them apart; they get
// separate identities for a variable and a parameter. The static locals register each tag once, on
// first use.
const Expression::_etag_t* Var::etag() const {
    // Its subclasses with a kind of their own have the identity of that kind.
    if (kind() != ExprKind::Var || !is_undef_test) return Expression::etag();
    static const _etag_t* test_var =
        register_etag(ETAG_TestVariableUnInitialized, "Var(test var undefined)");
    static const _etag_t* test_param =
        register_etag(ETAG_TestParameterUnInitialized, "Var(test param unitialized)");
    return role == role_t::parameter ? test_param : test_var;
}

// The cast needs `other` to be a `Var`; `VarPtrLess` compares class identity first. The name
// decides, and for a test it is the only criterion.
long Var::compare_with(const Expression* other) const {
    const Var* o = static_cast<const Var*>(other);
    long d = static_cast<long>(identifier.number()) - static_cast<long>(o->identifier.number());
    if (d != 0 || is_undef_test) return d;
    return static_cast<long>(reinterpret_cast<intptr_t>(history_index.get()) -
                             reinterpret_cast<intptr_t>(o->history_index.get()));
}

// A history reference prints as [e#]:$x, a delayed one as [d]:$x, and a test is wrapped in
// @is_undef( ).
std::ostream& Var::show(std::ostream& os, int) const {
    if (is_undef_test) os << "@is_undef(";
    if (!plain) {
        os << "[";
        if (delay)
            os << *delay;
        else if (history_index)
            os << *history_index << "#";
        os << "]:";
    }
    os << name;
    if (is_undef_test) os << ")";
    return os;
}

// Prints the history size without the brackets that `show` uses: size 3, a persistent $x and
// initial value 5 give 3:$x @persistent := 5.
std::ostream& Var::print_declaration(std::ostream& os) const {
    if (history_index) os << *history_index << ":";
    os << name;
    if (persistent) os << " @persistent";
    if (init) os << " := " << *init;
    return os;
}

// Writes the C text of a read and tells whether it succeeded. Only parameters, typed globals and
// typed slots can be emitted; the other cases report an error and return false, which the caller
// must check because text may have been written already.
bool Var::compil(std::ostream& os, TypEnv& env, Tabulation, int) const {
    if (role == role_t::parameter) {
        // The leading character is dropped, so $x is emitted as x. The test for an empty name
        // matters because `substr(1)` on an empty string throws.
        os << name.substr(name.empty() ? 0 : 1);
        return true;
    }
    const ctype_t type = env[name];
    ScoreEnvironment* g = env_from(core);
    // A global variable typed in the signature is read through the access table; the
    // generated code holds the address of the instance's environment.
    const bool typed_global = !slot && level == -1 && !type->is_error() && type->is_scalar() &&
                              !type->is_fct() && g && index >= 0;
    if (history_index || delay) {
        CORVALA_ERROR("compilation: variable history not yet implemented: %s", name.c_str());
        return false;
    }
    if (slot || level == -1) {
        if (typed_global) {
            // The environment's address is written into the generated text as a literal, so that
            // code is valid only in this process and while that environment exists.
            os << "corvala_compiled_var_access<" << type->cname()
               << ">::get_global((ScoreEnvironment*)" << static_cast<const void*>(g) << ", "
               << index << ")";
            return true;
        }
        // A slot is read relative to `this_obj`, so the same generated code serves different
        // instances.
        if (slot && !type->is_error()) {
            os << "corvala_compiled_var_access<" << type->cname() << ">::get(this_obj, " << index
               << ")";
            return true;
        }
        CORVALA_ERROR("compilation: unknown type for %s %s (add one in signature)",
                      level == -1 ? "global variable" : "slot", name.c_str());
        os << "/* type error on variable " << name << "*/";
        return false;
    }
    CORVALA_ERROR("compilation: general access to a local variable outside an obj is not yet "
                  "implemented: %s",
                  name.c_str());
    os << "/* access to " << name << "*/";
    return false;
}

// ---------------------------------------------------------------------------------------
// $MYSELF
// ---------------------------------------------------------------------------------------

namespace {

// Without a core there is no current instance, and the identifier is 0.
Value eval_myself_special_variable(const SpecialVariable& v) {
    return ExeValue(v.core ? core_current_exe_uid(v.core) : 0UL);
}

} // namespace

// The table is built on the first call and lives until the program ends, so references to it can
// be kept.
const std::map<std::string, SpecialVariable::evaluator_t>& SpecialVariable::special_identifier() {
    static const std::map<std::string, evaluator_t> table = {
        {MYSELF_VAR, &eval_myself_special_variable}};
    return table;
}

namespace {

// Bit n: some special name is n characters long (longer ones share the last bit).
std::uint64_t special_name_lengths() {
    // A name of 7 characters sets bit 7. The cap at 63 keeps the shift within the 64-bit word.
    std::uint64_t bits = 0;
    for (const auto& [special, evaluator] : SpecialVariable::special_identifier())
        bits |= std::uint64_t(1) << std::min<std::size_t>(special.size(), 63);
    return bits;
}

} // namespace

Var* SpecialVariable::make_variable(corvala_core* core, const std::string& name,
                                    const yy::location& loc) {
    // Every variable read in a score comes here and almost none is special: a name of no
    // special's length is not compared at all, and its identifier comes from the recent
    // names of `unique_id`.
    static const std::uint64_t lengths = special_name_lengths();
    // The shift binds tighter than the mask, so this reads the bit for the name's length. A set
    // bit only means that a special name of that length exists; the lookup below decides.
    if (lengths >> std::min<std::size_t>(name.size(), 63) & 1) {
        static const std::map<std::string, evaluator_t>& specials = special_identifier();
        const auto found = specials.find(name);
        if (found != specials.end()) return new SpecialVariable(core, name, found->second, loc);
    }
    return new Var(core, name, loc);
}

SpecialVariable::SpecialVariable(corvala_core* core_, const std::string& name_,
                                 evaluator_t evaluator_, const yy::location& loc)
    : Var(core_, name_, loc), evaluator(evaluator_) {}

// Rebuilding from the constructor arguments is enough, because `set_env` does nothing for this
// class and there is no binding to carry over.
SpecialVariable* SpecialVariable::clone() const {
    return new SpecialVariable(core, name, evaluator, scloc());
}

// The value is computed at each read and no record is involved; a null evaluator gives a default
// value.
Value SpecialVariable::eval() const {
    return evaluator ? evaluator(*this) : Value();
}

long SpecialVariable::compare_with(const Expression* other) const {
    const Var* o = static_cast<const Var*>(other);
    return static_cast<long>(identifier.number()) - static_cast<long>(o->identifier.number());
}
