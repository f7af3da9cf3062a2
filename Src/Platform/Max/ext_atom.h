// Atoms (64-bit integers, doubles, symbols, objects) and the host's pointer allocator.
#pragma once

#include "Platform/Max/ext_types.h"

#include <string>
#include <vector>

t_max_err atom_setlong(t_atom* a, t_atom_long b);
t_max_err atom_setfloat(t_atom* a, double b);
t_max_err atom_setsym(t_atom* a, t_symbol* b);
t_max_err atom_setobj(t_atom* a, void* b);

// Getters convert between numbers (a float is truncated toward zero) and answer 0, 0.0,
// the empty symbol or null for an atom of another kind or a null atom.
t_atom_long atom_getlong(const t_atom* a);
t_atom_float atom_getfloat(const t_atom* a);
t_symbol* atom_getsym(const t_atom* a);
void* atom_getobj(const t_atom* a);
long atom_gettype(const t_atom* a);

// Room for one atom, or for at least `minsize` atoms: the caller's array is used when it
// is big enough, else a new one is made with sysmem_newptr and *alloc tells so.
t_max_err atom_alloc(long* ac, t_atom** av, char* alloc);
t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc);

// The host's pointer allocator. A null pointer is answered when memory is short.
void* sysmem_newptr(long size);
void* sysmem_newptrclear(long size);
void* sysmem_resizeptr(void* ptr, long newsize);
void sysmem_freeptr(void* ptr);

namespace host_atom {

// A number as the records show it: an integer in decimal, a float in its shortest exact
// form with a decimal point.
std::string float_text(double f);

// One atom, or atoms separated by blanks, as text.
std::string to_text(const t_atom& a);
std::string to_text(long ac, const t_atom* av);
std::string to_text(const std::vector<t_atom>& atoms);

// The same texts, added to the end of `out`: a caller printing one line after another
// reuses its buffer instead of making a string per atom.
void append_float(std::string& out, double f);
void append_text(std::string& out, const t_atom& a);
void append_text(std::string& out, long ac, const t_atom* av);
// `value` with `decimals` digits after the point (at most 17), right-aligned in `width`
// characters, exactly as printf's "%*.*f" writes it: the dates of the records.
void append_fixed(std::string& out, double value, int decimals, int width = 0);
// The same texts written at `at`, before `end`: the end of what was written, or null when
// it does not fit (the room before `end` is then undefined). A printer that writes a
// whole line into a buffer of its own checks room once per piece, not once per character.
char* write_text(char* at, char* end, const t_atom& a);
char* write_fixed(char* at, char* end, double value, int decimals);

// The words of a box text: split at blanks outside double quotes; a quoted part keeps its
// blanks and loses its quotes (\" and \\ inside it stand for a quote and a backslash).
struct box_word {
    std::string text;
    bool quoted = false;
};
std::vector<box_word> split(const std::string& text);
// The atoms of a box text: integers, floats, else symbols; a quoted word is one symbol.
std::vector<t_atom> parse(const std::string& text);

std::vector<t_atom> copy(long ac, const t_atom* av);

// Inline: every number of every message sent becomes an atom through these.
inline t_atom make_long(t_atom_long v) {
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}
inline t_atom make_float(double v) {
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = v;
    return a;
}
t_atom make_sym(const char* s);

} // namespace host_atom
