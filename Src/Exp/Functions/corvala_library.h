// What a library of external functions is written against. A score loads such a library
// with `@external_def @name = "file"`; the loader then calls two functions of it:
//
//   extern "C" int corvala_library_bind(const corvala_library_interface* i);
//       before anything else: the library keeps `i` and answers 0, or answers another
//       number when `i` is not the interface it was built for (it is then not called
//       again). A library without it gets no interface.
//   extern "C" void _new_name(GlobalEnvironment* env);
//       its entry point, "_new_" and the declared name without its "@": it defines its
//       functions in the instance `env` through `define_function`, during this call only.
//
// A library is opened from a folder named in CORVALA_LIBRARY_PATH only, and stays loaded
// until the process ends. Its symbols are visible to the libraries loaded after it: link
// it with -Wl,-Bsymbolic-functions (or hide what it does not export) so that its own
// calls, and the functions it hands over, are not those of an earlier library that uses
// the same names (another build of the same library, say).
//
// A function is given in the two forms a declared C function has: the wrapped form, which
// the interpreter calls with the addresses of the arguments and which answers the address
// of its result, and the plain C function, which compiled score code calls. The C objects
// are those of the type names: "int" long, "float" double, "bool" bool, "string"
// std::shared_ptr<std::string>, "exe" unsigned long, "void" nothing; a tab "[t]" is a
// std::vector<t's object>* ("[[float]]" a vector of vector<double>*).
//
// Ownership of tabs: a vector given as argument belongs to the caller and lives for the
// call only. A vector the function answers stays the library's: the system copies it and
// never frees it, so a function may answer a vector it keeps (a static one, one of its
// arguments); a function that makes a new vector at each call must free it itself (at the
// next call, say).
//
// Only the standard library may be included here: libraries see none of the system's
// symbols, everything they may call is in the interface.
#ifndef CORVALA_LIBRARY_H
#define CORVALA_LIBRARY_H

class GlobalEnvironment;

#define CORVALA_LIBRARY_VERSION 1UL

extern "C" {

// Argument addresses in, the address of the result out (valid until the next call).
typedef void* (*corvala_wrapped_function)(void** args);

struct corvala_library_interface {
    unsigned long size;    // sizeof(corvala_library_interface) of the loader
    unsigned long version; // CORVALA_LIBRARY_VERSION of the loader
    // Defines `name` ("@" and a name) in `env`, replacing a function of that name, with
    // `count` argument types and a result type given by their names. Answers 0 when the
    // function is defined; otherwise the system has reported why. Only during the entry
    // point, with the environment it was given.
    int (*define_function)(GlobalEnvironment* env, const char* name, int count,
                           const char* const* argument_types, const char* result_type,
                           corvala_wrapped_function wrapped, void* c_function);
};

int corvala_library_bind(const corvala_library_interface* interface);
}

// A library may define CORVALA_LIBRARY_UNIT in one of its files before including this
// header: that file then holds the bind function and `corvala_library`, the interface.
#ifdef CORVALA_LIBRARY_UNIT
static const corvala_library_interface* corvala_library = nullptr;

extern "C" int corvala_library_bind(const corvala_library_interface* interface) {
    if (!interface || interface->version != CORVALA_LIBRARY_VERSION ||
        interface->size < sizeof(corvala_library_interface))
        return 1;
    corvala_library = interface;
    return 0;
}
#endif

#endif
