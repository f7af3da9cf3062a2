// Classes: creation with their new and free routines and record size, methods by
// selector with their argument types, the signal flag and registration in a name space.
// Class tables are built on the main thread before objects of the class run.
#pragma once

#include "Platform/Max/ext_callable.h"
#include "Platform/Max/ext_types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace host_class {

// A method of the usual "anything" shape, `R m(T* x, t_symbol* s, long ac, t_atom* av)`
// with R void or an integer, called with its arguments as they are, without the generic
// call's packing and checks: every message a score sends to a receiver passes here.
using DirectGimme = t_max_err (*)(void (*raw)(), t_object* x, t_symbol* s, long ac, t_atom* av,
                                  bool answers);

template <typename R, typename T>
t_max_err call_gimme(void (*raw)(), t_object* x, t_symbol* s, long ac, t_atom* av, bool answers) {
    auto fn = reinterpret_cast<R (*)(T*, t_symbol*, long, t_atom*)>(raw);
    // As the generic call converts the object's pointer: through `void*`.
    T* self = static_cast<T*>(static_cast<void*>(x));
    if constexpr (std::is_void_v<R>) {
        fn(self, s, ac, av);
        return MAX_ERR_NONE;
    } else {
        const R r = fn(self, s, ac, av);
        return answers ? static_cast<t_max_err>(r) : MAX_ERR_NONE;
    }
}

template <typename F>
inline constexpr DirectGimme direct_gimme = nullptr;
template <typename R, typename T>
requires(std::is_object_v<T> &&
         (std::is_void_v<R> || std::is_integral_v<R>)) inline constexpr DirectGimme
    direct_gimme<R (*)(T*, t_symbol*, long, t_atom*)> = &call_gimme<R, T>;

struct Method {
    t_symbol* name = nullptr;
    host_call::Callable fn;
    std::vector<short> types;
    // Our own classes only: the routine's integer result is the dispatch's result code.
    bool answers = false;
    // Set for an "anything" routine of the usual shape declared with A_GIMME alone.
    DirectGimme direct = nullptr;
};

t_class* make_class(const char* name, host_call::Callable mnew, host_call::Callable mfree,
                    long size, std::vector<short> new_types);
t_max_err add_method(t_class* c, host_call::Callable fn, const char* name, std::vector<short> types,
                     bool answers = false, DirectGimme direct = nullptr);

// Collects the argument types of a declaration, which ends at the first 0.
template <typename... T>
std::vector<short> type_list(T... types) {
    static_assert(((std::is_integral_v<T> || std::is_enum_v<T>)&&...),
                  "argument types are type codes such as A_LONG");
    std::vector<short> out;
    bool ended = false;
    ((ended = ended || types == 0, ended ? void() : out.push_back(short(types))), ...);
    return out;
}

const Method* find_method(const t_class* c, t_symbol* selector);

// Moves on at every change of a class's methods or attributes: a thread that keeps where a
// selector led in a class looks again once it has moved.
inline std::atomic<std::uint64_t> table_changes{0};

// A class of the layer's own objects; `destroy` releases an object of it.
t_class* internal_class(const char* name, void (*destroy)(t_object*));

} // namespace host_class

struct t_class {
    t_symbol* c_sym = nullptr;
    long c_size = 0;
    host_call::Callable c_new;
    host_call::Callable c_free;
    std::vector<short> c_newtypes;
    bool c_dsp = false;
    t_symbol* c_namespace = nullptr;
    void (*c_destroy)(t_object*) = nullptr;
    std::unordered_map<t_symbol*, host_class::Method> c_methods;
    std::vector<t_object*> c_attrs; // attribute objects, in the order they were added
};

// class_new("name", new_routine, free_routine, record size, menu (null), A_GIMME, 0):
// the routines are passed with their own prototypes.
template <typename N, typename F, typename... T>
t_class* class_new(const char* name, N mnew, F mfree, long size, method mmenu, T... types) {
    (void)mmenu;
    return host_class::make_class(name, host_call::make_callable(mnew),
                                  host_call::make_callable(mfree), size,
                                  host_class::type_list(types...));
}

// class_addmethod(c, routine, "selector", A_LONG, 0): the declared types are checked
// against the routine's parameters.
template <typename M, typename... T>
t_max_err class_addmethod(t_class* c, M m, const char* name, T... types) {
    return host_class::add_method(c, host_call::make_callable(m), name,
                                  host_class::type_list(types...), false,
                                  host_class::direct_gimme<M>);
}

t_max_err class_register(t_symbol* name_space, t_class* c);
t_class* class_findbyname(t_symbol* name_space, t_symbol* classname);
void class_dspinit(t_class* c);
t_symbol* class_nameget(t_class* c);
