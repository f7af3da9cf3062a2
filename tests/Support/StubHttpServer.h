// A one-connection HTTP server on the loopback address that answers in pieces, for the
// tests of the version check.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Serves one client on a background thread: reads its request up to the blank line, publishes it
// under `lock_`, sends the pieces in order and closes. The socket already listens when the
// constructor returns, so a test can connect to `port()` at once; `request()` is empty until the
// thread publishes. With no pieces, the client must disconnect before destruction, which joins the
// thread.
class StubServer {
public:
    explicit StubServer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one; `getsockname` reads it back.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this] {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buffer[512];
            std::string request;
            // The blank line may be split between two reads, so the search covers all the text
            // gathered.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                request_ = request;
            }
            for (const std::string& p : pieces_) {
                // MSG_NOSIGNAL turns a client's early close into an error return instead of a
                // SIGPIPE.
                send(c, p.data(), p.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // No answer at all: hold the connection until the client gives up.
            if (pieces_.empty())
                while (recv(c, buffer, sizeof buffer, 0) > 0) {
                }
            close(c);
        });
    }
    ~StubServer() {
        // Wakes an `accept` still waiting, so `join` can return when no client came.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string port() const { return std::to_string(port_); }
    std::string request() const {
        std::lock_guard<std::mutex> hold(lock_);
        return request_;
    }

private:
    std::vector<std::string> pieces_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::string request_;
};
