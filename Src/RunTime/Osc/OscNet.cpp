#include "RunTime/Osc/OscNet.h"

#include "Base/Error.h"
#include "RunTime/Osc/OscManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <utility>

namespace {

using Lookup = std::future<std::pair<unsigned long, std::string>>;

// Lookups that outlived their 3 s: kept so that abandoning one never blocks the caller (a
// future's destructor would wait for it); trimmed of those that have finished. The list is
// never destroyed: at exit its destructor would wait for every lookup still pending, as
// long as a name server that never answers makes the resolver try.
struct AbandonedLookups {
    std::mutex mutex;
    std::list<Lookup> lookups;
};

AbandonedLookups& abandoned() {
    static AbandonedLookups* const list = new AbandonedLookups;
    return *list;
}

void abandon(Lookup lookup) {
    AbandonedLookups& a = abandoned();
    std::lock_guard<std::mutex> hold(a.mutex);
    a.lookups.remove_if([](const Lookup& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    a.lookups.push_back(std::move(lookup));
}

sockaddr_in socket_address(const IpEndpointName& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(
        e.address == IpEndpointName::ANY_ADDRESS ? INADDR_ANY : static_cast<uint32_t>(e.address));
    a.sin_port = htons(e.port == IpEndpointName::ANY_PORT ? 0 : static_cast<uint16_t>(e.port));
    return a;
}

IpEndpointName endpoint_of(const sockaddr_in& a) {
    return IpEndpointName(static_cast<unsigned long>(ntohl(a.sin_addr.s_addr)),
                          static_cast<int>(ntohs(a.sin_port)));
}

const char* errno_name(int e) {
    switch (e) {
    case EHOSTUNREACH:
        return "EHOSTUNREACH: ";
    case ENETUNREACH:
        return "ENETUNREACH: ";
    case EMSGSIZE:
        return "EMSGSIZE: ";
    case ENOBUFS:
        return "ENOBUFS: ";
    case EAGAIN:
        return "EAGAIN: ";
    case EBADF:
        return "EBADF: ";
    case EINVAL:
        return "EINVAL: ";
    case EACCES:
        return "EACCES: ";
    case ENETDOWN:
        return "ENETDOWN: ";
    default:
        return "";
    }
}

} // namespace

namespace {

// The resolver's answer, 0 and its error text when the name does not resolve.
std::pair<unsigned long, std::string> system_resolve_ipv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answer = nullptr;
    const int status = getaddrinfo(name.c_str(), nullptr, &hints, &answer);
    if (status != 0 || !answer) {
        if (answer) freeaddrinfo(answer);
        return {0, gai_strerror(status)};
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
    const unsigned long address = ntohl(a->sin_addr.s_addr);
    freeaddrinfo(answer);
    return {address, std::string()};
}

std::atomic<HostResolver> host_resolver{&system_resolve_ipv4};

std::pair<unsigned long, std::string> resolve_ipv4(const std::string& name) {
    return host_resolver.load(std::memory_order_acquire)(name);
}

unsigned long report_lookup(const std::pair<unsigned long, std::string>& answer) {
    if (answer.first != 0 || answer.second.empty()) return answer.first;
    std::cerr << "Network connection failed (gethostbyname): " << answer.second << std::endl;
    minimal_corvala_error_message("Network connection failed (gethostbyname)");
    return 0;
}

} // namespace

HostResolver set_host_resolver(HostResolver resolver) {
    return host_resolver.exchange(resolver ? resolver : &system_resolve_ipv4,
                                  std::memory_order_acq_rel);
}

unsigned long gethostbyname_future(const char* name) {
    return report_lookup(resolve_ipv4(name ? name : ""));
}

unsigned long GetHostByName(const char* name) {
    const std::string copy = name ? name : "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(3000000000LL);
    // The answer is reported here rather than on the lookup's thread, so that the report
    // reaches the object that asked.
    Lookup lookup = std::async(std::launch::async, [copy] { return resolve_ipv4(copy); });
    if (lookup.wait_until(deadline) == std::future_status::ready)
        return report_lookup(lookup.get());
    minimal_corvala_error_message("Network connection failed: DNS timout");
    std::cerr << "Network connection failed: DNS timout" << std::endl;
    abandon(std::move(lookup));
    return 0;
}

std::string endpoint_text(const IpEndpointName& endpoint) {
    char text[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
    endpoint.AddressAndPortAsString(text);
    return text;
}

// ---- the shared sending socket ----

udp_socket_t::udp_socket_t(OscManager& manager, const IpEndpointName& endpoint, bool unconnected)
    : manager_(manager), endpoint_(endpoint), unconnected_(unconnected) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("udp socket: ") + std::strerror(errno));
    if (unconnected) {
        // Bound at once to a port of its own, so that the reply thread waits on the port
        // the requests leave from.
        const sockaddr_in any = socket_address(IpEndpointName());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            const int e = errno;
            ::close(fd);
            throw std::runtime_error(std::string("udp socket: bind: ") + std::strerror(e));
        }
    } else {
        const sockaddr_in to = socket_address(endpoint);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            const int e = errno;
            ::close(fd);
            throw std::runtime_error(std::string("udp socket: connect: ") + std::strerror(e));
        }
    }
    fd_.store(fd, std::memory_order_release);
    manager_.enter_socket(endpoint_, this);
}

