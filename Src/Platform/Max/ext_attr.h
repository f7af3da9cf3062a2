// Attributes: values kept at an offset of the object's record, one value or an array,
// with the host's default accessors or custom ones installed by "setmethod", and
// display properties ("label", "style", "category", "save", ...).
#pragma once

#include "Platform/Max/ext_callable.h"
#include "Platform/Max/ext_types.h"

#include <string>
#include <utility>
#include <vector>

namespace host_attr {

t_object* make(const char* name, t_symbol* type, long size, bool array, long flags,
               host_call::Callable get, host_call::Callable set, long offset);
t_max_err add_property(t_class* c, const char* attrname, const char* property, t_symbol* type,
                       std::vector<t_atom> value);

// The attribute of a class by name, or null.
t_object* find(const t_class* c, t_symbol* name);

// A display property of an attribute (empty when it has none).
std::vector<t_atom> property(t_class* c, const char* attrname, const char* property);

std::vector<std::string> names(const t_class* c);

} // namespace host_attr

constexpr long ATTR_FLAGS_NONE = 0;

template <typename G, typename S>
t_object* attr_offset_new(const char* name, t_symbol* type, long flags, G get, S set, long offset) {
    return host_attr::make(name, type, 1, false, flags, host_call::make_callable(get),
                           host_call::make_callable(set), offset);
}

// An array attribute of `size` elements; no element count is stored (`offsetcount` 0).
template <typename G, typename S>
t_object* attr_offset_array_new(const char* name, t_symbol* type, long size, long flags, G get,
                                S set, long offsetcount, long offset) {
    (void)offsetcount;
    return host_attr::make(name, type, size, true, flags, host_call::make_callable(get),
                           host_call::make_callable(set), offset);
}

t_max_err class_addattr(t_class* c, t_object* attr);
t_object* class_attr_get(t_class* c, t_symbol* attrname);

// A property from text: class_attr_addattr_parse(c, "suivi", "style", gensym("symbol"),
// 0, "onoff").
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2,
                                   t_symbol* type, long flags, const char* parsestr);

namespace host_attr {
t_atom atom_of(t_symbol* s);
t_atom atom_of(const char* s);
t_atom atom_of(double f);
t_atom atom_of(t_atom_long l);
inline t_atom atom_of(int l) {
    return atom_of(t_atom_long(l));
}
inline t_atom atom_of(long long l) {
    return atom_of(t_atom_long(l));
}
inline t_atom atom_of(float f) {
    return atom_of(double(f));
}
} // namespace host_attr

// A property from values: class_attr_addattr_format(c, "suivi", "label", gensym("symbol"),
// 0, "s", gensym_tr("Use Score Follower")). The values' own types make the atoms; the
// format must name as many values.
template <typename... T>
t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* attrname2,
                                    t_symbol* type, long flags, const char* fmt, T... values) {
    (void)flags;
    std::vector<t_atom> atoms{host_attr::atom_of(values)...};
    std::size_t wanted = 0;
    for (const char* f = fmt; f && *f; ++f)
        if (*f == 's' || *f == 'f' || *f == 'l' || *f == 'd' || *f == 'a') ++wanted;
    if (wanted != atoms.size()) return MAX_ERR_GENERIC;
    return host_attr::add_property(c, attrname, attrname2, type, std::move(atoms));
}

// Sets or reads an attribute through its setter or getter. The atoms a get answers are
// the caller's, to release with sysmem_freeptr.
t_max_err object_attr_setvalueof(void* x, t_symbol* s, long ac, t_atom* av);
t_max_err object_attr_getvalueof(void* x, t_symbol* s, long* ac, t_atom** av);

t_atom_long object_attr_getlong(void* x, t_symbol* s);
t_max_err object_attr_setlong(void* x, t_symbol* s, t_atom_long c);
t_atom_float object_attr_getfloat(void* x, t_symbol* s);
t_max_err object_attr_setfloat(void* x, t_symbol* s, t_atom_float c);
t_symbol* object_attr_getsym(void* x, t_symbol* s);
t_max_err object_attr_setsym(void* x, t_symbol* s, t_symbol* c);
