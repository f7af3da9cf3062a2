// The basic types of our own host layer: objects, symbols, atoms, classes, result codes
// and argument-type codes, under the names the binding uses.
#pragma once

#include <atomic>
#include <cstdint>

using t_atom_long = std::int64_t;
using t_atom_float = double;
using t_max_err = t_atom_long;
using t_fourcc = std::uint32_t;

// Result codes of the host calls.
enum : t_max_err {
    MAX_ERR_NONE = 0,
    MAX_ERR_GENERIC = -1,
    MAX_ERR_INVALID_PTR = -2,
    MAX_ERR_DUPLICATE = -3,
    MAX_ERR_OUT_OF_MEM = -4
};

// Atom kinds and the argument types of methods.
enum e_max_atomtypes : short {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_OBJ = 4,
    A_DEFLONG = 5,
    A_DEFFLOAT = 6,
    A_DEFSYM = 7,
    A_GIMME = 8,
    A_CANT = 9,
    A_SEMI = 10,
    A_COMMA = 11,
    A_DOLLAR = 12,
    A_DOLLSYM = 13,
    A_GIMMEBACK = 14,
    A_DEFER = 0x41,
    A_USURP = 0x42,
    A_DEFER_LOW = 0x43,
    A_USURP_LOW = 0x44
};

struct t_class;
struct t_object;
namespace host_object {
struct Extra;
}

// The header every object record starts with. Records are allocated zeroed by the host
// layer, which fills these fields; the binding never touches them.
struct t_object {
    t_class* o_class;
    std::uint64_t o_magic;
    host_object::Extra* o_extra;
};

// An interned name. `s_thing` is the object bound to the name (the hub of the patch's
// receivers of that name), or null; it may be read from any thread.
struct t_symbol {
    const char* s_name;
    std::atomic<t_object*> s_thing;
};

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    t_symbol* w_sym;
    t_object* w_obj;
};

struct t_atom {
    short a_type;
    union word a_w;
};

// A host function of unknown prototype, as the host's declarations name it. The layer
// never calls through this type: every entry point takes the function with its own
// prototype (see ext_callable.h).
using method = void* (*)(void*, ...);

using t_outlet = t_object;
using t_inlet = t_object;
using t_clock = t_object;
using t_patcher = t_object;
using t_box = t_object;
