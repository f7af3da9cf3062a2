/*
 * Frees and searches nested tabs and maps with heap-held work lists, so that the depth of a value
 * does not become depth of the stack. Both `release_nested` overloads hand their payload to
 * `bury`, which queues it in the thread's `graveyard` and, in the outermost call, empties both
 * queues. `value_holds` keeps its own list of values to visit, and `nesting_too_deep` serves walks
 * that do recurse.
 */
#include "Exp/Values/ValueNesting.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"

#include <vector>

namespace {

// Payloads whose last owner is gone, waiting to be freed by the outermost release of
// the thread: freeing one only queues what it held.
struct Graveyard {
    bool draining = false;
    std::vector<tab_t> tabs;
    std::vector<map_ptr_t> maps;
};

thread_local Graveyard graveyard;

template <class Payload>
void bury(Payload& payload, std::vector<Payload>& pit) noexcept {
    if (!payload) return;
    Graveyard& g = graveyard;
    // Shared elsewhere: dropping one count frees nothing here.
    if (payload.use_count() != 1) {
        payload.reset();
        return;
    }
    try {
        pit.push_back(std::move(payload));
    } catch (...) {
        payload.reset(); // no memory to defer: free in place
        return;
    }
    // A call made while `t` or `m` is being destroyed below stops here, its payload queued for the
    // loop already running.
    if (g.draining) return;
    g.draining = true;
    while (!g.tabs.empty() || !g.maps.empty()) {
        if (!g.tabs.empty()) {
            // Taken out and popped before the reset, since the reset may push into this same
            // vector and move its elements.
            tab_t t = std::move(g.tabs.back());
            g.tabs.pop_back();
            t.reset();
        } else {
            map_ptr_t m = std::move(g.maps.back());
            g.maps.pop_back();
            m.reset();
        }
    }
    g.draining = false;
}

} // namespace

namespace corvala_detail {

void release_nested(std::shared_ptr<std::vector<Value>>& payload) noexcept {
    bury(payload, graveyard.tabs);
}

void release_nested(std::shared_ptr<map_t>& payload) noexcept {
    bury(payload, graveyard.maps);
}

} // namespace corvala_detail

bool value_holds(const Value& v, const data_tab_t* tab) {
    std::vector<const TaggedValue*> todo{&v.forget()};
    while (!todo.empty()) {
        const TaggedValue* e = todo.back();
        todo.pop_back();
        if (const TabValue* t = e->as<TabValue>()) {
            if (!t->val) continue;
            // Compares addresses: an equal tab with another payload does not count. Null payloads
            // were skipped, so a null `tab` answers false.
            if (t->val.get() == tab) return true;
            for (const Value& x : *t->val)
                todo.push_back(&x.forget());
        } else if (const MapValue* m = e->as<MapValue>()) {
            if (!m->val) continue;
            for (const auto& [k, x] : *m->val) {
                todo.push_back(&k.forget());
                todo.push_back(&x.forget());
            }
        }
    }
    return false;
}

bool nesting_too_deep(const char* what) {
    if (!stack_exhausted()) return false;
    CORVALA_ERROR("Value nested too deeply to %s: stack overflow", what);
    return true;
}
