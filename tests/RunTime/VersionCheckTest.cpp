#include "RunTime/VersionCheck.h"
#include "Base/Error.h"
#include "RecordingSink.h"
#include "RunTime/CorvalaCore.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A one-connection HTTP server on the loopback address that answers in pieces.
class StubServer {
public:
    explicit StubServer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

} // namespace

TEST(VersionCheck, DottedNumbersCompareAsNumbersAndTheRestAsText) {
    struct Case {
        const char* received;
        const char* own;
        bool newer;
    };
    const Case cases[] = {{"1.10", "1.9", true},  {"1.9", "1.10", false}, {"2", "1.99", true},
                          {"1.0", "1", false},    {"1.0.1", "1", true},   {"2.0", "1.0b", true},
                          {"1.0b", "2.0", false}, {"", "1.0", false},     {"1..2", "1.2", false}};
    for (const Case& c : cases)
        EXPECT_EQ(version_is_newer(c.received, c.own), c.newer) << c.received << " " << c.own;
}

TEST(VersionCheck, TheBodyIsAssembledAcrossReadsFromALocalServer) {
    StubServer server({"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", "\r\n1.", "10\n"});
    version_service s;
    s.host = "127.0.0.1";
    s.port = server.port();
    s.path = "latest?from=test";
    EXPECT_EQ(fetch_published_version(s, 0), "1.10");
    EXPECT_NE(server.request().find("GET /latest?from=test HTTP/1.0\r\nHost: 127.0.0.1\r\n"),
              std::string::npos);
}

TEST(VersionCheck, AnOverlongReplyAndAnEmptyBodyAreNoAnswer) {
    {
        StubServer server({"HTTP/1.0 200 OK\r\n\r\n" + std::string(4096, '9')});
        version_service s{"127.0.0.1", server.port(), "v"};
        s.max_reply_bytes = 1024;
        EXPECT_EQ(fetch_published_version(s, 0), "");
    }
    {
        StubServer server({"HTTP/1.0 200 OK\r\n\r\n"});
        version_service s{"127.0.0.1", server.port(), "v"};
        EXPECT_EQ(fetch_published_version(s, 0), "");
    }
}

TEST(VersionCheck, ASilentServerIsGivenUpAfterTheReadTimeout) {
    // Accepts, then never answers until the client is gone.
    StubServer server({});
    version_service s{"127.0.0.1", server.port(), "v"};
    s.read_timeout_ms = 100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_published_version(s, 0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(VersionCheck, NothingIsContactedUnlessEnabledAndTheOutcomeIsPostedOnce) {
    RecordingSink sink;
    reset_version_check_once();
    {
        corvala_core core;
        EXPECT_FALSE(core.version_check_enabled());
        core.corvala_version(1);
        EXPECT_EQ(sink.count("up-to-date"), 0u);
    }
    for (int i = 0; i < 2; ++i) {
        StubServer server({"HTTP/1.0 200 OK\r\n\r\n1.0"});
        corvala_core core;
        core.enable_version_check({"127.0.0.1", server.port(), "v"});
        core.set_compared_version("1.0");
        core.corvala_version(1);
    }
    EXPECT_EQ(sink.count("Your Corvala is up-to-date!"), 1u);
    reset_global_error_counter();
}
