/*
 * Gives an object its extra inlets and delivers messages on them. proxy_new files a Proxy under
 * its inlet number in the owner's Extra record, count derives the number of inlets from that map,
 * and send checks the inlet against it before calling the object's method. While that method runs,
 * proxy_getinlet answers from a per-thread stack that send pushes and pops. The Extra mutex guards
 * the map and the slot pointer, and is released before a method or object_free runs.
 */
#include "Platform/Max/ext_inlet.h"

#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_dispatch.h"
#include "Platform/Max/ext_dsp.h"
#include "Platform/Max/ext_object.h"

#include <atomic>
#include <vector>

namespace host_inlet {
namespace {

struct Proxy : t_object {
    t_object* owner = nullptr;
    long id = 0;
};

void destroy(t_object* x) {
    auto* p = static_cast<Proxy*>(x);
    // After free_all has cleared the owner, extra_of answers null here and the map is left alone.
    if (auto e = host_object::extra_of(p->owner)) {
        std::lock_guard<std::mutex> lock(e->mutex);
        auto it = e->proxies.find(p->id);
        if (it != e->proxies.end() && it->second == p) e->proxies.erase(it);
    }
    host_object::retire(x);
    delete p;
}

t_class* proxy_class() {
    static t_class* c = host_class::internal_class("inlet", destroy);
    return c;
}

// The inlets on which this thread is delivering messages, innermost last: an object
// asks for its inlet while its method runs, and another thread delivering to the same
// object at the same time must not change what this one reads.
thread_local std::vector<std::pair<t_object*, long>> deliveries;

} // namespace

long count(t_object* x) {
    auto e = host_object::extra_of(x);
    if (!e) return 0;
    long n = std::max<long>(1, host_dsp::signal_inlets(x));
    std::lock_guard<std::mutex> lock(e->mutex);
    // Numbers may have gaps: the map is sorted, so proxies 1 and 3 without signal inlets give
    // max(1, 3 + 1) = 4.
    if (!e->proxies.empty()) n = std::max(n, e->proxies.rbegin()->first + 1);
    return n;
}

t_max_err send(t_object* x, long inlet, t_symbol* s, long ac, t_atom* av) {
    if (!host_object::is_live(x)) return MAX_ERR_INVALID_PTR;
    if (inlet < 0 || inlet >= count(x)) {
        object_error(x, "no inlet %ld", inlet);
        return MAX_ERR_GENERIC;
    }
    // Only the slot's address is fetched under the lock: the method called below may itself call
    // proxy_getinlet or proxy_new, which take the same mutex.
    long* slot = nullptr;
    if (auto e = host_object::extra_of(x)) {
        std::lock_guard<std::mutex> lock(e->mutex);
        slot = e->inlet_slot;
    }
    if (slot) std::atomic_ref<long>(*slot).store(inlet);
    deliveries.emplace_back(x, inlet);
    t_max_err err;
    try {
        err = object_method_typed(x, s, ac, av, nullptr);
    } catch (...) {
        // The entry must go on a throw too, or proxy_getinlet would keep reporting a finished
        // delivery on this thread.
        deliveries.pop_back();
        throw;
    }
    deliveries.pop_back();
    return err;
}

void free_all(t_object* x) {
    std::vector<t_object*> proxies;
    if (auto e = host_object::extra_of(x)) {
        std::lock_guard<std::mutex> lock(e->mutex);
        for (auto& [id, p] : e->proxies)
            proxies.push_back(p);
        e->proxies.clear();
    }
    for (t_object* p : proxies) {
        static_cast<Proxy*>(p)->owner = nullptr;
        object_free(p);
    }
}

} // namespace host_inlet

void* proxy_new(void* x, long id, long* stuffloc) {
    auto e = host_object::extra_of(x);
    if (!e || id < 0) {
        error("proxy_new: not a live object or a negative inlet number");
        return nullptr;
    }
    auto* owner = static_cast<t_object*>(x);
    {
        std::lock_guard<std::mutex> lock(e->mutex);
        if (e->proxies.count(id)) {
            object_error(owner, "proxy_new: inlet %ld already has a proxy", id);
            return nullptr;
        }
    }
    auto* p = new host_inlet::Proxy;
    host_object::init_header(p, host_inlet::proxy_class());
    p->owner = owner;
    p->id = id;
    std::lock_guard<std::mutex> lock(e->mutex);
    e->proxies[id] = p;
    // One slot serves the whole object: a null stuffloc keeps the earlier one, a later address
    // replaces it. The address is borrowed, so the long must stay valid while send can write to
    // it.
    if (stuffloc) e->inlet_slot = stuffloc;
    return p;
}

long proxy_getinlet(t_object* x) {
    for (auto it = host_inlet::deliveries.rbegin(); it != host_inlet::deliveries.rend(); ++it)
        if (it->first == x) return it->second;
    auto e = host_object::extra_of(x);
    if (!e) return 0;
    std::lock_guard<std::mutex> lock(e->mutex);
    long* slot = e->inlet_slot;
    return slot ? std::atomic_ref<long>(*slot).load() : 0;
}
