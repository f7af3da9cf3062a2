/*
 * Models patchers as lists of boxes, each box pointing to its patcher, its text field and possibly
 * an object. The new_* functions and add_box all attach through make_box, which also stores "#P"
 * and "#B" in the object's registry, so that box_of and forget can get from an object back to its
 * box. Freeing an object frees its box through forget, and freeing a patcher frees its boxes and
 * their objects. The patcher's mutex guards the box list; code that calls out or frees works on a
 * copy from boxes_of. The jpatcher_* and jbox_* calls check a pointer's class before using it.
 */
#include "Platform/Max/ext_patcher.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_path.h"
#include "Platform/Max/ext_receive.h"
#include "Platform/Max/ext_symbol.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace host_patch {
namespace {

struct Patcher;

struct Textfield : t_object {
    std::string text;
};

// The text field is freed with the box, but patcher and object are plain links. object is null in
// a comment box and once the object is being freed.
struct Box : t_object {
    Patcher* patcher = nullptr;
    t_object* object = nullptr;
    t_symbol* maxclass = nullptr;
    Textfield* textfield = nullptr;
};

struct Patcher : t_object {
    t_symbol* filepath = nullptr;
    // Atomic, so the dirty calls need not take the mutex.
    std::atomic<char> dirty{0};
    std::mutex mutex;
    std::vector<Box*> boxes;
};

// The patcher whose object box is being created on this thread: the new object finds
// its patcher ("#P") from inside its creation routine, as in the host.
thread_local Patcher* creating = nullptr;

// "getptr" of a text field: the box's text and its length.
void textfield_getptr(t_object* self, char** text, long* size) {
    auto* t = static_cast<Textfield*>(self);
    // The pointer leads into the text field's own string and lasts as long as the text field. The
    // size leaves out the terminating zero: "r foo" gives 5.
    if (text) *text = t->text.data();
    if (size) *size = long(t->text.size());
}

void destroy_textfield(t_object* x) {
    host_object::retire(x);
    delete static_cast<Textfield*>(x);
}

t_class* textfield_class() {
    static t_class* c = [] {
        t_class* k = host_class::internal_class("textfield", destroy_textfield);
        host_class::add_method(k, host_call::make_callable(&textfield_getptr), "getptr", {A_CANT});
        return k;
    }();
    return c;
}

void destroy_box(t_object* x) {
    auto* b = static_cast<Box*>(x);
    // The box locks its patcher's mutex to leave the list, so a patcher must outlive its boxes.
    // The object is not freed here; that is up to whoever frees the box.
    if (b->patcher) {
        std::lock_guard<std::mutex> lock(b->patcher->mutex);
        auto& v = b->patcher->boxes;
        v.erase(std::remove(v.begin(), v.end(), b), v.end());
    }
    if (b->textfield) object_free(b->textfield);
    host_object::retire(x);
    delete b;
}

t_class* box_class() {
    static t_class* c = host_class::internal_class("jbox", destroy_box);
    return c;
}

t_class* patcher_class();

Patcher* as_patcher(t_object* x) {
    // Stale pointers fail is_live before o_class is read.
    return host_object::is_live(x) && x->o_class == patcher_class() ? static_cast<Patcher*>(x)
                                                                    : nullptr;
}

Box* as_box(t_object* x) {
    return host_object::is_live(x) && x->o_class == box_class() ? static_cast<Box*>(x) : nullptr;
}

std::vector<Box*> boxes_of(Patcher* p) {
    std::lock_guard<std::mutex> lock(p->mutex);
    return p->boxes;
}

// "iterate" of a patcher: calls `fn(arg, box or object)` for each box, descending into
// sub-patchers with PI_DEEP, until `fn` answers non-zero.
long walk(Patcher* p, const host_call::Callable& fn, void* arg, long flags) {
    // Walks a copy of the list, so the callback can add boxes or call jbox_get_nextobject without
    // deadlock; boxes added meanwhile are not visited. With PI_DEEP, boxes A, S (a sub-patcher
    // holding B) and C are visited as A, S, B, C.
    for (Box* b : boxes_of(p)) {
        t_object* passed = (flags & PI_WANTBOX) ? b : b->object;
        // A comment box has no object, so it is passed only with PI_WANTBOX.
        if (passed) {
            host_call::Arg args[2];
            std::size_t n = host_call::pack(args, arg, passed);
            host_call::Arg result;
            if (fn.call(args, n, &result) != host_call::CallStatus::ok) {
                error("iterate: the callback takes (argument, box)");
                return -1;
            }
            // Only a non-zero integer stops the walk; a callback that returns nothing lets it go
            // on. The value comes back through the outer levels, so 7 from a nested box ends the
            // whole walk with 7.
            if (result.kind == host_call::Arg::Kind::integer && result.i != 0)
                return long(result.i);
        }
        if ((flags & PI_DEEP) && as_patcher(b->object))
            if (long r = walk(static_cast<Patcher*>(b->object), fn, arg, flags)) return r;
    }
    return 0;
}

void patcher_iterate(t_object* self, host_call::Arg routine, void* arg, long flags, long* retval) {
    host_call::Callable fn = host_call::callable_of(routine);
    // -1 reports a routine that cannot be called or does not take two arguments; the routine is
    // then not run at all.
    long r = fn && fn.arity == 2 ? walk(static_cast<Patcher*>(self), fn, arg, flags) : -1;
    if (!fn || fn.arity != 2) error("iterate: the callback takes (argument, box)");
    if (retval) *retval = r;
}

void destroy_patcher(t_object* x) {
    auto* p = static_cast<Patcher*>(x);
    // A copy is needed because freeing a box erases it from p->boxes under the patcher's mutex.
    std::vector<Box*> boxes = boxes_of(p);
    // Newest first. Clearing b->object detaches the pair, the box goes, then the object. The
    // patcher is still live while the objects' free routines run, so "#P" still leads to it, and
    // an object that is itself a sub-patcher releases its own boxes the same way.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        Box* b = *it;
        t_object* o = b->object;
        b->object = nullptr;
        object_free(b);
        if (o) object_free(o);
    }
    host_object::retire(x);
    delete p;
}

