/*
 * Links the object to an external editor over UDP in both directions. enable() opens a connected
 * socket for sending and a bound one for receiving, then starts a thread that reads datagrams,
 * checks their sender, and turns each matching message into a command run under the environment
 * lock. In the other direction, the send methods build a bundle in a local buffer and pass it to
 * send_datagram(), which drops it while the link is off. The receiving state is shared between
 * link and thread, so disable() need not wait for the thread to end.
 */
#include "RunTime/Osc/OscEditorLink.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CommandTable.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscManager.h"

#include <oscpack/osc/OscException.h>
#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// What the receive thread works from, filled by enable() before the thread starts. The values are
// copies: a change to the link's command address or input port has no effect on a running thread
// until the link is enabled again.
struct OscVistCom::Receiver {
    corvala_core* core = nullptr;
    std::unique_ptr<UdpListeningSocket> socket;
    // Datagrams from any other address are dropped unread.
    unsigned long peer = 0;
    // Whether this peer may run the commands that run code or touch files.
    bool trusted = false;
    int input_port = 0;
    std::string command_address;
};

namespace {

// Bounds both a received datagram and an outgoing bundle.
constexpr std::size_t editor_buffer_size = 8192;

bool is_loopback(unsigned long address) {
    // The address is in host byte order: 0x7f000001 shifted right by 24 gives 127, and the whole
    // 127 block counts as loopback.
    return (address >> 24) == 127;
}

bool is_integer_tag(char t) {
    return t == osc::INT32_TYPE_TAG || t == osc::INT64_TYPE_TAG;
}

long long integer_of(const osc::ReceivedMessageArgument& a) {
    // The reads are unchecked, so callers must have tested the tag with is_integer_tag(): whatever
    // is not a 32-bit integer is read as a 64-bit one.
    return a.TypeTag() == osc::INT32_TYPE_TAG ? a.AsInt32Unchecked() : a.AsInt64Unchecked();
}

// The first argument names the command and the rest are its arguments. The command's kind in the
// table decides which types are accepted; a mismatch is reported and nothing runs.
void editor_command(OscVistCom::Receiver& r, const OscIncomingMessage& m) {
    // A message to another address is ignored without a report.
    if (r.command_address != m.AddressPattern()) return;
    std::vector<osc::ReceivedMessageArgument> args;
    for (auto it = m.ArgumentsBegin(); it != m.ArgumentsEnd(); ++it)
        args.push_back(*it);
    if (args.empty() || args[0].TypeTag() != osc::STRING_TYPE_TAG) {
        CORVALA_ERROR("Osc command message from Vistrel is not a string");
        return;
    }
    const std::string name = args[0].AsStringUnchecked();
    const internal_function* f = r.core->command_table().find_function(name);
    if (!f) {
        CORVALA_ERROR("Invalid osc command message from Vistrel : %s", name.c_str());
        return;
    }
    const command_origin origin = r.trusted ? command_origin::local : command_origin::remote;
    auto call = [&](const std::vector<Value>& values) {
        r.core->run_command(name, values, origin);
    };
    // A command without parameters runs even if the message carries extra arguments, which are
    // ignored.
    if (f->kind == cmd_void) {
        call({});
        return;
    }
    const std::size_t more = args.size() - 1;
    // "start" may come alone and then gets an empty text. Other commands that take arguments are
    // dropped silently when none is given.
    if (name == "start" && more == 0) {
        call({string_value(std::string())});
        return;
    }
    if (more == 0) return;
    const char t1 = args[1].TypeTag();
    // Types must match exactly, with no conversion: an integer sent to a cmd_float command is an
    // error.
    if (more == 1) {
        if (t1 == osc::FLOAT_TYPE_TAG && f->kind == cmd_float)
            call({FloatValue(static_cast<double>(args[1].AsFloatUnchecked()))});
        else if (is_integer_tag(t1) && f->kind == cmd_int)
            call({IntValue(static_cast<long>(integer_of(args[1])))});
        else if (t1 == osc::STRING_TYPE_TAG && f->kind == cmd_string)
            call({string_value(std::string(args[1].AsStringUnchecked()))});
        else
            CORVALA_ERROR("Problem in arguments of osc command %s from Vistrel", name.c_str());
        return;
    }
    // At least two arguments follow the name here, so args[1] and args[2] exist. Only cases that
    // go further need a bounds check.
    switch (f->kind) {
    case cmd_string_string:
        if (t1 != osc::STRING_TYPE_TAG || args[2].TypeTag() != osc::STRING_TYPE_TAG) {
            CORVALA_ERROR("Osc command %s from Vistrel expects strings", name.c_str());
            return;
        }
        call({string_value(std::string(args[1].AsStringUnchecked())),
              string_value(std::string(args[2].AsStringUnchecked()))});
        return;
    case cmd_float_int:
        if (t1 != osc::FLOAT_TYPE_TAG) {
            CORVALA_ERROR("Osc command %s from Vistrel expects a float as first argument",
                          name.c_str());
            return;
        }
        if (!is_integer_tag(args[2].TypeTag())) {
            CORVALA_ERROR("Osc command %s from Vistrel expects int as second argument",
                          name.c_str());
            return;
        }
        call({FloatValue(static_cast<double>(args[1].AsFloatUnchecked())),
              IntValue(static_cast<long>(integer_of(args[2])))});
        return;
    case cmd_int_int_int:
    case cmd_int_int: {
        // For two ints, args holds three entries and i runs over 1 and 2. With the same message, a
        // three-int command reaches i = 3, finds no entry and is refused.
        const std::size_t n = f->kind == cmd_int_int ? 2 : 3;
        std::vector<Value> values;
        for (std::size_t i = 1; i <= n; ++i) {
            if (i >= args.size() || !is_integer_tag(args[i].TypeTag())) {
                CORVALA_ERROR("Osc command %s from Vistrel expects ints as arguments",
                              name.c_str());
                return;
            }
            values.push_back(IntValue(static_cast<long>(integer_of(args[i]))));
        }
        call(values);
        return;
    }
    case cmd_float_list: {
        std::vector<Value> values;
        // One argument that is not a float refuses the whole list, so the command never runs with
        // part of it.
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].TypeTag() != osc::FLOAT_TYPE_TAG) {
                CORVALA_ERROR("Osc command %s from Vistrel expects floats", name.c_str());
                return;
            }
            values.push_back(FloatValue(static_cast<double>(args[i].AsFloatUnchecked())));
        }
        call(values);
        return;
    }
    default:
        CORVALA_ERROR("Problem in arguments of osc command %s from Vistrel", name.c_str());
        return;
    }
}

