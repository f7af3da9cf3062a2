// The checks of a signature against the definition it is given: they read a function's
// arity and a process's methods and slots, which the types themselves never need.
#include "Base/Error.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/Function.h"
#include "Tree/Proc.h"

// Only the number of arguments is compared: the result and argument types are not looked at. A
// null definition fails.
bool FctType::check(const FunctionDefinition* d) const {
    return d && d->nb_args() == arity();
}

// A mismatch does not stop the loop, so one call reports the faults of all the members. A null
// definition answers false without a message.
bool ObjType::check(const ProcDefinition* p) const {
    if (!p) return false;
    bool ok = true;
    for (const auto& [name, type] : members_) {
        if (type->is_method()) {
            const FunctionDefinition* m = p->method(name);
            if (!m) {
                CORVALA_ERROR("bad signature: %s is not a method in %s", name.c_str(),
                              p->name.c_str());
                ok = false;
            } else if (m->nb_args() != type->arity()) {
                CORVALA_ERROR("bad signature: method %s in %s expect %d arguments, %ld are "
                              "specified",
                              name.c_str(), p->name.c_str(), type->arity(),
                              static_cast<long>(m->nb_args()));
                ok = false;
            }
            continue;
        }
        // A slot may be named with or without its sigil: the member `x` matches the local `$x`,
        // and so does the member `$x`. A process without a list of locals has no slot to match.
        bool found = false;
        if (const auto* vars = p->localvar_list())
            for (const Var* v : *vars)
                if (v && (v->name == name || v->name == "$" + name)) found = true;
        if (!found) {
            CORVALA_ERROR("bad signature: %s is not a slot in %s", name.c_str(), p->name.c_str());
            ok = false;
        }
    }
    return ok;
}
