// What the score's OSC actions ask of the OSC subsystem: senders gaining destinations,
// receivers listening on a port, receivers switched off, a receiver action going away,
// and the notation-tool trace link. The actions check and convert their arguments; the
// road does the networking.
//
// STAND-IN: the OSC subsystem completes it. Until it installs its road, every request
// is refused with a report that OSC is not available, so a score never believes that a
// sender or a receiver exists.
#pragma once

#include <string>

class CorvTimer;
class OscRecv;
class OscSend;
class corvala_core;

class OscRoad {
public:
    virtual ~OscRoad() = default;
    // A destination of the sender `name` (a client when `client`), owned by `owner` (null:
    // the object itself). Throws std::exception when its socket cannot be made.
    virtual void add_destination(corvala_core& core, const std::string& name, bool client,
                                 const std::string& host, long port, const std::string& prefix,
                                 const OscSend& action, CorvTimer* owner, bool global) = 0;
    // Listens on `port` (on `host` when given) for addresses under `prefix`, delivered to
    // `action`.
    virtual void add_receiver(corvala_core& core, const std::string& name, const std::string* host,
                              long port, const std::string& prefix, OscRecv& action,
                              bool persistent) = 0;
    virtual void stop_receiver(corvala_core& core, const std::string& name) = 0;
    // The receiver action is being destroyed: nothing may reach it any more.
    virtual void forget(const OscRecv& action) = 0;
    // The object's notation-tool trace link to `host`:`port`, replacing the one it had.
    // Throws std::exception when its socket cannot be made.
    virtual void open_trace_link(corvala_core& core, const std::string& host, long port) = 0;
};

// The road installed by the OSC subsystem (one per process; it serves every object through
// the core each call names), else the one that refuses. Installing null restores it.
OscRoad& osc_road();
void set_osc_road(OscRoad* road);