// A link switched off gives its port back at once, but a receive thread that was waiting
// on it lets go of the socket only once it runs again: a new link on the same port (the
// editor moved to another host, a double-click) waits a little for it.
std::unique_ptr<UdpListeningSocket> listen_on(const IpEndpointName& local) {
    // Attempts 0 to 49 are each followed by a 10 ms pause and attempt 50 throws, so a busy port is
    // given about half a second. Failures of another kind are thrown at once.
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_unique<UdpListeningSocket>(local);
        } catch (const std::runtime_error& e) {
            // The text names the failure whatever the unwinding did to errno.
            if (std::strstr(e.what(), std::strerror(EADDRINUSE)) == nullptr || attempt == 50) throw;
            errno = EADDRINUSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void editor_receive(const std::shared_ptr<OscVistCom::Receiver>& r) {
    ExecutionScope scope(r->core);
    // One buffer for each receive thread, so two links never share it, and it takes no room on the
    // stack.
    static thread_local char buffer[editor_buffer_size];
    for (;;) {
        IpEndpointName from;
        const long n = r->socket->receive(from, buffer, sizeof buffer);
        // Zero ends the thread quietly; a negative result ends it with a report.
        if (n == 0) return;
        if (n < 0) {
            CORVALA_ERROR("OscVistCom select port %d : %s", r->input_port, std::strerror(errno));
            return;
        }
        // Only the editor this link was configured for may drive the object.
        if (from.address != r->peer) continue;
        // Commands are serialised with the object's logical instants.
        ProtectEnv env(r->core->global_environment());
        // Tested once the lock is held, since destruction may have begun while this thread was
        // waiting for it.
        if (r->core->being_destroyed()) return;
        // A malformed packet is reported and its remaining messages are lost, but the thread goes
        // on to the next datagram.
        try {
            for_each_osc_message(buffer, static_cast<std::size_t>(n),
                                 [&](const OscIncomingMessage& m) { editor_command(*r, m); });
        } catch (const osc::Exception& e) {
            CORVALA_ERROR("OscVistCom select port %d : %s", r->input_port, e.what());
        }
    }
}

} // namespace

OscVistCom::OscVistCom(corvala_core* c, const std::string& host, int out_port, int in_port)
    : core(c), remote_host(host), remote_port(out_port), input_port(in_port) {}

OscVistCom::~OscVistCom() {
    disable();
}

int OscVistCom::local_port() const {
    // While a socket is open, this is the port it is really bound to, which matters when
    // input_port is 0 and the system chose one.
    return receiver_ && receiver_->socket ? receiver_->socket->local_port() : input_port;
}

// The caller must go on with the returned link, which is this one when the port is unchanged or
// there is no manager, and otherwise whatever the manager answers.
OscVistCom* OscVistCom::inputport_set(int port) {
    OscManager* manager = core ? core->osc_manager() : nullptr;
    if (port == input_port || !manager) return this;
    return manager->change_port(this, remote_host, port, remote_port);
}

