/*
 * Keeps the C types of names in a stack of scopes, and from a signature works out which functions
 * the run-time compiler must generate. Defining a name binds its type, then checks it against the
 * score environment: functions land in `to_compile`, methods of objects also in `methods_`. The
 * iterators and `show_signature` read these back, so signatures must be defined before they run.
 * The bottom scope is special: the prototypes are written from it alone, whatever scopes are open
 * above.
 */
#include "Exp/Compilation/TypEnv.h"

#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "Tree/Proc.h"

#include <sstream>

namespace {

// The test for empty is needed: `substr(1)` throws on an empty string.
std::string unsigiled_name(const std::string& name) {
    return name.empty() ? name : name.substr(1);
}

// The type recorded by a compiled form: its result and parameters.
ctype_t compiled_type(const ExternalFunction& f) {
    return make_ctype<FctType>(f.result_type, f.argument_types);
}

} // namespace

// The outcome is dropped: a faulty signature is reported, yet the environment is built with what
// could be bound.
TypEnv::TypEnv(const ScoreEnvironment* genv, const env_t& signature) : TypEnv(genv) {
    (void)define(signature);
}

bool TypEnv::exist(const std::string& name) const {
    for (const scope_t& s : scopes_)
        if (s.types.count(name)) return true;
    return false;
}

// The innermost binding wins. An unbound name answers the error type rather than null, so the
// result can be dereferenced at once; `exist` tells an unbound name from one bound to the error
// type.
ctype_t TypEnv::operator[](const std::string& name) const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
        auto it = s->types.find(name);
        if (it != s->types.end()) return it->second;
    }
    return cType::error();
}

// Writes in the innermost scope, so the binding goes when that scope is popped. Null is replaced
// by the error type, which keeps null out of what `operator[]` returns.
void TypEnv::bind(const std::string& name, ctype_t type) {
    scopes_.back().types[name] = type ? std::move(type) : cType::error();
}

bool TypEnv::define(const env_t& signature) {
    int faults = 0;
    for (const auto& [name, type] : signature) {
        if (exist(name)) {
            CORVALA_ERROR("name '%s' is already defined in signature", name.c_str());
            ++faults;
            continue;
        }
        if (!define(name, type)) ++faults;
    }
    return faults == 0;
}

// The name is bound before any check and stays bound when the answer is false.
bool TypEnv::define(const std::string& name, ctype_t type) {
    if (!type) type = cType::error();
    bind(name, type);
    if (type->is_fct()) {
        const FunctionDefinition* f = genv_ ? genv_->get_function(name) : nullptr;
        // A compiled form is compared first: a score function that was compiled also has
        // a C name, and a new signature must still be able to recompile it.
        if (const ExternalFunction* compiled = f ? f->compiled_form() : nullptr) {
            // With an equal type the existing compiled form serves and nothing is queued.
            // Otherwise control falls through to the insertion in `to_compile`, as it does for a
            // function the score environment does not know.
            if (*compiled_type(*compiled) == *type) return true;
            CORVALA_WARNING(
                "Signature differ for already compiled function %s (function will be recompiled)",
                name.c_str());
        } else if (f && !f->c_name.empty()) {
            return true;
        }
        to_compile.insert(name);
        return true;
    }
    if (const ObjType* obj = type->as_obj()) {
        ProcDefinition* p = genv_ ? genv_->get_proc(name) : nullptr;
        if (!p) {
            CORVALA_ERROR("bad signature: '%s' does not refer to an obj/proc", name.c_str());
            return false;
        }
        int faults = 0;
        for (const auto& [member, mtype] : obj->members()) {
            if (!mtype->is_method()) continue;
            FunctionDefinition* m = p->method(member);
            if (!m) {
                CORVALA_ERROR("bad signature: method '%s' does not exists in obj %s",
                              member.c_str(), name.c_str());
                ++faults;
                continue;
            }
            if (!mtype->check(m)) {
                std::ostringstream printed;
                mtype->show(printed);
                CORVALA_ERROR("bad signature: method '%s' mismatch type '%s'", member.c_str(),
                              printed.str().c_str());
                ++faults;
                continue;
            }
            // The method is bound under the name of its own definition, not the member's name in
            // the signature.
            if (!define(m->name(), mtype)) ++faults;
            specify_method(p, unique_id(member));
        }
        return faults == 0;
    }
    return true;
}

// Adds a function outside any signature. False means that nothing was changed: the name already
// has a type in some scope, or the function is already external. The type goes to the bottom
// scope, even with inner scopes open, because `show_signature` looks only there and a pop would
// lose it elsewhere.
bool TypEnv::define(const FunctionDefinition* f, ctype_t type) {
    if (!f) return false;
    const std::string name = f->name();
    if (exist(name) || f->as_wrapped_external_function()) return false;
    scopes_.front().types[name] = type ? std::move(type) : cType::error();
    to_compile.insert(name);
    return true;
}

