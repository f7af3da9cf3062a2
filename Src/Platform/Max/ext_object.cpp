/*
 * Tracks which objects are live and runs their creation and release. init_header enters an object
 * with its Extra record in a mutex-guarded set and retire takes it out; object_free, object_class
 * and the registry calls check a pointer against that set before reading through it. object_free
 * first lets the other modules drop what they hold for the object, then retires it and releases
 * its memory. object_new_typed finds a class by name and accepts the result of its creation
 * routine only if that is a live object.
 */
#include "Platform/Max/ext_object.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_defer.h"
#include "Platform/Max/ext_dsp.h"
#include "Platform/Max/ext_inlet.h"
#include "Platform/Max/ext_outlet.h"
#include "Platform/Max/ext_patcher.h"
#include "Platform/Max/ext_symbol.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <unordered_map>

namespace host_object {
namespace {

constexpr std::uint64_t LIVE_MAGIC = 0x636f7276616c6121ull;

using live_state::last_live;
using live_state::retirements;

// The live objects and their records: a record leaves the set when its object is
// retired, and is freed when the last user lets it go.
struct LiveSet {
    std::mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<Extra>> objects;
};

LiveSet& live() {
    static LiveSet* s = new LiveSet; // objects may be freed during static destruction
    return *s;
}

void make_live(t_object* x, std::shared_ptr<Extra> extra) {
    LiveSet& s = live();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.objects[x] = std::move(extra);
}

} // namespace

bool is_live_in_set(const void* x) {
    if (!x) return false;
    LiveSet& s = live();
    // The count is read before the lookup. If it reads 7 and a retirement makes it 8 before the
    // lock is taken, the cached 7 no longer matches and is_live asks the set again; a count read
    // after unlocking could vouch for an object retired in between.
    const std::uint64_t seen = retirements.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.objects.count(x) == 0) return false;
    last_live = {x, seen};
    return true;
}

std::shared_ptr<Extra> extra_of(const void* x) {
    if (!x) return nullptr;
    LiveSet& s = live();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.objects.find(x);
    return it == s.objects.end() ? nullptr : it->second;
}

void init_header(t_object* x, t_class* c) {
    x->o_class = c;
    x->o_magic = LIVE_MAGIC;
    auto extra = std::make_shared<Extra>();
    // o_extra is a bare pointer; the live set holds the owning reference. make_live comes last so
    // that a thread finding the object there sees its class already filled in.
    x->o_extra = extra.get();
    make_live(x, std::move(extra));
}

void retire(t_object* x) {
    {
        LiveSet& s = live();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.objects.erase(x);
        // One retirement outdates the cached finding of all threads, even for unrelated objects;
        // their next is_live costs a locked lookup.
        retirements.fetch_add(1, std::memory_order_acq_rel);
    }
    x->o_magic = 0;
    x->o_extra = nullptr;
}

std::size_t live_count() {
    LiveSet& s = live();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.objects.size();
}

} // namespace host_object

void* object_alloc(t_class* c) {
    // Classes with c_destroy are refused because their objects are C++ structs made with new, such
    // as Proxy or Outlet, and a zeroed block would skip their constructors.
    if (!c || c->c_destroy) {
        error("object_alloc: not a class of objects that can be allocated");
        return nullptr;
    }
    auto* x = static_cast<t_object*>(sysmem_newptrclear(c->c_size));
    if (!x) return nullptr;
    host_object::init_header(x, c);
    // Has to follow init_header, since storing "#P" needs the object's Extra record.
    host_patch::adopt_new_object(x);
    return x;
}

