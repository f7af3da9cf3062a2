// Outlets. Each new outlet is placed to the left of the object's earlier ones, so an
// object that makes its outlets from the highest number down gets outlet 0 leftmost.
// Writes go to the listeners that a program or a test attaches, with the outlet's
// number counted from the left and the date in the layer's time.
#pragma once

#include "Platform/Max/ext_types.h"
#include "Platform/Max/host_listeners.h"

#include <string>
#include <vector>

// `type` null makes an outlet for any message; "signal" a signal outlet.
void* outlet_new(void* x, const char* type);
void* bangout(void* x);
void* intout(void* x);
void* floatout(void* x);
void* listout(void* x);

// Each write answers null once the listeners have had it.
void* outlet_bang(void* o);
void* outlet_int(void* o, t_atom_long n);
void* outlet_float(void* o, double f);
void* outlet_list(void* o, t_symbol* s, short ac, t_atom* av);
void* outlet_anything(void* o, t_symbol* s, short ac, t_atom* av);

namespace host_outlet {

struct Write {
    double date = 0; // layer time, in milliseconds
    t_object* object = nullptr;
    std::string object_name; // class name of the object
    long outlet = 0;         // from the left, 0 first
    t_symbol* selector = nullptr;
    std::vector<t_atom> atoms;

    // "outlet corvala~ 1 float 3.5"
    std::string text() const;
};

host_runtime::ListenerSet<Write>& listeners();
using Recorder = host_runtime::Recorder<Write>;

long count(t_object* x);
// The outlet at a position from the left, or null.
t_object* outlet_at(t_object* x, long index);
long index_of(t_object* outlet);
// The object an outlet belongs to; null for anything that is not an outlet.
t_object* owner(t_object* outlet);
bool is_signal(t_object* outlet);
// How many signal outlets an object has, and their positions among all its outlets.
long signal_count(t_object* x);

void free_all(t_object* x);

} // namespace host_outlet