// One scope is pushed on every path, the faulty ones included, so a caller can pop without knowing
// how this went.
void TypEnv::push(const std::string& obj) {
    if (!exist(obj)) {
        CORVALA_ERROR("incomplete signature: no type for obj '%s'", obj.c_str());
        push();
        return;
    }
    const ctype_t t = (*this)[obj];
    const ObjType* o = t->as_obj();
    if (!o) {
        CORVALA_ERROR("signature mismatch: name '%s' does not refer to an obj but a %s",
                      obj.c_str(), t->kindname().c_str());
        push();
        return;
    }
    scope_t s{obj, genv_ ? genv_->get_proc(obj) : nullptr, {}};
    for (const auto& [member, mtype] : o->members())
        s.types[member] = mtype;
    scopes_.push_back(std::move(s));
}

// Scopes without a process are skipped: inside a block nested in an object's scope, the answer is
// still that object's definition.
ProcDefinition* TypEnv::scope() const {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
        if (s->def) return s->def;
    return nullptr;
}

// The index is the one in the frame of the nearest enclosing process; -1 covers no process, no
// frame and no such variable alike.
long TypEnv::slot_index(const std::string& name) const {
    const ProcDefinition* def = scope();
    Environment* frame = def ? def->localvar() : nullptr;
    const var_management* vm = frame ? frame->get_vm(name) : nullptr;
    return vm ? static_cast<long>(vm->index) : -1;
}

// A pair is kept once, and `iter_specified_method` visits the pairs in the order they were first
// given.
void TypEnv::specify_method(ProcDefinition* def, UniqueIdentifier method) {
    for (const auto& m : methods_)
        if (m.first == def && m.second == method) return;
    methods_.emplace_back(def, method);
}

void TypEnv::iter_specified_method(
    const std::function<void(ProcDefinition*, UniqueIdentifier)>& f) const {
    for (const auto& [def, m] : methods_)
        f(def, m);
}

void TypEnv::iter_specified_fun(const std::function<void(const std::string&, ctype_t)>& f) const {
    for (const std::string& name : to_compile) {
        if (!exist(name)) {
            CORVALA_ERROR("cannot find signature of fct %s", name.c_str());
            CORVALA_INTERNAL_ERROR();
            continue;
        }
        f(name, (*this)[name]);
    }
}

std::ostream& TypEnv::show_signature(std::ostream& os) const {
    // Functions compiled by an earlier library are reached through their C entry's
    // address: each library is loaded on its own, so none sees another's symbols.
    for (const ExternalFunction* e : external_functions_used) {
        e->show_sig(os);
        os << "\n";
    }
    // Prototypes come before any body, so generated functions can call each other in any order.
    const env_t& base = scopes_.front().types;
    for (const std::string& name : to_compile) {
        auto it = base.find(name);
        if (it == base.end()) {
            CORVALA_ERROR("cannot find signature of fct %s", name.c_str());
            CORVALA_INTERNAL_ERROR();
            break;
        }
        const cType& t = *it->second;
        // `arity(0)` is the result and the parameters start at 1: `@g` taking A and B and
        // answering R gives `R f_g(A, B);`.
        os << t.arity(0)->cname() << " f_" << unsigiled_name(name) << "(";
        for (int i = 1; i <= t.arity(); ++i)
            os << (i > 1 ? ", " : "") << t.arity(i)->cname();
        os << ");\n";
    }
    os << "\n";
    return os.flush();
}

// An integer constant is declared `long` because `auto` would take the type of its literal, an
// `int` for a plain `3`.
const char* declared_cpp_type(const Expression* init) {
    const TaggedValue* v = init ? init->is_value() : nullptr;
    return v && v->is<IntValue>() ? "long" : "auto";
}

// `rfind` from position 0 can match only at the start, so this is a prefix test.
// `IfExpression::compil` writes the second prefix for a simple conditional that answers a tab.
bool is_made_tab_text(const std::string& text) {
    return text.rfind("corvala_make_litteral_tab", 0) == 0 ||
           text.rfind("corvala_tab_fresh", 0) == 0;
}

std::string local_cpp_type(const ctype_t& type) {
    if (type->is_tab()) return "corvala_tab_local< " + type->content()->cname() + " >";
    return type->cname();
}

std::string declared_local_type(const std::string& name, const Expression* value, TypEnv& env,
                                const Expression* body) {
    ctype_t type = value ? expression_ctype(value, env, false) : cType::error();
    // An empty tab takes the type the local is given elsewhere.
    if (is_empty_tab_literal(value))
        type = env.exist(name) && env[name]->is_tab()
                   ? env[name]
                   : local_type_from_assignments(body, name, env);
    // `ScopedExpression::compil` reads `env[name]` just after this call and relies on this
    // binding. An error type is not bound, and the declaration is then left to
    // `declared_cpp_type`.
    if (!type->is_error()) env.bind(name, type);
    if (type->is_tab()) return local_cpp_type(type);
    return declared_cpp_type(value);
}
