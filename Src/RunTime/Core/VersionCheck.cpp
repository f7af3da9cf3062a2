/*
 * Fetches a version string with a minimal HTTP GET and decides whether one version is newer than
 * another. The service description, parsed from text or the environment, drives one fetch: a name
 * lookup on a detached thread, a non-blocking connect, the request, then reads until the server
 * closes. Lookup thread and caller share a small locked state that settles which of them frees the
 * addresses. The request is built from the host and path as they stand, so the parser's refusal of
 * blanks and line breaks matters to the fetch. A failed step ends the fetch with an empty string.
 */
#include "RunTime/Core/VersionCheck.h"

#include "Base/Error.h"
#include "Base/ThreadStart.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Shared with the lookup thread, which may outlive the wait.
struct lookup_state {
    // Guards all the fields below, which both threads touch.
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    int status = 0;
    addrinfo* result = nullptr;
    // Set by the waiting side when it gives up. From then on the lookup thread must free its own
    // result, because nobody will collect it.
    bool abandoned = false;
};

// Frees the address list on every return path of the fetch.
struct addr_list {
    addrinfo* list = nullptr;
    ~addr_list() {
        if (list) freeaddrinfo(list);
    }
};

struct socket_fd {
    int fd = -1;
    ~socket_fd() {
        if (fd >= 0) close(fd);
    }
};

// Splits text such as "1.10.2" into 1, 10 and 2. On failure `parts` may be partly filled, so it is
// usable only when the result is true.
bool parse_dotted(const std::string& text, std::vector<unsigned long long>& parts) {
    if (text.empty()) return false;
    unsigned long long part = 0;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Refuses a part before it can overflow: at or below this limit, `part * 10 + 9` still
            // fits.
            if (part > (~0ULL - 9) / 10) return false;
            part = part * 10 + static_cast<unsigned>(c - '0');
            digit = true;
        } else if (c == '.') {
            // An empty part, as in ".5" or "1..2", makes the text not a dotted number. The check
            // after the loop does the same for a trailing dot.
            if (!digit) return false;
            parts.push_back(part);
            part = 0;
            digit = false;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    parts.push_back(part);
    return true;
}

bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeout_ms);
        // Also true when the descriptor has an error or was hung up; the caller's next socket call
        // then reports it.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

} // namespace

bool version_is_newer(const std::string& received, const std::string& own) {
    std::vector<unsigned long long> a, b;
    if (parse_dotted(received, a) && parse_dotted(own, b)) {
        // The shorter number is padded with zeros, so "1.2" equals "1.2.0" and is not newer. The
        // vectors then compare from the first part on.
        const size_t n = std::max(a.size(), b.size());
        a.resize(n, 0);
        b.resize(n, 0);
        return a > b;
    }
    return received > own;
}