udp_socket_t::~udp_socket_t() {
    {
        OscLockHold hold(manager_);
        close();
        manager_.leave_socket(this);
    }
}

void udp_socket_t::close() {
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void udp_socket_t::Send(const char* data, std::size_t size) {
    const int fd = fd_.load(std::memory_order_acquire);
    const ssize_t sent = ::send(fd, data, size, 0);
    if (sent == static_cast<ssize_t>(size)) return;
    if (sent >= 0) throw std::runtime_error("udp socket: send: truncated message\n");
    const int e = errno;
    if (e == ECONNREFUSED) {
        if (++refusals_ > 4) return;
        throw CorvalaWarning("send failed (port on receiver's side probably not open)");
    }
    std::cerr << "# error send " << size << " bytes failed: " << errno_name(e) << std::strerror(e)
              << std::endl;
    throw std::runtime_error(std::string("udp socket: send failed: ") + std::strerror(e));
}

void udp_socket_t::SendTo(const IpEndpointName& to, const char* data, std::size_t size) {
    const sockaddr_in a = socket_address(to);
    (void)::sendto(fd_.load(std::memory_order_acquire), data, size, 0,
                   reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

long udp_socket_t::ReceiveFrom(IpEndpointName& from, char* buffer, std::size_t capacity,
                               int wake_fd) {
    for (;;) {
        const int fd = fd_.load(std::memory_order_acquire);
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return -2;
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // Another reply thread on the same socket may take the datagram first.
        const ssize_t n = ::recvfrom(fd, buffer, capacity, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&a), &length);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED)) continue;
        if (n >= 0) from = endpoint_of(a);
        return static_cast<long>(n);
    }
}

// ---- the listening socket ----

UdpListeningSocket::UdpListeningSocket(const IpEndpointName& local) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Room for a burst of messages while the receive thread waits for the environment
    // lock (the system caps the size at its own maximum).
    const int room = 1 << 20;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const sockaddr_in a = socket_address(local);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(fd_);
        errno = e;
        throw std::runtime_error(std::string("unable to bind udp socket: ") + std::strerror(e));
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        const int e = errno;
        ::close(fd_);
        errno = e;
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(e));
    }
}

UdpListeningSocket::~UdpListeningSocket() {
    ::close(fd_);
    ::close(wake_fd_);
}

int UdpListeningSocket::local_port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
    return ntohs(a.sin_port);
}

long UdpListeningSocket::receive(IpEndpointName& from, char* buffer, std::size_t capacity) {
    for (;;) {
        if (woken_.load(std::memory_order_acquire)) return 0;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (woken_.load(std::memory_order_acquire) || (fds[1].revents & POLLIN)) return 0;
        if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&a), &length);
        if (n < 0) {
            // A refusal queued by an earlier send, or a datagram taken meanwhile: wait again.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
            return -1;
        }
        if (n == 0) continue; // an empty datagram carries no OSC packet
        from = endpoint_of(a);
        return static_cast<long>(n);
    }
}

void UdpListeningSocket::wake() {
    woken_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void UdpListeningSocket::release() {
    wake();
    // The descriptor is swapped for an unbound socket rather than closed: a receive thread
    // may still read it, and a closed number could meanwhile be given to another file.
    const int unbound = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (unbound < 0) return;
    (void)::dup3(unbound, fd_, O_CLOEXEC);
    ::close(unbound);
}
