// Inlets. The leftmost inlet is the object itself; a proxy makes another inlet and, when
// a message arrives on it, records the inlet's number where the object asked
// (`proxy_new`'s third argument) before the object's method runs.
#pragma once

#include "Platform/Max/ext_types.h"

void* proxy_new(void* x, long id, long* stuffloc);
long proxy_getinlet(t_object* x);

namespace host_inlet {

// How many inlets the object shows: its signal inlets, its proxies, at least one.
long count(t_object* x);

// Delivers a message on an inlet (0 is the leftmost); answers as object_method_typed.
t_max_err send(t_object* x, long inlet, t_symbol* s, long ac, t_atom* av);

// Releases the object's proxies when the object is freed.
void free_all(t_object* x);

} // namespace host_inlet
