/*
 * Tests the version comparison on its own, then the fetch over loopback sockets, then the whole
 * check as a core runs it. The network tests hand a StubServer the pieces of its reply and point
 * the client at the port that server reports. The last test relies on state that outlives a core,
 * so it resets that state before building its first one.
 */
#include "RunTime/Core/VersionCheck.h"
#include "Base/Error.h"
#include "RecordingSink.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Support/StubHttpServer.h"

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

TEST(VersionCheck, DottedNumbersCompareAsNumbersAndTheRestAsText) {
    struct Case {
        const char* received;
        const char* own;
        bool newer;
    };
    // Text order would put "1.10" before "1.9"; as numbers 10 beats 9. A missing part counts as
    // zero, so "1.0" is not newer than "1", and an empty received version is not newer either.
    const Case cases[] = {{"1.10", "1.9", true},  {"1.9", "1.10", false}, {"2", "1.99", true},
                          {"1.0", "1", false},    {"1.0.1", "1", true},   {"2.0", "1.0b", true},
                          {"1.0b", "2.0", false}, {"", "1.0", false},     {"1..2", "1.2", false}};
    for (const Case& c : cases)
        EXPECT_EQ(version_is_newer(c.received, c.own), c.newer) << c.received << " " << c.own;
}

TEST(VersionCheck, TheBodyIsAssembledAcrossReadsFromALocalServer) {
    // The blank line ending the headers and the number itself both straddle two pieces; the body's
    // final newline is dropped from the result.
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
        // The 4096 digits exceed this limit, and the result is empty, not a truncated number that
        // would compare as a huge version.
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
    // Each round has a fresh server and core, yet the total stays at one post: the second core
    // finds the check already done.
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
