// Named receivers. A receive object bound to a name makes the name's symbol point (its
// `s_thing`) to a hub for that name; a message sent to the hub with the typed dispatch
// reaches every receiver bound to the name, each delivery recorded with its date. The
// symbol's `s_thing` is null while no receiver is bound.
#pragma once

#include "Platform/Max/ext_types.h"
#include "Platform/Max/host_listeners.h"

#include <string>
#include <vector>

namespace host_receive {

struct Delivery {
    double date = 0;
    t_symbol* name = nullptr;     // the receiver's name
    t_object* receiver = nullptr; // the receive object
    t_symbol* selector = nullptr;
    std::vector<t_atom> atoms;

    // "receive foo int 3"
    std::string text() const;
};

host_runtime::ListenerSet<Delivery>& listeners();
using Recorder = host_runtime::Recorder<Delivery>;

// A receive object bound to `name`; freed with object_free, which unbinds it.
t_object* make(t_symbol* name);

// What a receive object answers to the messages it gets (MAX_ERR_NONE by default), to
// drive the failure paths of a sender.
void set_answer(t_object* receive, t_max_err answer);

std::size_t count(t_symbol* name);

bool is_receive(t_object* x);

} // namespace host_receive
