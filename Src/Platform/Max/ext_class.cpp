/*
 * Builds class records and their method tables, and refuses a routine whose parameters do not fit
 * its declared argument types, so that a mismatch shows at declaration and not at a call.
 * make_class and add_method run the checks first, report the reason through error and change
 * nothing on refusal. A new class is kept in a process-wide registry at once, but class_findbyname
 * sees it only after class_register has entered it under a name space. The registry's mutex guards
 * its map and list; the method tables inside a class are read and written without it.
 */
#include "Platform/Max/ext_class.h"

#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_symbol.h"

#include <map>
#include <mutex>
#include <utility>

using host_call::Callable;
using host_call::ParamKind;

namespace host_class {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<t_symbol*, t_symbol*>, t_class*> classes;
    std::vector<t_class*> all; // registered or not, classes live for the whole process
};

Registry& registry() {
    static Registry* r = new Registry; // classes live for the whole process
    return *r;
}

void keep(t_class* c) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.all.push_back(c);
}

// Apart from a parameter of type Arg, which takes anything, the match is exact: a double parameter
// declared A_LONG is refused here, although from_arg would convert an integer to a real.
bool kind_fits(ParamKind k, ParamKind wanted) {
    return k == wanted || k == ParamKind::any;
}

ParamKind kind_of_type(short type) {
    switch (type) {
    case A_LONG:
    case A_DEFLONG:
        return ParamKind::integer;
    case A_FLOAT:
    case A_DEFFLOAT:
        return ParamKind::real;
    default:
        return ParamKind::pointer;
    }
}

bool is_typed_argument(short type) {
    switch (type) {
    case A_LONG:
    case A_FLOAT:
    case A_SYM:
    case A_OBJ:
    case A_DEFLONG:
    case A_DEFFLOAT:
    case A_DEFSYM:
        return true;
    default:
        return false;
    }
}

// Checks parameters [first, arity) of a routine against typed arguments.
const char* check_typed(const Callable& fn, std::size_t first, const std::vector<short>& types) {
    // This test also keeps the index below within kinds. A method declared A_LONG, A_FLOAT has
    // first = 1 and two types, so its arity must be 3, with kinds[1] integer and kinds[2] real.
    if (fn.arity != first + types.size())
        return "the routine does not take as many parameters as the declared types";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (!is_typed_argument(types[i])) return "a declared type cannot be combined with others";
        if (!kind_fits(fn.kinds[first + i], kind_of_type(types[i])))
            return "a parameter does not match its declared type";
    }
    return nullptr;
}

// Why a method routine cannot be called as its declared types say, or null.
const char* check_method(const Callable& fn, const std::vector<short>& types) {
    if (!fn) return "no routine";
    if (fn.arity < 1 || !kind_fits(fn.kinds[0], ParamKind::pointer))
        return "the routine must take the object first";
    // With A_CANT alone, only the leading object parameter is checked; the number and kinds of the
    // others are left open.
    if (types.size() == 1 && types[0] == A_CANT) return nullptr;
    if (types.size() == 1 && (types[0] == A_GIMME || types[0] == A_GIMMEBACK)) {
        // A_GIMMEBACK asks for a fifth parameter, a pointer, after the four of A_GIMME.
        std::size_t want = types[0] == A_GIMME ? 4 : 5;
        if (fn.arity != want) return "a message routine takes (object, selector, count, atoms)";
        if (!kind_fits(fn.kinds[1], ParamKind::pointer) ||
            !kind_fits(fn.kinds[2], ParamKind::integer) ||
            !kind_fits(fn.kinds[3], ParamKind::pointer) ||
            (want == 5 && !kind_fits(fn.kinds[4], ParamKind::pointer)))
            return "a message routine takes (object, selector, count, atoms)";
        return nullptr;
    }
    return check_typed(fn, 1, types);
}

// Unlike a method, a creation routine has no object before its arguments, so typed checking starts
// at parameter 0; with no declared types it must take no parameters.
const char* check_new(const Callable& fn, const std::vector<short>& types) {
    if (!fn) return "no creation routine";
    if (types.size() == 1 && types[0] == A_GIMME) {
        if (fn.arity != 3 || !kind_fits(fn.kinds[0], ParamKind::pointer) ||
            !kind_fits(fn.kinds[1], ParamKind::integer) ||
            !kind_fits(fn.kinds[2], ParamKind::pointer))
            return "the creation routine takes (symbol, count, atoms)";
        return nullptr;
    }
    return check_typed(fn, 0, types);
}

} // namespace

