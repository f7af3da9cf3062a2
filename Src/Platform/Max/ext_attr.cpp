/*
 * Describes attributes, each a named and typed slot at a byte offset inside an object's record,
 * and moves values between those slots and atoms. A descriptor is built by make and added to a
 * class by class_addattr, which checks that the slot fits; reads and writes then find it by name
 * through the object's class. An installed accessor handles the access if there is one, otherwise
 * default_set and default_get copy the elements through write_element and read_element. The
 * single-value getters and setters are wrappers around the same two entry points. Exceptions
 * thrown by an accessor are caught, reported on the object and turned into an error code.
 */
#include "Platform/Max/ext_attr.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_symbol.h"

#include <cstring>
#include <exception>

using host_call::Arg;
using host_call::Callable;

namespace host_attr {
namespace {

// The descriptor is itself a host object, so a class can list it and "setmethod" can reach it as a
// t_object. The offset counts bytes from the start of the owning object, and size counts elements,
// not bytes. An empty getter or setter selects the default access.
struct Attribute : t_object {
    t_symbol* name = nullptr;
    t_symbol* type = nullptr;
    long size = 1;
    bool array = false;
    long flags = 0;
    long offset = 0;
    Callable getter;
    Callable setter;
    std::vector<std::pair<t_symbol*, std::vector<t_atom>>> properties;
};

// The storage of one element of each type the attributes use.
long element_size(t_symbol* type) {
    std::string t = type ? type->s_name : "";
    if (t == "char") return 1;
    if (t == "long") return long(sizeof(t_atom_long));
    if (t == "float32") return long(sizeof(float));
    if (t == "float64") return long(sizeof(double));
    if (t == "symbol" || t == "sym") return long(sizeof(t_symbol*));
    if (t == "atom") return long(sizeof(t_atom));
    if (t == "object") return long(sizeof(t_object*));
    // Zero stands for an unknown or null type. Because make refuses it, the element functions are
    // given only the type names listed here.
    return 0;
}

// The atom getters do the conversion, so a float stored in a "long" slot is truncated and a symbol
// stored in a numeric slot becomes 0. The bytes go through memcpy, which needs no alignment of the
// slot. The type names must stay in step with element_size and read_element.
void write_element(char* at, const std::string& t, const t_atom& a) {
    if (t == "char") {
        char v = char(atom_getlong(&a));
        std::memcpy(at, &v, sizeof v);
    } else if (t == "long") {
        t_atom_long v = atom_getlong(&a);
        std::memcpy(at, &v, sizeof v);
    } else if (t == "float32") {
        float v = float(atom_getfloat(&a));
        std::memcpy(at, &v, sizeof v);
    } else if (t == "float64") {
        double v = atom_getfloat(&a);
        std::memcpy(at, &v, sizeof v);
    } else if (t == "symbol" || t == "sym") {
        t_symbol* v = atom_getsym(&a);
        std::memcpy(at, &v, sizeof v);
    } else if (t == "atom") {
        // The atom is stored whole, so this slot keeps the kind of the value as well.
        std::memcpy(at, &a, sizeof a);
    } else if (t == "object") {
        void* v = atom_getobj(&a);
        std::memcpy(at, &v, sizeof v);
    }
}

t_atom read_element(const char* at, const std::string& t) {
    t_atom a;
    atom_setlong(&a, 0);
    if (t == "char") {
        char v;
        std::memcpy(&v, at, sizeof v);
        // A "char" slot reads back as a small integer, not as text.
        atom_setlong(&a, v);
    } else if (t == "long") {
        t_atom_long v;
        std::memcpy(&v, at, sizeof v);
        atom_setlong(&a, v);
    } else if (t == "float32") {
        float v;
        std::memcpy(&v, at, sizeof v);
        atom_setfloat(&a, v);
    } else if (t == "float64") {
        double v;
        std::memcpy(&v, at, sizeof v);
        atom_setfloat(&a, v);
    } else if (t == "symbol" || t == "sym") {
        t_symbol* v;
        std::memcpy(&v, at, sizeof v);
        // A slot still holding a null pointer reads as the empty symbol, through atom_setsym.
        atom_setsym(&a, v);
    } else if (t == "atom") {
        std::memcpy(&a, at, sizeof a);
        if (a.a_type == A_NOTHING) atom_setlong(&a, 0); // a zeroed atom reads as 0
    } else if (t == "object") {
        void* v;
        std::memcpy(&v, at, sizeof v);
        atom_setobj(&a, v);
    }
    return a;
}

// Writes from the first element on and stops at the shorter of the two lengths. With size 4 and
// two atoms, elements 0 and 1 change and 2 and 3 keep their values; atoms beyond the size are
// ignored, and a count of 0 succeeds without writing.
t_max_err default_set(t_object* x, Attribute* attr, long ac, t_atom* av) {
    std::string t = attr->type->s_name;
    long element = element_size(attr->type);
    // For a "float64" array at offset 32, element 2 lies at 32 + 2 * 8 = 48 bytes from the object.
    char* base = reinterpret_cast<char*>(x) + attr->offset;
    for (long i = 0; i < ac && i < attr->size; ++i)
        write_element(base + i * element, t, av[i]);
    return MAX_ERR_NONE;
}

t_max_err default_get(t_object* x, Attribute* attr, long* ac, t_atom** av) {
    char alloc;
    // Reuses the caller's array if it has room for all elements, else replaces *av with a new one.
    // Since a reused array may be larger, the count is set to the attribute's size at the end: a
    // capacity of 8 for 3 elements comes back as 3.
    if (t_max_err err = atom_alloc_array(attr->size, ac, av, &alloc)) return err;
    std::string t = attr->type->s_name;
    long element = element_size(attr->type);
    const char* base = reinterpret_cast<const char*>(x) + attr->offset;
    for (long i = 0; i < attr->size; ++i)
        (*av)[i] = read_element(base + i * element, t);
    *ac = attr->size;
    return MAX_ERR_NONE;
}

// Serves both directions with the same four arguments. For a setter the count is a long and the
// atoms a t_atom*; for a getter they are the caller's long* and t_atom**, which it must fill.
t_max_err call_accessor(const Callable& fn, t_object* x, Attribute* attr, Arg count, Arg atoms) {
    Arg args[4] = {host_call::make_arg(x), host_call::make_arg(static_cast<void*>(attr)), count,
                   atoms};
    Arg result;
    host_call::CallStatus status;
    // An accessor may throw, and callers of the attribute functions expect an error code, so
    // nothing is let through from here.
    try {
        status = fn.call(args, 4, &result);
    } catch (const std::exception& e) {
        object_error(x, "accessor of attribute \"%s\" failed: %s", attr->name->s_name, e.what());
        return MAX_ERR_GENERIC;
    } catch (...) {
        object_error(x, "accessor of attribute \"%s\" failed", attr->name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (status != host_call::CallStatus::ok) {
        object_error(x, "accessor of attribute \"%s\" not called: %s", attr->name->s_name,
                     host_call::status_text(status));
        return MAX_ERR_GENERIC;
    }
    // An integer result is taken as the accessor's own error code; a result of another kind, as
    // from a routine returning nothing, counts as success.
    return result.kind == Arg::Kind::integer ? result.i : MAX_ERR_NONE;
}

// "setmethod" on an attribute: installs a custom "get" or "set" accessor.
t_max_err attr_setmethod(t_object* self, t_symbol* which, Arg routine) {
    // The cast holds because this method is registered on the attribute class alone.
    auto* attr = static_cast<Attribute*>(self);
    Callable fn = host_call::callable_of(routine);
    // call_accessor passes exactly four arguments, so a routine with another count is refused at
    // installation and not at the first access.
    if (!fn || fn.arity != 4) {
        error("setmethod: attribute \"%s\": an accessor takes (object, attribute, count, atoms)",
              attr->name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (which == gensym("get"))
        attr->getter = fn;
    else if (which == gensym("set"))
        attr->setter = fn;
    else
        return MAX_ERR_GENERIC;
    return MAX_ERR_NONE;
}

void destroy(t_object* x) {
    // Retiring comes first, while the header is still valid memory.
    host_object::retire(x);
    delete static_cast<Attribute*>(x);
}

t_class* attribute_class() {
    // Built once, on first use. The one pointer is what make writes into each header and what
    // as_attribute compares against, so a second class would make existing attributes
    // unrecognisable.
    static t_class* c = [] {
        t_class* k = host_class::internal_class("attr_offset", destroy);
        host_class::add_method(k, host_call::make_callable(&attr_setmethod), "setmethod", {A_CANT},
                               true);
        return k;
    }();
    return c;
}

Attribute* as_attribute(t_object* x) {
    // Liveness is tested before o_class is read, because the pointer comes from the caller and may
    // be null or no longer an object.
    return x && host_object::is_live(x) && x->o_class == attribute_class()
               ? static_cast<Attribute*>(x)
               : nullptr;
}

Attribute* attribute_of(void* x, t_symbol* s) {
    if (!host_object::is_live(x) || !s) return nullptr;
    return static_cast<Attribute*>(find(static_cast<t_object*>(x)->o_class, s));
}

} // namespace

t_object* make(const char* name, t_symbol* type, long size, bool array, long flags, Callable get,
               Callable set, long offset) {
    // A null type has element size 0 and is refused too, which is why later code reads attr->type
    // without a test. Whether the slot fits the record cannot be told here, as the class is not
    // known until class_addattr.
    if (!name || !*name || size < 1 || offset < 0 || element_size(type) == 0) {
        error("attr_offset_new: attribute \"%s\" refused: bad type, size or offset",
              name ? name : "");
        return nullptr;
    }
    auto* attr = new Attribute;
    // The header has to be set up before the attribute is handed out, since as_attribute accepts
    // only a live object of this class.
    host_object::init_header(attr, attribute_class());
    attr->name = gensym(name);
    attr->type = type;
    attr->size = size;
    attr->array = array;
    attr->flags = flags;
    attr->offset = offset;
    attr->getter = get;
    attr->setter = set;
    return attr;
}

t_object* find(const t_class* c, t_symbol* name) {
    if (!c) return nullptr;
    for (t_object* a : c->c_attrs)
        if (static_cast<Attribute*>(a)->name == name) return a;
    return nullptr;
}

t_max_err add_property(t_class* c, const char* attrname, const char* property, t_symbol* type,
                       std::vector<t_atom> value) {
    (void)type;
    auto* attr = static_cast<Attribute*>(c && attrname ? find(c, gensym(attrname)) : nullptr);
    if (!attr || !property) return MAX_ERR_GENERIC;
    t_symbol* key = gensym(property);
    // An existing property is overwritten, so each key appears once and property can stop at the
    // first match.
    for (auto& [k, v] : attr->properties)
        if (k == key) {
            v = std::move(value);
            return MAX_ERR_NONE;
        }
    attr->properties.emplace_back(key, std::move(value));
    return MAX_ERR_NONE;
}

std::vector<t_atom> property(t_class* c, const char* attrname, const char* prop) {
    auto* attr = static_cast<Attribute*>(c && attrname ? find(c, gensym(attrname)) : nullptr);
    // An unknown attribute, a missing property and a property stored without atoms all give the
    // same empty answer.
    if (!attr || !prop) return {};
    for (auto& [k, v] : attr->properties)
        if (k == gensym(prop)) return v;
    return {};
}

std::vector<std::string> names(const t_class* c) {
    std::vector<std::string> out;
    if (c)
        for (t_object* a : c->c_attrs)
            out.push_back(static_cast<Attribute*>(a)->name->s_name);
    return out;
}

// These overloads let class_attr_addattr_format turn each of its values into an atom by the
// value's own C++ type.
t_atom atom_of(t_symbol* s) {
    t_atom a;
    atom_setsym(&a, s);
    return a;
}
t_atom atom_of(const char* s) {
    return host_atom::make_sym(s);
}
t_atom atom_of(double f) {
    return host_atom::make_float(f);
}
t_atom atom_of(t_atom_long l) {
    return host_atom::make_long(l);
}

} // namespace host_attr

t_max_err class_addattr(t_class* c, t_object* attr) {
    host_attr::Attribute* a = host_attr::as_attribute(attr);
    if (!c || !a) return MAX_ERR_INVALID_PTR;
    // The end of the last element must lie within the record, as the default accessors write there
    // without a further check. Four "float64" elements at offset 40 end at 40 + 4 * 8 = 72: a
    // record of 72 bytes takes them, one of 64 does not.
    if (a->offset + a->size * host_attr::element_size(a->type) > c->c_size) {
        error("class_addattr: attribute \"%s\" lies outside the record of class %s",
              a->name->s_name, c->c_sym->s_name);
        return MAX_ERR_GENERIC;
    }
    // find answers the first match, so a second attribute of the same name could never be reached.
    if (host_attr::find(c, a->name)) {
        error("class_addattr: class %s already has an attribute \"%s\"", c->c_sym->s_name,
              a->name->s_name);
        return MAX_ERR_DUPLICATE;
    }
    c->c_attrs.push_back(a);
    // Raised only after the entry is in the list; if it were raised before, a reader comparing
    // counts could take the old table for the new one.
    host_class::table_changes.fetch_add(1, std::memory_order_acq_rel);
    return MAX_ERR_NONE;
}

t_object* class_attr_get(t_class* c, t_symbol* attrname) {
    return host_attr::find(c, attrname);
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2,
                                   t_symbol* type, long flags, const char* parsestr) {
    (void)flags;
    return host_attr::add_property(c, attrname, attrname2, type,
                                   host_atom::parse(parsestr ? parsestr : ""));
}

t_max_err object_attr_setvalueof(void* x, t_symbol* s, long ac, t_atom* av) {
    if (!host_object::is_live(x)) return MAX_ERR_INVALID_PTR;
    host_attr::Attribute* attr = host_attr::attribute_of(x, s);
    if (!attr) return MAX_ERR_GENERIC;
    // A count of 0 with a null array is allowed and is passed on like any other set.
    if (ac < 0 || (ac > 0 && !av)) return MAX_ERR_GENERIC;
    auto* o = static_cast<t_object*>(x);
    // A custom setter replaces the default store entirely: it must write the slot itself, and it
    // gets the full count even when that exceeds the attribute's size.
    if (attr->setter)
        return host_attr::call_accessor(attr->setter, o, attr, host_call::make_arg(long(ac)),
                                        host_call::make_arg(av));
    return host_attr::default_set(o, attr, ac, av);
}

t_max_err object_attr_getvalueof(void* x, t_symbol* s, long* ac, t_atom** av) {
    if (!host_object::is_live(x) || !ac || !av) return MAX_ERR_INVALID_PTR;
    host_attr::Attribute* attr = host_attr::attribute_of(x, s);
    if (!attr) return MAX_ERR_GENERIC;
    auto* o = static_cast<t_object*>(x);
    // A custom getter has to set both *ac and *av. Memory it allocates must come from the sysmem
    // functions, because first_value and other callers release it with sysmem_freeptr.
    if (attr->getter)
        return host_attr::call_accessor(attr->getter, o, attr, host_call::make_arg(ac),
                                        host_call::make_arg(av));
    return host_attr::default_get(o, attr, ac, av);
}

namespace {

// Starts from an empty pair, so default_get allocates a fresh array here. On failure the atom
// stays A_NOTHING, which the typed getters turn into 0, 0.0 or the empty symbol; their callers
// cannot tell that from a stored value.
t_atom first_value(void* x, t_symbol* s) {
    long ac = 0;
    t_atom* av = nullptr;
    t_atom a;
    a.a_type = A_NOTHING;
    a.a_w.w_long = 0;
    if (object_attr_getvalueof(x, s, &ac, &av) == MAX_ERR_NONE && ac > 0 && av) a = av[0];
    // The first atom has been copied by now, so the array can go. After a failure av may still be
    // null, which free accepts.
    sysmem_freeptr(av);
    return a;
}

} // namespace

t_atom_long object_attr_getlong(void* x, t_symbol* s) {
    t_atom a = first_value(x, s);
    return atom_getlong(&a);
}

// Passes a single atom, so under the default store only element 0 of an array changes. The slot's
// type decides the stored form: 3 set on a "float64" attribute is kept as 3.0.
t_max_err object_attr_setlong(void* x, t_symbol* s, t_atom_long c) {
    t_atom a = host_atom::make_long(c);
    return object_attr_setvalueof(x, s, 1, &a);
}

t_atom_float object_attr_getfloat(void* x, t_symbol* s) {
    t_atom a = first_value(x, s);
    return atom_getfloat(&a);
}

t_max_err object_attr_setfloat(void* x, t_symbol* s, t_atom_float c) {
    t_atom a = host_atom::make_float(c);
    return object_attr_setvalueof(x, s, 1, &a);
}

t_symbol* object_attr_getsym(void* x, t_symbol* s) {
    t_atom a = first_value(x, s);
    return atom_getsym(&a);
}

t_max_err object_attr_setsym(void* x, t_symbol* s, t_symbol* c) {
    t_atom a;
    // A null c arrives at the setter as the empty symbol, not as a null pointer.
    atom_setsym(&a, c);
    return object_attr_setvalueof(x, s, 1, &a);
}