t_max_err object_free(void* p) {
    if (!p) return MAX_ERR_INVALID_PTR;
    if (!host_object::is_live(p)) {
        error("object_free: %p is not a live object", p);
        return MAX_ERR_INVALID_PTR;
    }
    auto* x = static_cast<t_object*>(p);
    t_class* c = x->o_class;
    // c_destroy does its own retire and delete, so x must not be touched after it returns.
    if (c->c_destroy) {
        host_defer::forget(x);
        host_patch::forget(x);
        c->c_destroy(x);
        return MAX_ERR_NONE;
    }
    if (c->c_free) {
        host_call::Arg arg = host_call::make_arg(x);
        // The object is still live here, so its free routine can use its outlets and registry. A
        // throw is reported and the release goes on.
        try {
            c->c_free.call(&arg, 1);
        } catch (const std::exception& e) {
            error("object_free: the free routine of %s threw: %s", c->c_sym->s_name, e.what());
        } catch (...) {
            error("object_free: the free routine of %s threw", c->c_sym->s_name);
        }
    }
    // What the host keeps for the object goes with it: pending deferred calls (which
    // would reach freed memory), its signal processing, its place in a patch, its
    // outlets and inlet proxies.
    host_defer::forget(x);
    host_dsp::forget(x);
    host_patch::forget(x);
    host_outlet::free_all(x);
    host_inlet::free_all(x);
    // Retiring comes after the calls above because host_patch::forget and both free_all functions
    // reach their data through extra_of, which answers null once the object has left the set.
    host_object::retire(x);
    sysmem_freeptr(x);
    return MAX_ERR_NONE;
}

t_max_err freeobject(void* x) {
    return object_free(x);
}

t_class* object_class(void* x) {
    return host_object::is_live(x) ? static_cast<t_object*>(x)->o_class : nullptr;
}

t_symbol* object_classname(void* x) {
    t_class* c = object_class(x);
    return c ? c->c_sym : gensym("");
}

// A null argument or an object that is not live gives MAX_ERR_INVALID_PTR, a missing key
// MAX_ERR_GENERIC; *val is null in both cases.
t_max_err object_obex_lookup(void* p, t_symbol* key, t_object** val) {
    if (val) *val = nullptr;
    if (!key || !val) return MAX_ERR_INVALID_PTR;
    std::shared_ptr<host_object::Extra> e = host_object::extra_of(p);
    if (!e) return MAX_ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lock(e->mutex);
    auto it = e->registry.find(key);
    if (it == e->registry.end()) return MAX_ERR_GENERIC;
    *val = it->second;
    return MAX_ERR_NONE;
}

t_max_err object_obex_store(void* p, t_symbol* key, t_object* val) {
    if (!key) return MAX_ERR_INVALID_PTR;
    std::shared_ptr<host_object::Extra> e = host_object::extra_of(p);
    if (!e) return MAX_ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lock(e->mutex);
    // The registry does not own val, and a second store under the same key replaces the first.
    e->registry[key] = val;
    return MAX_ERR_NONE;
}

// ---- creating an object of a registered class by name ----

void* object_new_typed(t_symbol* name_space, t_symbol* classname, long ac, t_atom* av) {
    t_class* c = name_space && classname ? class_findbyname(name_space, classname) : nullptr;
    if (!c) {
        error("object_new: no class %s", classname ? classname->s_name : "");
        return nullptr;
    }
    if (ac < 0 || (ac > 0 && !av)) {
        error("object_new: malformed creation arguments for %s", classname->s_name);
        return nullptr;
    }
    host_call::Arg result;
    try {
        host_call::CallStatus status;
        // Two creation forms are accepted: a lone A_GIMME receives (classname, ac, av), and an
        // empty type list is called with nothing, provided no atoms were given. Other combinations
        // are refused.
        if (c->c_newtypes.size() == 1 && c->c_newtypes[0] == A_GIMME) {
            host_call::Arg a[3];
            std::size_t n = host_call::pack(a, classname, ac, av);
            status = c->c_new.call(a, n, &result);
        } else if (c->c_newtypes.empty() && ac == 0) {
            status = c->c_new.call(nullptr, 0, &result);
        } else {
            error("object_new: class %s takes typed creation arguments", classname->s_name);
            return nullptr;
        }
        if (status != host_call::CallStatus::ok) return nullptr;
    } catch (const std::exception& e) {
        error("object_new: creating %s failed: %s", classname->s_name, e.what());
        return nullptr;
    } catch (...) {
        error("object_new: creating %s failed", classname->s_name);
        return nullptr;
    }
    if (result.kind != host_call::Arg::Kind::pointer || !host_object::is_live(result.p))
        return nullptr;
    return result.p;
}
