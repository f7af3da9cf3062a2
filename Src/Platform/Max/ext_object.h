// Objects: allocation of a zeroed record of the class's size, freeing, the object
// registry ("#P" names the patcher that holds an object, "#B" its box), and the set of
// live objects that lets every entry point refuse a stale pointer instead of using it.
#pragma once

#include "Platform/Max/ext_types.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

void* object_alloc(t_class* c);
t_max_err object_free(void* x);
t_max_err freeobject(void* x);

t_symbol* object_classname(void* x);
t_class* object_class(void* x);

t_max_err object_obex_lookup(void* x, t_symbol* key, t_object** val);
t_max_err object_obex_store(void* x, t_symbol* key, t_object* val);

namespace host_object {

// What the layer keeps beside each object's record.
struct Extra {
    std::mutex mutex;               // guards the members below against writers on other threads
    std::vector<t_object*> outlets; // left to right
    std::map<long, t_object*> proxies;
    long* inlet_slot = nullptr;
    std::map<t_symbol*, t_object*> registry;
};

// Read inline: every message sent asks again about the object it asked about last.
namespace live_state {
// Moves on at every retirement, under the live set's lock: an object found live while it
// read a number is live still while the number has not moved, whatever the address.
inline std::atomic<std::uint64_t> retirements{0};
// The object this thread last found live, and the retirements counted before that finding.
struct LastLive {
    const void* object = nullptr;
    std::uint64_t retirements = 0;
};
inline thread_local LastLive last_live;
} // namespace live_state

bool is_live_in_set(const void* x);

inline bool is_live(const void* x) {
    if (x && x == live_state::last_live.object &&
        live_state::retirements.load(std::memory_order_acquire) ==
            live_state::last_live.retirements)
        return true;
    return is_live_in_set(x);
}

// The host's record of a live object, held for as long as the caller keeps it: an object
// freed meanwhile on another thread cannot take it away mid-use. Null when not live.
std::shared_ptr<Extra> extra_of(const void* x);

// Gives one of the layer's own objects its header and makes it live.
void init_header(t_object* x, t_class* c);

// Removes an object from the live set; its memory is left to the caller.
void retire(t_object* x);

// How many objects are live (objects of the binding and of the layer alike).
std::size_t live_count();

} // namespace host_object

// ---- creating an object of a registered class by name ----

// An object of the class registered under `classname` in `name_space` ("box"), made by
// its creation routine with the atoms as its creation arguments. Null, with a console
// error, when the class is unknown, takes typed arguments, or refuses.
void* object_new_typed(t_symbol* name_space, t_symbol* classname, long ac, t_atom* av);
inline void* object_new(t_symbol* name_space, t_symbol* classname, long ac = 0,
                        t_atom* av = nullptr) {
    return object_new_typed(name_space, classname, ac, av);
}
