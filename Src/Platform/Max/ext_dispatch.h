// Sending messages to objects. The typed dispatch coerces the atoms to the types the
// method declared, as the host does; the direct form calls a method (usually one the
// host calls itself, A_CANT) with arguments given in C++.
#pragma once

#include "Platform/Max/ext_callable.h"
#include "Platform/Max/ext_types.h"

// Sends selector `s` with atoms to `x`. Answers MAX_ERR_NONE once a method ran,
// MAX_ERR_INVALID_PTR for a null or dead object, MAX_ERR_GENERIC when no method takes
// the message or its arguments do not fit (a console error says why). `rv`, when not
// null, receives the result of an A_GIMMEBACK method and A_NOTHING otherwise.
t_max_err object_method_typed(void* x, t_symbol* s, long ac, t_atom* av, t_atom* rv);
t_max_err object_method_long(void* x, t_symbol* s, t_atom_long number, t_atom* rv);
t_max_err object_method_float(void* x, t_symbol* s, double number, t_atom* rv);
t_max_err object_method_sym(void* x, t_symbol* s, t_symbol* symbol, t_atom* rv);
void* typedmess(void* x, t_symbol* s, short ac, t_atom* av);

namespace host_dispatch {

// Calls the method named `s` of `x` with the object and the given arguments; `ok`
// tells whether a method was called.
host_call::Arg call_direct(void* x, t_symbol* s, const host_call::Arg* args, std::size_t n,
                           bool* ok = nullptr);

void* result_pointer(const host_call::Arg& r);

} // namespace host_dispatch

// object_method(x, gensym("dsp_add64"), x, perform, 0, nullptr): calls the method with
// its own prototype. Answers the method's result as a pointer (an integer result is
// carried in the pointer), null when no method was called.
template <typename... T>
void* object_method(void* x, t_symbol* s, T... args) {
    host_call::Arg a[sizeof...(T) + 1];
    std::size_t n = 0;
    ((a[n++] = host_call::make_arg_callable(args)), ...);
    return host_dispatch::result_pointer(host_dispatch::call_direct(x, s, a, n));
}
