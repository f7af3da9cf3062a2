/*
 * Keeps one process-wide, mutex-guarded table from function pointer types to invokers, so that a
 * routine which travelled as an Arg can be called again with its own prototype.
 */
#include "Platform/Max/ext_callable.h"

#include "Platform/Max/ext_console.h"

#include <map>
#include <mutex>
#include <typeindex>

namespace host_call {
namespace {

struct InvokerTable {
    std::mutex mutex;
    std::map<std::type_index, Callable> invokers;
};

InvokerTable& table() {
    static InvokerTable* t = new InvokerTable; // used until the very end of the process
    return *t;
}

} // namespace

void refuse_untyped_routine() {
    error("host layer: a routine was cast to method; pass the routine itself, whose prototype "
          "the layer calls it with");
}

const char* status_text(CallStatus s) {
    switch (s) {
    case CallStatus::ok:
        return "ok";
    case CallStatus::arity:
        return "wrong number of arguments";
    case CallStatus::kinds:
        return "argument of the wrong kind";
    }
    return "unknown";
}

// The first routine of a type stays in the table, as emplace leaves an existing entry alone;
// callable_of replaces its address anyway.
void remember_invoker(const std::type_info& type, const Callable& routine) {
    InvokerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.invokers.emplace(std::type_index(type), routine);
}

// Gives an empty Callable, which tests false, when the type was never remembered or the argument
// is no function; make_arg marks a null routine as a pointer, so it ends here too.
Callable callable_of(const Arg& a) {
    Callable c;
    if (a.kind != Arg::Kind::function || !a.fn_type) return c;
    InvokerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.invokers.find(std::type_index(*a.fn_type));
    if (it == t.invokers.end()) return c;
    c = it->second;
    c.raw = a.fn; // the same type, so the same invoker; the address is this argument's
    return c;
}

} // namespace host_call
