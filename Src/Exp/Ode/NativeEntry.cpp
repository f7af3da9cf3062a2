/*
 * Resolves a function definition to its C entry, linking any compiled form before asking for it.
 */
#include "Exp/Ode/NativeEntry.h"

#include "Exp/Functions/Function.h"

void* ode_native_entry(const FunctionDefinition* f) {
    if (!f) return nullptr;
    if (const ExternalFunction* native = f->compiled_form()) native->link_for_generated_code();
    const ExternalFunction* e = f->as_C_external_function();
    return e ? e->c_entry() : nullptr;
}
