// The C++ text of user functions and of with-expression helpers, for the run-time
// compiler. A refusal is reported and counted; nothing is written before it.
#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/CoreAccess.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/UserFunction.h"
#include "Tree/Proc.h"

namespace {

std::string unsigiled(const std::string& name) {
    return name.empty() ? name : name.substr(1);
}

// Closes the scopes a compilation opened, also when an exception passes.
class ScopeGuard {
public:
    explicit ScopeGuard(TypEnv& types) : types_(types), depth_(types.depth()) {}
    ~ScopeGuard() {
        while (types_.depth() > depth_)
            types_.pop();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    TypEnv& types_;
    size_t depth_;
};

// The lending state of the enclosing body, put back also when an exception passes: a
// body written outside a function that holds its frees must never lend.
class LendingScope {
public:
    explicit LendingScope(TypEnv& types)
        : types_(types), may_lend_(types.may_lend), lent_(types.lent) {
        types.may_lend = true;
        types.lent = false;
    }
    ~LendingScope() {
        types_.may_lend = may_lend_;
        types_.lent = lent_;
    }
    LendingScope(const LendingScope&) = delete;
    LendingScope& operator=(const LendingScope&) = delete;

private:
    TypEnv& types_;
    bool may_lend_, lent_;
};

} // namespace

bool UserFunction::compil(std::ostream& os, TypEnv& types, Tabulation t, int) const {
    // Compiled before and not asked again: generated code calls the earlier library.
    if (compiled && !types.to_compile.count(name())) return true;
    const std::string fname = name();
    const FctType* sig =
        types.exist(fname) ? dynamic_cast<const FctType*>(types[fname].get()) : nullptr;
    if (!sig) {
        CORVALA_ERROR("compilation: no type for function %s", fname.c_str());
        return false;
    }
    // Keeps the signature alive whatever the scopes below do.
    const ctype_t held = types[fname];
    if (!defaults.empty()) {
        CORVALA_ERROR("compilation: function %s with default arguments: not yet implemented",
                      fname.c_str());
        return false;
    }
    if (sig->arity() != arity) {
        std::ostringstream printed;
        sig->show(printed);
        CORVALA_ERROR("compile: incorrect signature: %s has %li arguments and signature specify %i "
                      "parameter: %s",
                      fname.c_str(), arity, sig->arity(), printed.str().c_str());
        return false;
    }
    os << "\n/* " << fname << ": ";
    sig->show(os);
    os << " */\n\n" << sig->arity(0)->cname() << " f_" << unsigiled(fname) << "(";

    ScopeGuard scopes(types);
    // A method sees the members its object's signature types: its slots and the other
    // methods.
    if (method_of) types.push(method_of->name);
    types.push();
    // An assignment of a parameter is no declaration.
    declared_in_compilation.clear();
    for (int i = 1; i <= sig->arity(); ++i) {
        const std::string& pname = param_names[static_cast<size_t>(i - 1)];
        declared_in_compilation.insert(pname);
        if (i > 1) os << ", ";
        // A tab parameter comes under another name: the body sees a local that borrows it,
        // so that assigning the parameter frees what the body made, never the caller's.
        os << sig->arity(i)->cname() << " " << (sig->arity(i)->is_tab() ? "_arg_" : "")
           << unsigiled(pname);
        types.bind(pname, sig->arity(i));
    }
    os << ")\n{\n";
    const Tabulation deeper = t + 1;
    // The body is written first: whether a local borrows an element is known only once
    // its values are typed, and the holder must be declared before every local.
    std::ostringstream text;
    const LendingScope lending(types);
    for (int i = 1; i <= sig->arity(); ++i) {
        if (!sig->arity(i)->is_tab()) continue;
        const std::string cpp_name = unsigiled(param_names[static_cast<size_t>(i - 1)]);
        text << deeper << local_cpp_type(sig->arity(i)) << " " << cpp_name
             << "(corvala_tab_borrow(_arg_" << cpp_name << "));\n";
    }
    if (method_of)
        text << deeper << "CorvTimer* this_obj = corvtimer_from_exe((corvala_core*)"
             << static_cast<const void*>(method_of->core) << ", THISOBJ);\n\n";
    const bool simple = body && body->is_simple();
    types.return_last_value = !simple && sig->arity(0)->cname() != "void";
    types.returns_tab = sig->arity(0)->is_tab();
    types.result_type = sig->arity(0);
    bool ok;
    if (simple) {
        text << deeper << "return\n" << deeper;
        ok = types.returns_tab ? compil_returned(text, body.get(), types, deeper, 0)
                               : body->compil(text, types, deeper, 0);
        text << ";\n";
    } else
        ok = body && body->compil(text, types, deeper, 0);
    types.return_last_value = false;
    types.returns_tab = false;
    types.result_type = ctype_t();
    std::string written = text.str();
    if (types.lent) {
        // Its locals may borrow each other's tabs: each gives its own up to the holder.
        os << deeper << "corvala_tab_hold _held;\n";
        const std::string local = "corvala_tab_local<", shared = "corvala_tab_shared<";
        for (auto at = written.find(local); at != std::string::npos;
             at = written.find(local, at + shared.size()))
            written.replace(at, local.size(), shared);
    }
    os << written << "}\n\n\n";
    return ok;
}

bool LetHelper::compil(std::ostream& os, TypEnv& types, Tabulation t, int flags) const {
    bool ok = true;
    for (size_t i = 0; i < bindings.size(); ++i) {
        const std::string var = i < param_names.size() ? unsigiled(param_names[i]) : std::string();
        os << t << "auto " << var << " = ";
        ok = (bindings[i] && bindings[i]->compil(os, types, t, flags)) && ok;
        os << ";\n";
    }
    os << "\n";
    if (body && body->is_simple()) {
        os << t << "return (";
        ok = body->compil(os, types, t, flags) && ok;
        os << ");";
    } else {
        ok = (body && body->compil(os, types, t, flags)) && ok;
    }
    os << "\n";
    return ok;
}
