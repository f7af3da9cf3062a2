/*
 * Makes outlets and turns what is sent through them into Write records for listeners. make puts a
 * new Outlet at the front of its owner's Extra list, and an outlet's number is its current
 * position there, looked up by index_of at each write. outlet_bang, outlet_int and the other
 * senders end in write, which checks the outlet and the message, fills a record and notifies
 * listeners(). The owner's Extra mutex guards the list and is not held during the notification.
 */
#include "Platform/Max/ext_outlet.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_symbol.h"
#include "Platform/Max/ext_time.h"

#include <algorithm>

namespace host_outlet {
namespace {

struct Outlet : t_object {
    t_object* owner = nullptr;
    t_symbol* type = nullptr; // "" for any message
};

void destroy(t_object* x) {
    auto* o = static_cast<Outlet*>(x);
    // free_all clears the owner beforehand, in which case there is no list to leave and this block
    // is skipped.
    if (auto e = host_object::extra_of(o->owner)) {
        std::lock_guard<std::mutex> lock(e->mutex);
        auto& v = e->outlets;
        v.erase(std::remove(v.begin(), v.end(), x), v.end());
    }
    host_object::retire(x);
    delete o;
}

t_class* outlet_class() {
    static t_class* c = host_class::internal_class("outlet", destroy);
    return c;
}

Outlet* as_outlet(void* p) {
    // Liveness is tested before o_class is read, so a stale pointer is refused without being
    // dereferenced; the class comparison then makes the cast valid.
    if (!host_object::is_live(p)) return nullptr;
    auto* x = static_cast<t_object*>(p);
    return x->o_class == outlet_class() ? static_cast<Outlet*>(x) : nullptr;
}

void* make(void* x, const char* type) {
    auto e = host_object::extra_of(x);
    if (!e) {
        error("outlet_new: not a live object");
        return nullptr;
    }
    auto* o = new Outlet;
    host_object::init_header(o, outlet_class());
    o->owner = static_cast<t_object*>(x);
    o->type = gensym(type ? type : "");
    std::lock_guard<std::mutex> lock(e->mutex);
    // Earlier outlets move one place to the right: after making "signal" and then "float", float
    // is 0 and signal is 1.
    e->outlets.insert(e->outlets.begin(), o);
    return o;
}

void* write(void* p, t_symbol* selector, long ac, const t_atom* av, const char* call) {
    Outlet* o = as_outlet(p);
    if (!o) {
        error("%s: not an outlet", call);
        return nullptr;
    }
    // Apart from "signal", the type does not restrict the message: outlet_float on an outlet from
    // intout goes out as a float.
    if (o->type == gensym("signal")) {
        object_error(o->owner, "%s: outlet %ld carries signal only", call, index_of(o));
        return nullptr;
    }
    if (ac < 0 || (ac > 0 && !av) || !selector) {
        object_error(o->owner, "%s: malformed message", call);
        return nullptr;
    }
    // Placed after the checks, so a bad call is reported on the console even when nobody listens.
    if (listeners().empty()) return nullptr;
    // All six fields of Write are assigned below, so nothing left in the record from earlier use
    // reaches a listener.
    host_runtime::ReusedOnThread<Write> record;
    Write& w = record.get();
    w.date = host_time::now_ms();
    w.object = o->owner;
    w.object_name = object_classname(o->owner)->s_name;
    w.outlet = index_of(o);
    w.selector = selector;
    w.atoms.assign(av, av + ac);
    listeners().notify(w);
    return nullptr;
}

} // namespace

std::string Write::text() const {
    std::string t = "outlet ";
    t += object_name;
    t += ' ';
    t += std::to_string(outlet);
    t += ' ';
    t += selector ? selector->s_name : "";
    // Without atoms there is no trailing space, so a bang ends at its selector.
    if (!atoms.empty()) {
        t += ' ';
        t += host_atom::to_text(atoms);
    }
    return t;
}

host_runtime::ListenerSet<Write>& listeners() {
    static auto* set = new host_runtime::ListenerSet<Write>; // written until process exit
    return *set;
}

long count(t_object* x) {
    auto e = host_object::extra_of(x);
    if (!e) return 0;
    std::lock_guard<std::mutex> lock(e->mutex);
    return long(e->outlets.size());
}

t_object* outlet_at(t_object* x, long index) {
    auto e = host_object::extra_of(x);
    if (!e) return nullptr;
    std::lock_guard<std::mutex> lock(e->mutex);
    auto& v = e->outlets;
    return index >= 0 && index < long(v.size()) ? v[size_t(index)] : nullptr;
}

// Answers -1 for a pointer that is not a live outlet, for an outlet without a live owner, or for
// one no longer listed. It locks the owner's mutex, so the caller must not hold it.
long index_of(t_object* outlet) {
    Outlet* o = as_outlet(outlet);
    if (!o) return -1;
    auto e = host_object::extra_of(o->owner);
    if (!e) return -1;
    std::lock_guard<std::mutex> lock(e->mutex);
    auto& v = e->outlets;
    auto it = std::find(v.begin(), v.end(), outlet);
    return it == v.end() ? -1 : long(it - v.begin());
}

t_object* owner(t_object* outlet) {
    Outlet* o = as_outlet(outlet);
    return o ? o->owner : nullptr;
}

bool is_signal(t_object* outlet) {
    Outlet* o = as_outlet(outlet);
    return o && o->type == gensym("signal");
}

long signal_count(t_object* x) {
    auto e = host_object::extra_of(x);
    if (!e) return 0;
    t_symbol* signal = gensym("signal");
    std::lock_guard<std::mutex> lock(e->mutex);
    return long(std::count_if(e->outlets.begin(), e->outlets.end(), [&](t_object* o) {
        // A direct cast will do, since make puts Outlet records in this list; as_outlet would lock
        // the live set for each element.
        return static_cast<Outlet*>(o)->type == signal;
    }));
}

void free_all(t_object* x) {
    std::vector<t_object*> outlets;
    if (auto e = host_object::extra_of(x)) {
        std::lock_guard<std::mutex> lock(e->mutex);
        // The list is emptied under the lock but the outlets are freed outside it, because an
        // outlet's destroy with its owner still set would lock the same non-recursive mutex.
        outlets.swap(e->outlets);
    }
    for (t_object* o : outlets) {
        static_cast<Outlet*>(o)->owner = nullptr;
        object_free(o);
    }
}

} // namespace host_outlet