// Calling it on an enabled link changes nothing and answers true. The link's own members are set
// only after every step has succeeded, so a failure leaves it disabled.
bool OscVistCom::enable() {
    if (enabled_ || !core) return enabled_;
    OscManager* manager = core->osc_manager();
    // Declared outside the try so that the handler can close the socket after a failure at any
    // step.
    int fd = -1;
    try {
        const unsigned long address = GetHostByName(remote_host.c_str());
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
        to.sin_port = htons(static_cast<uint16_t>(remote_port));
        // Connecting a UDP socket sends nothing; it fixes the destination, so that send() needs no
        // address.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("connect failed");
        auto r = std::make_shared<Receiver>();
        r->core = core;
        r->peer = address;
        const bool remote_ok = core->editor_remote_allowed();
        // A link with a client name never gets local origin for its commands, even when the editor
        // is on this machine.
        r->trusted = client_name.empty() && (is_loopback(address) || remote_ok);
        r->input_port = input_port;
        r->command_address = command_address;
        // Unless remote editors are allowed, the socket listens on the loopback address only, so
        // other machines cannot reach it.
        const unsigned long bind_address =
            remote_ok ? static_cast<unsigned long>(IpEndpointName::ANY_ADDRESS) : 0x7f000001UL;
        r->socket = listen_on(
            IpEndpointName(bind_address, input_port > 0 ? input_port : IpEndpointName::ANY_PORT));
        // The thread's function captures the shared pointer by value, which keeps the receiver
        // alive for as long as the thread needs it.
        if (!manager || !manager->start_thread("editor link", [r] { editor_receive(r); }))
            throw std::runtime_error("no receive thread");
        receiver_ = r;
        transmitter_.store(fd);
        enabled_ = true;
        return true;
    } catch (const std::exception& e) {
        // Read before close(), which may change errno.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        CORVALA_ERROR("OSC error on Vistrel communication (remote_host: %s, remote_port: %d, "
                      "port_input %d): %s (%s)",
                      remote_host.c_str(), remote_port, input_port, e.what(), std::strerror(err));
        return false;
    }
}

// Does nothing on a link that is not enabled, so the destructor can call it after an explicit
// disable().
void OscVistCom::disable() {
    if (!core || !enabled_) return;
    enabled_ = false;
    // The exchange takes the descriptor out in one step, so it is closed once and later sends find
    // -1.
    const int fd = transmitter_.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (receiver_ && receiver_->socket) receiver_->socket->release();
    // Drops only the link's share: the receiver itself lives until the thread has let go of its
    // own.
    receiver_.reset();
}

void OscVistCom::send_datagram(const char* data, std::size_t size) const {
    const int fd = transmitter_.load();
    if (fd < 0 || !enabled_ || !send_enabled.load()) return;
    // A failed send is not reported: the editor may simply not be running.
    (void)!::send(fd, data, size, 0);
}

namespace {

// Builds one "/corvala/<name>" bundle; false when it does not fit the buffer (a very long
// receiver list), which is then not sent.
template <typename Fill>
bool editor_bundle(osc::OutboundPacketStream& s, const std::string& name, Fill fill) {
    // The stream throws when the buffer is full; the caller then skips the send, so a truncated
    // bundle never leaves.
    try {
        s << osc::BeginBundleImmediate << osc::BeginMessage(("/corvala/" + name).c_str());
        fill(s);
        s << osc::EndMessage << osc::EndBundle;
        return true;
    } catch (const osc::Exception&) {
        return false;
    }
}

} // namespace

// Sends the numbers as arguments of one message, each narrowed to a 32-bit float.
void OscVistCom::send_vist_mess(const std::string& name, const std::vector<double>& numbers) const {
    char buffer[editor_buffer_size];
    osc::OutboundPacketStream s(buffer, sizeof buffer);
    if (editor_bundle(s, name, [&](osc::OutboundPacketStream& o) {
            for (double x : numbers)
                o << static_cast<float>(x);
        }))
        send_datagram(s.Data(), s.Size());
}

void OscVistCom::send_vist_mess(const std::string& name, const std::string& text) const {
    char buffer[editor_buffer_size];
    osc::OutboundPacketStream s(buffer, sizeof buffer);
    if (editor_bundle(s, name, [&](osc::OutboundPacketStream& o) { o << text.c_str(); }))
        send_datagram(s.Data(), s.Size());
}

void OscVistCom::send_vist_mess(const std::string& name,
                                const std::vector<std::string>& texts) const {
    char buffer[editor_buffer_size];
    osc::OutboundPacketStream s(buffer, sizeof buffer);
    if (editor_bundle(s, name, [&](osc::OutboundPacketStream& o) {
            // Each text is an argument of its own, and an empty list gives a message without
            // arguments.
            for (const std::string& t : texts)
                o << t.c_str();
        }))
        send_datagram(s.Data(), s.Size());
}

// The address is always "/corvala/action_trace"; `name` travels as the first argument, followed by
// type, parent, seconds, beats and text in that order.
void OscVistCom::send_vist_trace_mess(const std::string& name, const std::string& type,
                                      const std::string& parent, double seconds, double beats,
                                      const std::string& text) const {
    char buffer[editor_buffer_size];
    osc::OutboundPacketStream s(buffer, sizeof buffer);
    if (editor_bundle(s, "action_trace", [&](osc::OutboundPacketStream& o) {
            o << name.c_str() << type.c_str() << parent.c_str() << static_cast<float>(seconds)
              << static_cast<float>(beats) << text.c_str();
        }))
        send_datagram(s.Data(), s.Size());
}
