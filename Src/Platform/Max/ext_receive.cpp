#include "Platform/Max/ext_receive.h"

#include "Platform/Max/ext_atom.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_symbol.h"
#include "Platform/Max/ext_time.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace host_receive {
namespace {

struct Receive : t_object {
    t_symbol* name = nullptr;
    std::atomic<t_max_err> answer{MAX_ERR_NONE};
};

// One hub per name, kept for the life of the process: a sender that read the symbol's
// bound object just before the last receiver went away still reaches a live object.
struct Hub : t_object {
    t_symbol* name = nullptr;
    std::mutex mutex;
    std::vector<Receive*> receivers;
    // Moves on at every change of the receivers, under the lock.
    std::atomic<std::uint64_t> changes{0};
};

// The hub whose receivers the thread's kept list copies, and the changes counted then: a
// sender delivers to the same receivers message after message, and copies them again only
// once they changed.
struct CopiedHub {
    const Hub* hub = nullptr;
    std::uint64_t changes = 0;
};
thread_local CopiedHub copied_hub;

struct Hubs {
    std::mutex mutex;
    std::map<t_symbol*, Hub*> by_name;
};

Hubs& hubs() {
    static Hubs* h = new Hubs;
    return *h;
}

t_class* receive_class();

// What a delivery fills on its thread: the hub's receivers as last copied, and the record.
struct Scratch {
    std::vector<Receive*> receivers;
    Delivery delivery;
};

// "anything" of the hub: delivers to each receiver; answers the first refusal.
t_max_err hub_anything(t_object* self, t_symbol* s, long ac, t_atom* av) {
    auto* hub = static_cast<Hub*>(self);
    host_runtime::ReusedOnThread<Scratch> kept_scratch;
    Scratch& scratch = kept_scratch.get();
    std::vector<Receive*>& receivers = scratch.receivers;
    // A nested delivery fills a list of its own, which keeps nothing.
    const bool kept = kept_scratch.is_kept();
    const std::uint64_t seen = hub->changes.load(std::memory_order_acquire);
    if (!kept || copied_hub.hub != hub || copied_hub.changes != seen) {
        std::lock_guard<std::mutex> lock(hub->mutex);
        receivers.assign(hub->receivers.begin(), hub->receivers.end());
        if (kept) copied_hub = {hub, hub->changes.load(std::memory_order_relaxed)};
    }
    if (receivers.empty()) return MAX_ERR_GENERIC;
    host_runtime::ListenerSet<Delivery>& set = listeners();
    Delivery& d = scratch.delivery;
    t_max_err answer = MAX_ERR_NONE;
    // The record's atoms keep their number from one message to the next: each is copied
    // over its place, not through the vector's general copy and its call.
    const std::size_t count = ac > 0 && av ? static_cast<std::size_t>(ac) : 0;
    for (Receive* r : receivers) {
        d.date = host_time::now_ms();
        d.name = hub->name;
        d.receiver = r;
        d.selector = s;
        if (d.atoms.size() != count) d.atoms.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            d.atoms[i] = av[i];
        set.notify(d);
        t_max_err a = r->answer.load();
        if (answer == MAX_ERR_NONE) answer = a;
    }
    return answer;
}

void destroy_hub(t_object*) {
    error("object_free: a receiver hub cannot be freed");
}

t_class* hub_class() {
    static t_class* c = [] {
        t_class* k = host_class::internal_class("through", destroy_hub);
        host_class::add_method(k, host_call::make_callable(&hub_anything), "anything", {A_GIMME},
                               true, host_class::direct_gimme<decltype(&hub_anything)>);
        return k;
    }();
    return c;
}

Hub* hub_of(t_symbol* name) {
    Hubs& h = hubs();
    std::lock_guard<std::mutex> lock(h.mutex);
    Hub*& hub = h.by_name[name];
    if (!hub) {
        hub = new Hub;
        host_object::init_header(hub, hub_class());
        hub->name = name;
    }
    return hub;
}

void destroy_receive(t_object* x) {
    auto* r = static_cast<Receive*>(x);
    Hub* hub = hub_of(r->name);
    {
        std::lock_guard<std::mutex> lock(hub->mutex);
        auto& v = hub->receivers;
        v.erase(std::remove(v.begin(), v.end(), r), v.end());
        hub->changes.fetch_add(1, std::memory_order_acq_rel);
        if (v.empty()) r->name->s_thing.store(nullptr);
    }
    host_object::retire(x);
    delete r;
}

t_class* receive_class() {
    static t_class* c = host_class::internal_class("receive", destroy_receive);
    return c;
}

} // namespace

std::string Delivery::text() const {
    std::string t = "receive ";
    t += name ? name->s_name : "";
    t += ' ';
    t += selector ? selector->s_name : "";
    if (!atoms.empty()) {
        t += ' ';
        t += host_atom::to_text(atoms);
    }
    return t;
}

host_runtime::ListenerSet<Delivery>& listeners() {
    static auto* set = new host_runtime::ListenerSet<Delivery>;
    return *set;
}

t_object* make(t_symbol* name) {
    if (!name || !*name->s_name) {
        error("receive: a receiver needs a name");
        return nullptr;
    }
    auto* r = new Receive;
    host_object::init_header(r, receive_class());
    r->name = name;
    Hub* hub = hub_of(name);
    std::lock_guard<std::mutex> lock(hub->mutex);
    hub->receivers.push_back(r);
    hub->changes.fetch_add(1, std::memory_order_acq_rel);
    name->s_thing.store(hub);
    return r;
}

void set_answer(t_object* receive, t_max_err answer) {
    if (is_receive(receive)) static_cast<Receive*>(receive)->answer.store(answer);
}

std::size_t count(t_symbol* name) {
    Hub* hub = hub_of(name);
    std::lock_guard<std::mutex> lock(hub->mutex);
    return hub->receivers.size();
}

bool is_receive(t_object* x) {
    return host_object::is_live(x) && x->o_class == receive_class();
}

} // namespace host_receive
