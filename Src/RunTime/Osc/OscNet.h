// UDP under the OSC traffic of an object: host lookup bounded in time, the sending socket
// that every target of one endpoint shares, and the listening socket of a receive thread.
// The sockets are a thin layer of our own over POSIX rather than the OSC library's: its
// send swallows every failure, and a receive blocked in its loop cannot be woken by another
// thread without a wake descriptor, which teardown needs.
#pragma once

#include "Base/SharedPtr.h"

#include <oscpack/ip/IpEndpointName.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

class OscManager;

// A failure that deserves a warning, not an error: the peer's port is closed.
class CorvalaWarning : public std::exception {
public:
    explicit CorvalaWarning(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

// The IPv4 address of `name` in host order, 0 when it does not resolve or the resolver
// does not answer within 3 s (the lookup then goes on in the background, abandoned).
unsigned long GetHostByName(const char* name);
unsigned long gethostbyname_future(const char* name);

// The blocking resolver the lookups run: the address in host order, or 0 and the
// resolver's error text. Replaceable so that tests can stand for a name server that never
// answers without sending anything off the machine; null puts the system's back. Answers
// the one it replaces.
using HostResolver = std::pair<unsigned long, std::string> (*)(const std::string& name);
HostResolver set_host_resolver(HostResolver resolver);

// "a.b.c.d:port", as every report of this subsystem prints an endpoint.
std::string endpoint_text(const IpEndpointName& endpoint);

// Shared by every sender target of one endpoint; a plain target's socket is connected to
// the endpoint, an `osc_client` target's is not, so that it can also receive the replies.
class udp_socket_t : public SharedObject<udp_socket_t> {
public:
    // Enters itself in the manager's socket table under the endpoint. Throws
    // std::runtime_error when the socket cannot be made.
    udp_socket_t(OscManager& manager, const IpEndpointName& endpoint, bool unconnected);
    udp_socket_t(const udp_socket_t&) = delete;
    udp_socket_t& operator=(const udp_socket_t&) = delete;
    ~udp_socket_t();

    bool unconnected() const { return unconnected_; }
    bool is_open() const { return fd_.load(std::memory_order_acquire) >= 0; }
    const IpEndpointName& endpoint() const { return endpoint_; }

    // On the connection: throws CorvalaWarning for the first refusals of the peer, and
    // std::runtime_error for a truncated send or any other failure.
    void Send(const char* data, std::size_t size);
    // Unconnected: failures are not reported.
    void SendTo(const IpEndpointName& to, const char* data, std::size_t size);
    // Blocks for one datagram; the sender's endpoint in `from`. Returns the size, -2 once
    // `wake_fd` (an eventfd, may be -1) is signalled, or -1 with errno set (EBADF once the
    // socket was closed).
    long ReceiveFrom(IpEndpointName& from, char* buffer, std::size_t capacity, int wake_fd);
    // Wakes a receive blocked on it, then closes the descriptor.
    void close();

private:
    OscManager& manager_;
    IpEndpointName endpoint_;
    bool unconnected_;
    std::atomic<int> fd_{-1};
    // Refusals seen on this socket; after the fourth, later ones are silent. Kept with the
    // socket rather than by descriptor, so that it goes with it.
    int refusals_ = 0;
};

// A socket bound to a local endpoint and a wake descriptor, for one receive thread.
class UdpListeningSocket {
public:
    // Throws std::runtime_error (errno kept) when the bind fails.
    explicit UdpListeningSocket(const IpEndpointName& local);
    UdpListeningSocket(const UdpListeningSocket&) = delete;
    UdpListeningSocket& operator=(const UdpListeningSocket&) = delete;
    ~UdpListeningSocket();
    // The port the system chose for an any-port bind.
    int local_port() const;
    // Waits for a datagram or a wake: the size, 0 after `wake`, -1 on failure (errno set).
    long receive(IpEndpointName& from, char* buffer, std::size_t capacity);
    // From any thread: makes the pending and every later `receive` answer 0.
    void wake();
    // Wakes the receive and gives the port back at once, though the receive thread may
    // hold the socket a while longer (waiting for the object's lock), so that a link can
    // listen on the same port again straight away.
    void release();

private:
    int fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> woken_{false};
};
