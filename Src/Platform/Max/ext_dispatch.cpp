/*
 * Turns a selector and its arguments into a call of the method that the object's class holds for
 * it. On the typed path object_method_typed finds the method, tries the fallbacks, remembers the
 * route for its thread and hands over to run_message, which picks the calling form from the
 * declared types; run and run_direct then make the call and turn exceptions into console errors.
 * The number, symbol and typedmess forms are thin wrappers around that path. call_direct takes
 * arguments already typed in C++, uses neither fallbacks nor coercion, and does not catch what the
 * method throws.
 */
#include "Platform/Max/ext_dispatch.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_attr.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_symbol.h"

#include <cstddef>
#include <cstdint>
#include <exception>

using host_call::Arg;
using host_call::CallStatus;
using host_class::Method;

namespace {

const char* atom_kind_name(short type) {
    switch (type) {
    case A_LONG:
        return "int";
    case A_FLOAT:
        return "float";
    case A_SYM:
        return "symbol";
    case A_OBJ:
        return "object";
    default:
        return "nothing";
    }
}

const char* declared_kind_name(short type) {
    switch (type) {
    case A_LONG:
    case A_DEFLONG:
        return "int";
    case A_FLOAT:
    case A_DEFFLOAT:
        return "float";
    case A_SYM:
    case A_DEFSYM:
        return "symbol";
    default:
        return "object";
    }
}

// Only these types may be left out of a message; run_typed rejects a missing atom of another type
// before coerce sees it.
bool is_default(short type) {
    return type == A_DEFLONG || type == A_DEFFLOAT || type == A_DEFSYM;
}

// One typed argument from an atom, as the host coerces it: numbers convert into each
// other, a symbol or an object only goes where it was declared.
bool coerce(short type, const t_atom* a, Arg& out) {
    switch (type) {
    case A_LONG:
    case A_DEFLONG:
        // A null atom means the argument was left out, so the type's neutral value stands in for
        // it.
        if (!a) {
            out = host_call::make_arg(t_atom_long(0));
            return true;
        }
        if (a->a_type != A_LONG && a->a_type != A_FLOAT) return false;
        out = host_call::make_arg(atom_getlong(a));
        return true;
    case A_FLOAT:
    case A_DEFFLOAT:
        if (!a) {
            out = host_call::make_arg(0.0);
            return true;
        }
        if (a->a_type != A_LONG && a->a_type != A_FLOAT) return false;
        out = host_call::make_arg(atom_getfloat(a));
        return true;
    case A_SYM:
    case A_DEFSYM:
        if (!a) {
            out = host_call::make_arg(gensym(""));
            return true;
        }
        if (a->a_type != A_SYM) return false;
        out = host_call::make_arg(a->a_w.w_sym);
        return true;
    case A_OBJ:
        // An object has no neutral value, so a missing one fails just like one of the wrong kind.
        if (!a || a->a_type != A_OBJ) return false;
        out = host_call::make_arg(a->a_w.w_obj);
        return true;
    default:
        return false;
    }
}

t_max_err run_direct(t_object* x, const Method& m, t_symbol* s, long ac, t_atom* av) {
    try {
        return m.direct(m.fn.raw, x, s, ac, av, m.answers);
    } catch (const std::exception& e) {
        object_error(x, "message \"%s\" failed: %s", m.name->s_name, e.what());
    } catch (...) {
        object_error(x, "message \"%s\" failed", m.name->s_name);
    }
    return MAX_ERR_GENERIC;
}

t_max_err run(t_object* x, const Method& m, const Arg* args, std::size_t n) {
    Arg result;
    CallStatus status;
    try {
        status = m.fn.call(args, n, &result);
    } catch (const std::exception& e) {
        object_error(x, "message \"%s\" failed: %s", m.name->s_name, e.what());
        return MAX_ERR_GENERIC;
    } catch (...) {
        object_error(x, "message \"%s\" failed", m.name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (status != CallStatus::ok) {
        object_error(x, "message \"%s\" not delivered: %s", m.name->s_name,
                     host_call::status_text(status));
        return MAX_ERR_GENERIC;
    }
    // An answering method's integer takes the place of the error code, so a result of 3 is
    // returned as 3; a result of another kind is dropped and reads as success.
    if (m.answers && result.kind == Arg::Kind::integer) return result.i;
    return MAX_ERR_NONE;
}

// Builds the argument list from the declared types, with the object first. Types {A_LONG,
// A_DEFFLOAT} and the single atom 5 give x, 5, 0.0 and n = 3. The object takes one slot, so at
// most MAX_PARAMS - 1 types fit.
t_max_err run_typed(t_object* x, const Method& m, t_symbol* s, long ac, t_atom* av) {
    Arg args[host_call::MAX_PARAMS];
    args[0] = host_call::make_arg(x);
    std::size_t n = 1;
    for (std::size_t i = 0; i < m.types.size(); ++i) {
        short type = m.types[i];
        const t_atom* a = long(i) < ac ? &av[i] : nullptr;
        if (!a && !is_default(type)) {
            object_error(x, "message \"%s\" needs %zu arguments, got %ld", s->s_name,
                         m.types.size(), ac);
            return MAX_ERR_GENERIC;
        }
        if (!coerce(type, a, args[n++])) {
            // The atom is not null here: a missing one has either been rejected above or been
            // filled in by coerce, which then succeeds.
            object_error(x, "bad argument %zu of message \"%s\": expected %s, got %s", i + 1,
                         s->s_name, declared_kind_name(type), atom_kind_name(a->a_type));
            return MAX_ERR_GENERIC;
        }
    }
    // Surplus atoms are dropped with a warning and the method still runs.
    if (ac > long(m.types.size()))
        object_warn(x, "extra arguments of message \"%s\" ignored", s->s_name);
    return run(x, m, args, n);
}

// The order of the tests matters: A_CANT is refused first, a direct routine gets its atoms as they
// came, the A_GIMME forms get selector and atoms unconverted, and what is left is coerced type by
// type.
t_max_err run_message(t_object* x, const Method& m, t_symbol* s, long ac, t_atom* av, t_atom* rv) {
    if (m.types.size() == 1 && m.types[0] == A_CANT) {
        object_error(x, "\"%s\" is not a message that can be sent", s->s_name);
        return MAX_ERR_GENERIC;
    }
    if (m.direct) return run_direct(x, m, s, ac, av);
    if (m.types.size() == 1 && (m.types[0] == A_GIMME || m.types[0] == A_GIMMEBACK)) {
        Arg args[5];
        std::size_t n = host_call::pack(args, x, s, ac, av);
        if (m.types[0] == A_GIMMEBACK) {
            t_atom ignored;
            args[n++] = host_call::make_arg(rv ? rv : &ignored);
        }
        return run(x, m, args, n);
    }
    return run_typed(x, m, s, ac, av);
}

// Where a selector led in a class the last times this thread sent it: a score sends the
// same few selectors to the same receivers message after message, and the fallbacks of a
// hub's usual message cost three table look-ups and a search of the attributes.
struct Route {
    const t_class* c = nullptr;
    // Null marks an unused slot; object_method_typed turns away a null selector before it looks
    // here, so such a slot never matches and its null method is never followed.
    t_symbol* s = nullptr;
    std::uint64_t changes = 0;
    const Method* m = nullptr;
    t_symbol* passed = nullptr; // the selector the method is called with
};
constexpr std::size_t ROUTES = 8;
// One table per thread, so reading and replacing routes needs no lock.
thread_local Route routes[ROUTES];

// The shifts drop low address bits that alignment tends to make equal. For s at 0x1230 and c at
// 0x4540, 0x123 ^ 0x115 is 0x36, and 54 % 8 gives slot 6. Pairs that share a slot just replace
// each other, since the full pointers are compared before a route is used.
std::size_t route_slot(const t_class* c, const t_symbol* s) {
    const auto a = reinterpret_cast<std::uintptr_t>(s), b = reinterpret_cast<std::uintptr_t>(c);
    return ((a >> 4) ^ (b >> 6)) % ROUTES;
}

} // namespace

t_max_err object_method_typed(void* p, t_symbol* s, long ac, t_atom* av, t_atom* rv) {
    // Cleared before the checks, so a message that fails or has no result still leaves a defined
    // atom.
    if (rv) rv->a_type = A_NOTHING;
    if (!host_object::is_live(p)) return MAX_ERR_INVALID_PTR;
    auto* x = static_cast<t_object*>(p);
    if (!s || ac < 0 || (ac > 0 && !av)) {
        object_error(x, "malformed message");
        return MAX_ERR_GENERIC;
    }
    const t_class* c = x->o_class;
    // Loaded before the look-ups: if the counter moves on meanwhile, the route is stored under the
    // old value and fails the next comparison instead of being reused.
    const std::uint64_t changes = host_class::table_changes.load(std::memory_order_acquire);
    Route& route = routes[route_slot(c, s)];
    if (route.c == c && route.s == s && route.changes == changes) {
        // Read before the call: a message the method sends may take the slot.
        const Method* m = route.m;
        // A routine called directly takes any message, so it needs none of the checks.
        if (m->direct) return run_direct(x, *m, route.passed, ac, av);
        return run_message(x, *m, route.passed, ac, av, rv);
    }
    const Method* m = host_class::find_method(c, s);
    t_symbol* passed = s;
    if (!m) {
        // The host's fallbacks: a number goes to the other number's method, an attribute's
        // name sets it, anything else goes to the "anything" method.
        static t_symbol* const sym_int = gensym("int");
        static t_symbol* const sym_float = gensym("float");
        static t_symbol* const sym_anything = gensym("anything");
        if (s == sym_int || s == sym_float) {
            m = host_class::find_method(c, s == sym_int ? sym_float : sym_int);
            // The method is called under its own name. An "int" 5 sent to a class that has only
            // "float", declared A_FLOAT, arrives as "float" with 5.0.
            if (m) passed = m->name;
        }
        if (!m) {
            // Attributes come before "anything", and this return stores no route, so setting an
            // attribute repeats the look-ups each time.
            if (host_attr::find(c, s)) return object_attr_setvalueof(x, s, ac, av);
            // Here `passed` stays the selector that was sent, which tells the method what message
            // it received.
            m = host_class::find_method(c, sym_anything);
        }
        if (!m) {
            object_error(x, "doesn't understand \"%s\"", s->s_name);
            return MAX_ERR_GENERIC;
        }
    }
    // Stored before the call, because the method may send messages that use the same slot, and a
    // later store would overwrite theirs.
    route = {c, s, changes, m, passed};
    return run_message(x, *m, passed, ac, av, rv);
}

// The atom lives on this stack frame, so a method that wants the value after it returns has to
// copy it. The same holds for the two forms below.
t_max_err object_method_long(void* x, t_symbol* s, t_atom_long number, t_atom* rv) {
    t_atom a = host_atom::make_long(number);
    return object_method_typed(x, s, 1, &a, rv);
}

t_max_err object_method_float(void* x, t_symbol* s, double number, t_atom* rv) {
    t_atom a = host_atom::make_float(number);
    return object_method_typed(x, s, 1, &a, rv);
}

t_max_err object_method_sym(void* x, t_symbol* s, t_symbol* symbol, t_atom* rv) {
    t_atom a;
    atom_setsym(&a, symbol);
    return object_method_typed(x, s, 1, &a, rv);
}

// The status travels in the pointer, so null means MAX_ERR_NONE, and the integer of an answering
// method comes back the same way.
void* typedmess(void* x, t_symbol* s, short ac, t_atom* av) {
    t_max_err err = object_method_typed(x, s, ac, av, nullptr);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(err));
}

namespace host_dispatch {

// Ignores the declared types, which is how A_CANT methods such as "dsp64" are reached; the
// callable's status tells whether the arguments fitted. `ok` turns true only after the call has
// gone through, so it stays false when the method throws.
Arg call_direct(void* p, t_symbol* s, const Arg* args, std::size_t n, bool* ok) {
    if (ok) *ok = false;
    if (!host_object::is_live(p)) {
        error("object_method: \"%s\" sent to %p, which is not a live object", s ? s->s_name : "",
              p);
        return Arg{};
    }
    auto* x = static_cast<t_object*>(p);
    const Method* m = s ? host_class::find_method(x->o_class, s) : nullptr;
    if (!m) {
        object_error(x, "doesn't understand \"%s\"", s ? s->s_name : "");
        return Arg{};
    }
    Arg all[host_call::MAX_PARAMS];
    // Has to come before the copy, which fills n + 1 slots with the object in front.
    if (n + 1 > host_call::MAX_PARAMS) {
        object_error(x, "too many arguments for \"%s\"", s->s_name);
        return Arg{};
    }
    all[0] = host_call::make_arg(x);
    for (std::size_t i = 0; i < n; ++i)
        all[i + 1] = args[i];
    Arg result;
    CallStatus status = m->fn.call(all, n + 1, &result);
    if (status != CallStatus::ok) {
        object_error(x, "method \"%s\" not called: %s", s->s_name, host_call::status_text(status));
        return Arg{};
    }
    if (ok) *ok = true;
    return result;
}

// An integer 7 becomes the pointer value 7. An integer 0 cannot be told from a null result, and a
// result that is neither pointer nor integer gives null.
void* result_pointer(const Arg& r) {
    if (r.kind == Arg::Kind::pointer) return r.p;
    if (r.kind == Arg::Kind::integer)
        return reinterpret_cast<void*>(static_cast<std::intptr_t>(r.i));
    return nullptr;
}

} // namespace host_dispatch
