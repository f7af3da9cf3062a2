// One link to the companion score editor or to a tablet client: it sends the object's
// state and traces to one host and port, and takes commands for the object's command table
// on one local port.
//
// Safe on a network by default: the link listens on the loopback only, takes datagrams
// only from the address of the host it was configured for, and lets a tablet, or an editor
// on another machine without the object's explicit opt-in, run only the commands a remote
// sender may run (no code, no files, no variables).
#pragma once

#include "RunTime/Osc/OscNet.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class corvala_core;

class OscVistCom {
public:
    OscVistCom(corvala_core* core, const std::string& host, int out_port, int in_port);
    OscVistCom(const OscVistCom&) = delete;
    OscVistCom& operator=(const OscVistCom&) = delete;
    ~OscVistCom();

    // Opens the sockets and starts the receive thread; false, with a report, when it cannot.
    bool enable();
    // Closes the sending side at once and wakes the receive thread, which then ends.
    void disable();
    bool enabled() const { return enabled_; }
    // The port commands are received on (the one the system chose for an input port of 0).
    int local_port() const;
    // Moves the command port: the registry replaces this link by one to the same host and
    // output port that listens on `port`, switched off. Answers the link that now stands
    // for this one (this link itself when the port is unchanged); this one is then gone.
    OscVistCom* inputport_set(int port);

    void send_vist_mess(const std::string& name, const std::vector<double>& numbers) const;
    void send_vist_mess(const std::string& name, const std::string& text) const;
    void send_vist_mess(const std::string& name, const std::vector<std::string>& texts) const;
    void send_vist_trace_mess(const std::string& name, const std::string& type,
                              const std::string& parent, double seconds, double beats,
                              const std::string& text) const;

    corvala_core* core;
    std::atomic<bool> send_enabled{true};
    std::string remote_host;
    int remote_port;
    int input_port;
    // Empty for the editor; "Vistrel / iPad" for a tablet.
    std::string client_name;
    const std::string command_address = "/corvala/cmd";

    // What the receive thread shares with the link, which may go first.
    struct Receiver;

private:
    void send_datagram(const char* data, std::size_t size) const;

    bool enabled_ = false;
    std::atomic<int> transmitter_{-1};
    std::shared_ptr<Receiver> receiver_;
};