std::string fetch_published_version(const version_service& service, int verbosity) {
    const bool loud = verbosity >= 3;
    if (loud) CORVALA_WARNING("Check latest forum version");

    // Held by both sides through a shared pointer, since the lookup may finish after this function
    // has returned. Host and port are copied for the same reason: `service` is only a reference.
    auto state = std::make_shared<lookup_state>();
    const std::string host = service.host, port = service.port;
    const bool started = start_detached_thread("version lookup", 1 << 20, [state, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        // This call can block for long and takes no timeout, hence the separate thread. The lock
        // is taken only after it, or the waiting side could not give up in time.
        const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->abandoned) {
            if (result) freeaddrinfo(result);
            return;
        }
        state->status = status;
        state->result = result;
        state->done = true;
        state->done_cv.notify_all();
    });
    if (!started) return {};

    addr_list addresses;
    {
        std::unique_lock<std::mutex> hold(state->lock);
        // The predicate covers a lookup that finished before the wait began, as well as spurious
        // wake-ups.
        if (!state->done_cv.wait_for(hold, std::chrono::milliseconds(service.lookup_timeout_ms),
                                     [&] { return state->done; })) {
            // Set while the lock is held, so the lookup thread either delivered its result before
            // this or sees the flag and frees it.
            state->abandoned = true;
            if (loud) CORVALA_ERROR("Network connection failed (a). Error: DNS timout");
            return {};
        }
        if (state->status != 0) {
            CORVALA_ERROR("Network connection failed (a): %s", gai_strerror(state->status));
            return {};
        }
        addresses.list = state->result;
        // Ownership has moved to `addresses`, and clearing the pointer leaves one owner.
        state->result = nullptr;
    }
    if (!addresses.list) return {};

    socket_fd sock;
    sock.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, addresses.list->ai_protocol);
    if (sock.fd < 0) {
        if (loud) CORVALA_ERROR("Could not create socket");
        return {};
    }
    const int flags = fcntl(sock.fd, F_GETFL, 0);
    // In non-blocking mode `connect` returns at once with `EINPROGRESS`, and `wait_fd` can limit
    // each wait.
    fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(sock.fd, addresses.list->ai_addr, addresses.list->ai_addrlen) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            if (!wait_fd(sock.fd, POLLOUT, service.connect_timeout_ms)) {
                error = ETIMEDOUT;
            } else {
                socklen_t len = sizeof error;
                // A writable socket only means the attempt has ended. `SO_ERROR` tells how, with 0
                // for success.
                if (getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            }
        }
        if (error != 0) {
            if (loud) CORVALA_ERROR("connect failed. Error: %s", std::strerror(error));
            return {};
        }
    }

    const char* const format = "GET /%s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\n\r\n";
    // The first call only measures. The buffer has one extra byte for the terminator, which is
    // dropped before sending.
    const int length = std::snprintf(nullptr, 0, format, service.path.c_str(), service.host.c_str(),
                                     "HTMLGET 1.0");
    if (length <= 0) return {};
    std::string request(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(request.data(), request.size(), format, service.path.c_str(),
                  service.host.c_str(), "HTMLGET 1.0");
    request.pop_back();
    size_t sent = 0;
    while (sent < request.size()) {
        if (!wait_fd(sock.fd, POLLOUT, service.read_timeout_ms)) {
            if (loud) CORVALA_ERROR("HTTP Can't send query");
            return {};
        }
        // May send only part of the request, so the loop goes on from `sent`. `MSG_NOSIGNAL` turns
        // a closed connection into an error instead of a `SIGPIPE` that could end the process.
        const ssize_t n = send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (loud) CORVALA_ERROR("HTTP Can't send query");
            return {};
        }
        sent += static_cast<size_t>(n);
    }

    std::string reply;
    char buffer[1024];
    for (;;) {
        if (!wait_fd(sock.fd, POLLIN, service.read_timeout_ms)) {
            if (loud) CORVALA_ERROR("HTTP Error receiving data");
            return {};
        }
        const ssize_t n = recv(sock.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            if (loud) CORVALA_ERROR("HTTP Error receiving data");
            return {};
        }
        // The server closing the connection marks the end of the reply, as is usual with HTTP/1.0.
        if (n == 0) break;
        // Checked before appending, so the reply never grows past the limit.
        if (reply.size() + static_cast<size_t>(n) > service.max_reply_bytes) {
            if (loud) CORVALA_ERROR("HTTP Error receiving data");
            return {};
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    std::string body = reply.substr(end + 4);
    // A trailing line break would make `parse_dotted` refuse the version and force a comparison as
    // text.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
        body.pop_back();
    return body;
}

std::optional<version_service> parse_version_service(const std::string& text) {
    const std::size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    version_service service;
    // The path is kept without its leading slash, which the request format supplies:
    // "host:8080/a/b" gives the path "a/b".
    if (slash != std::string::npos) service.path = text.substr(slash + 1);
    const std::size_t colon = address.rfind(':');
    service.host = address.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = address.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        // At most five digits reach this line, so the conversion cannot throw. A value such as
        // 99999 is refused by the range test.
        const long n = std::stol(port);
        if (n < 1 || n > 65535) return std::nullopt;
        service.port = port;
    }
    // A blank or a control character would end up inside the request's header.
    if (service.host.empty() || service.host.find_first_of(" \t\r\n") != std::string::npos ||
        service.path.find_first_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    return service;
}

std::optional<version_service> version_service_from_environment() {
    const char* text = std::getenv("CORVALA_VERSION_CHECK");
    // A variable that is set but empty counts as unset.
    if (!text || !*text) return std::nullopt;
    return parse_version_service(text);
}