t_class* patcher_class() {
    static t_class* c = [] {
        t_class* k = host_class::internal_class("jpatcher", destroy_patcher);
        host_class::add_method(k, host_call::make_callable(&patcher_iterate), "iterate", {A_CANT});
        return k;
    }();
    return c;
}

Box* make_box(Patcher* p, t_object* object, t_symbol* maxclass, const std::string& text) {
    auto* t = new Textfield;
    host_object::init_header(t, textfield_class());
    t->text = text;
    auto* b = new Box;
    host_object::init_header(b, box_class());
    b->patcher = p;
    b->object = object;
    b->maxclass = maxclass;
    b->textfield = t;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        // Appending keeps the list in order of creation, which the walk and the jbox calls follow.
        // The box is complete by now, since other threads can find it from here on.
        p->boxes.push_back(b);
    }
    if (object) {
        // Stored here as well as in adopt_new_object, because receive objects, added objects and
        // sub-patchers are not made while `creating` is set by new_object_box. A sub-patcher's
        // "#P" thereby names its parent.
        object_obex_store(object, gensym("#P"), p);
        object_obex_store(object, gensym("#B"), b);
    }
    return b;
}

t_object* create(t_class* c, std::vector<t_atom>& args) {
    host_call::Arg a[3];
    std::size_t n = host_call::pack(a, c->c_sym, long(args.size()), args.data());
    host_call::Arg result;
    // A throw from the creation routine becomes a console error and null, so new_object_box gets
    // to put `creating` back.
    try {
        if (c->c_newtypes.size() == 1 && c->c_newtypes[0] == A_GIMME) {
            if (c->c_new.call(a, n, &result) != host_call::CallStatus::ok) return nullptr;
        } else if (c->c_newtypes.empty() && args.empty()) {
            if (c->c_new.call(nullptr, 0, &result) != host_call::CallStatus::ok) return nullptr;
        } else {
            error("patcher: class %s takes typed creation arguments, which boxes do not give",
                  c->c_sym->s_name);
            return nullptr;
        }
    } catch (const std::exception& e) {
        error("patcher: creating %s failed: %s", c->c_sym->s_name, e.what());
        return nullptr;
    } catch (...) {
        error("patcher: creating %s failed", c->c_sym->s_name);
        return nullptr;
    }
    if (result.kind != host_call::Arg::Kind::pointer) return nullptr;
    return static_cast<t_object*>(result.p);
}

} // namespace

t_object* new_patcher(const std::string& filepath) {
    auto* p = new Patcher;
    host_object::init_header(p, patcher_class());
    p->filepath = gensym(filepath.c_str());
    // An empty path leaves the patch file known to host_path as it was.
    if (!filepath.empty()) host_path::set_patch_file(filepath);
    return p;
}

void free_patcher(t_object* patcher) {
    if (as_patcher(patcher)) object_free(patcher);
}

t_object* new_object_box(t_object* patcher, const std::string& text) {
    Patcher* p = as_patcher(patcher);
    std::vector<t_atom> atoms = host_atom::parse(text);
    // The first atom must be a symbol, the class name: "foo 1 2" creates foo with the arguments 1
    // and 2, while "3 foo" is refused.
    if (!p || atoms.empty() || atoms[0].a_type != A_SYM) {
        error("patcher: an object box needs a patcher and a class name");
        return nullptr;
    }
    t_symbol* name = atoms[0].a_w.w_sym;
    t_class* c = class_findbyname(gensym("box"), name);
    if (!c) {
        error("patcher: no class %s", name->s_name);
        return nullptr;
    }
    std::vector<t_atom> args(atoms.begin() + 1, atoms.end());
    // The previous value is kept because a creation routine may itself create boxes in another
    // patcher; objects it allocates afterwards must again get the outer one.
    Patcher* outer = creating;
    creating = p;
    t_object* x = create(c, args);
    creating = outer;
    if (!x || !host_object::is_live(x)) {
        error("patcher: could not create %s", name->s_name);
        return nullptr;
    }
    make_box(p, x, gensym("newobj"), text);
    return x;
}