void* outlet_new(void* x, const char* type) {
    return host_outlet::make(x, type);
}
void* bangout(void* x) {
    return host_outlet::make(x, "bang");
}
void* intout(void* x) {
    return host_outlet::make(x, "int");
}
void* floatout(void* x) {
    return host_outlet::make(x, "float");
}
void* listout(void* x) {
    return host_outlet::make(x, "list");
}

void* outlet_bang(void* o) {
    return host_outlet::write(o, gensym("bang"), 0, nullptr, "outlet_bang");
}

void* outlet_int(void* o, t_atom_long n) {
    t_atom a = host_atom::make_long(n);
    return host_outlet::write(o, gensym("int"), 1, &a, "outlet_int");
}

void* outlet_float(void* o, double f) {
    t_atom a = host_atom::make_float(f);
    return host_outlet::write(o, gensym("float"), 1, &a, "outlet_float");
}

void* outlet_list(void* o, t_symbol* s, short ac, t_atom* av) {
    (void)s; // a list is a list whatever selector the caller passes
    return host_outlet::write(o, gensym("list"), ac, av, "outlet_list");
}

// The selector goes out as given, unlike in outlet_list, so a null one is refused as a malformed
// message.
void* outlet_anything(void* o, t_symbol* s, short ac, t_atom* av) {
    return host_outlet::write(o, s, ac, av, "outlet_anything");
}