t_class* make_class(const char* name, Callable mnew, Callable mfree, long size,
                    std::vector<short> new_types) {
    // Stays null while the checks pass; the first that fails sets it and the later ones are
    // skipped. A null free routine is accepted.
    const char* why = nullptr;
    if (!name || !*name)
        why = "a class needs a name";
    else if (size < long(sizeof(t_object)))
        why = "the record is smaller than the object header";
    else if ((why = check_new(mnew, new_types)))
        ;
    else if (mfree && (mfree.arity != 1 || !kind_fits(mfree.kinds[0], ParamKind::pointer)))
        why = "the free routine takes the object alone";
    if (why) {
        error("class_new: class \"%s\" refused: %s", name ? name : "", why);
        return nullptr;
    }
    auto* c = new t_class;
    c->c_sym = gensym(name);
    c->c_size = size;
    c->c_new = mnew;
    c->c_free = mfree;
    c->c_newtypes = std::move(new_types);
    keep(c);
    return c;
}

t_max_err add_method(t_class* c, Callable fn, const char* name, std::vector<short> types,
                     bool answers, DirectGimme direct) {
    if (!c || !name) return MAX_ERR_INVALID_PTR;
    if (const char* why = check_method(fn, types)) {
        error("class_addmethod: method \"%s\" of class %s refused: %s", name, c->c_sym->s_name,
              why);
        return MAX_ERR_GENERIC;
    }
    Method m;
    m.name = gensym(name);
    m.fn = fn;
    m.types = std::move(types);
    m.answers = answers;
    // class_addmethod picks the direct call from the routine's shape alone, so the declared types
    // decide here: a routine of the same shape declared A_CANT gets none.
    if (m.types.size() == 1 && m.types[0] == A_GIMME) m.direct = direct;
    // Adding a selector again replaces its earlier method.
    c->c_methods[m.name] = std::move(m);
    // Counted after the table is written, so that a lookup repeated because of the new count finds
    // the new method.
    table_changes.fetch_add(1, std::memory_order_acq_rel);
    return MAX_ERR_NONE;
}

// The pointer returned stays valid while other selectors are added, since an unordered_map does
// not move its elements when it grows; adding the same selector again overwrites what it points
// to.
const Method* find_method(const t_class* c, t_symbol* selector) {
    if (!c) return nullptr;
    auto it = c->c_methods.find(selector);
    return it == c->c_methods.end() ? nullptr : &it->second;
}

// The class has no creation routine and is not entered in the registry's map, so class_findbyname
// does not find it by this call alone.
t_class* internal_class(const char* name, void (*destroy)(t_object*)) {
    auto* c = new t_class;
    c->c_sym = gensym(name);
    c->c_size = long(sizeof(t_object));
    c->c_destroy = destroy;
    c->c_namespace = gensym("nobox");
    keep(c);
    return c;
}

} // namespace host_class

t_max_err class_register(t_symbol* name_space, t_class* c) {
    if (!c || !name_space) return MAX_ERR_INVALID_PTR;
    auto& r = host_class::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto key = std::make_pair(name_space, c->c_sym);
    auto it = r.classes.find(key);
    // Registering the same class again under the same key is accepted; only a different class of
    // that name is a duplicate. A class may be entered in several name spaces, and c_namespace
    // then holds the last.
    if (it != r.classes.end() && it->second != c) {
        error("class_register: a class named %s is already registered in \"%s\"", c->c_sym->s_name,
              name_space->s_name);
        return MAX_ERR_DUPLICATE;
    }
    r.classes[key] = c;
    c->c_namespace = name_space;
    return MAX_ERR_NONE;
}

t_class* class_findbyname(t_symbol* name_space, t_symbol* classname) {
    auto& r = host_class::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(std::make_pair(name_space, classname));
    return it == r.classes.end() ? nullptr : it->second;
}

void class_dspinit(t_class* c) {
    if (c) c->c_dsp = true;
}

t_symbol* class_nameget(t_class* c) {
    return c ? c->c_sym : gensym("");
}