// A null object is allowed and gives an empty box. A live one passes to the patcher, which frees
// it when it is freed itself.
t_object* add_box(t_object* patcher, t_object* object, const std::string& text) {
    Patcher* p = as_patcher(patcher);
    if (!p || (object && !host_object::is_live(object))) {
        error("patcher: a box needs a patcher and a live object");
        return nullptr;
    }
    return make_box(p, object, gensym("newobj"), text);
}

t_object* new_receive_box(t_object* patcher, const std::string& text) {
    Patcher* p = as_patcher(patcher);
    std::vector<t_atom> atoms = host_atom::parse(text);
    // Exactly two symbols are accepted, so a missing name, an extra argument or a number as the
    // name is refused.
    if (!p || atoms.size() != 2 || atoms[0].a_type != A_SYM || atoms[1].a_type != A_SYM ||
        (std::string(atoms[0].a_w.w_sym->s_name) != "r" &&
         std::string(atoms[0].a_w.w_sym->s_name) != "receive")) {
        error("patcher: a receive box reads \"r name\" or \"receive name\"");
        return nullptr;
    }
    t_object* r = host_receive::make(atoms[1].a_w.w_sym);
    if (r) make_box(p, r, gensym("newobj"), text);
    return r;
}

// Returns the box itself, since there is no object to return as the other new_* functions do.
t_object* new_comment_box(t_object* patcher, const std::string& text) {
    Patcher* p = as_patcher(patcher);
    if (!p) return nullptr;
    return make_box(p, nullptr, gensym("comment"), text);
}

t_object* new_subpatcher(t_object* patcher, const std::string& text) {
    Patcher* p = as_patcher(patcher);
    if (!p) return nullptr;
    auto* sub = new Patcher;
    host_object::init_header(sub, patcher_class());
    // The sub-patcher shares its parent's path but has its own dirty flag and box list.
    sub->filepath = p->filepath;
    make_box(p, sub, gensym("newobj"), text);
    return sub;
}

// The stored pointer is not checked for liveness; forget passes it through as_box before using it.
t_object* box_of(t_object* x) {
    t_object* b = nullptr;
    object_obex_lookup(x, gensym("#B"), &b);
    return b;
}

void adopt_new_object(t_object* x) {
    // Lets a creation routine look up "#P" as soon as object_alloc returns, before the box exists.
    // Outside new_object_box `creating` is null and nothing is stored.
    if (creating) object_obex_store(x, gensym("#P"), creating);
}

void forget(t_object* x) {
    // Does nothing for an object without a box, nor in destroy_patcher, where the box has already
    // gone when its object is freed.
    if (Box* b = as_box(box_of(x))) {
        b->object = nullptr;
        object_free(b);
    }
}

} // namespace host_patch

using host_patch::as_box;
using host_patch::as_patcher;

t_symbol* jpatcher_get_filepath(t_object* p) {
    auto* patcher = as_patcher(p);
    return patcher ? patcher->filepath : gensym("");
}

t_max_err jpatcher_set_dirty(t_object* p, char dirty) {
    auto* patcher = as_patcher(p);
    if (!patcher) return MAX_ERR_INVALID_PTR;
    patcher->dirty.store(dirty);
    return MAX_ERR_NONE;
}

char jpatcher_get_dirty(t_object* p) {
    auto* patcher = as_patcher(p);
    return patcher ? patcher->dirty.load() : 0;
}

t_object* jpatcher_get_firstobject(t_object* p) {
    auto* patcher = as_patcher(p);
    if (!patcher) return nullptr;
    std::lock_guard<std::mutex> lock(patcher->mutex);
    // Despite the name the result is a box; jbox_get_object leads on to its object.
    return patcher->boxes.empty() ? nullptr : patcher->boxes.front();
}

t_object* jbox_get_nextobject(t_object* box) {
    auto* b = as_box(box);
    if (!b || !b->patcher) return nullptr;
    std::lock_guard<std::mutex> lock(b->patcher->mutex);
    auto& v = b->patcher->boxes;
    // The box is searched for again on each call, so a step stays correct after other boxes are
    // added or removed. To free boxes while stepping, fetch the next one first.
    auto it = std::find(v.begin(), v.end(), b);
    return it == v.end() || std::next(it) == v.end() ? nullptr : *std::next(it);
}

t_object* jbox_get_object(t_object* box) {
    auto* b = as_box(box);
    return b ? b->object : nullptr;
}

t_object* jbox_get_patcher(t_object* box) {
    auto* b = as_box(box);
    return b ? b->patcher : nullptr;
}

t_object* jbox_get_textfield(t_object* box) {
    auto* b = as_box(box);
    return b ? b->textfield : nullptr;
}

t_symbol* jbox_get_maxclass(t_object* box) {
    auto* b = as_box(box);
    return b ? b->maxclass : gensym("");
}

long isnewex(t_object* box) {
    // Sub-patcher and receive boxes count as well, since make_box gets "newobj" for them. A
    // comment box answers 0, and so does a pointer that is not a box, whose maxclass reads as the
    // empty symbol.
    return jbox_get_maxclass(box) == gensym("newobj") ? 1 : 0;
}
