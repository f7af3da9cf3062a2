// The companion editor played by a test: a UDP socket on a loopback address that reads
// what an object sends its editor links, and sends the object commands from an address of
// the test's choice.
#pragma once

#include "RunTime/Osc/OscManager.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class EditorPeer {
public:
    explicit EditorPeer(unsigned long address = 0x7f000001UL)
        : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    EditorPeer(const EditorPeer&) = delete;
    EditorPeer& operator=(const EditorPeer&) = delete;
    ~EditorPeer() { ::close(fd); }

    // One datagram to the loopback port `to`, from `from_address`.
    void send(const std::function<void(osc::OutboundPacketStream&)>& fill, int to) const {
        char buffer[1024];
        osc::OutboundPacketStream s(buffer, sizeof buffer);
        fill(s);
        const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(static_cast<uint32_t>(from_address));
        ::bind(out, reinterpret_cast<sockaddr*>(&self), sizeof self);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7f000001U);
        a.sin_port = htons(static_cast<uint16_t>(to));
        ::sendto(out, s.Data(), s.Size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(out);
    }
    // "/corvala/cmd" with the arguments `args` writes, to the loopback port `to`.
    void command(const std::function<void(osc::OutboundPacketStream&)>& args, int to) const {
        send(
            [&](osc::OutboundPacketStream& s) {
                s << osc::BeginMessage("/corvala/cmd");
                args(s);
                s << osc::EndMessage;
            },
            to);
    }

    // The next message to `address` the object sent, as "address args...", or "" when none
    // came within `ms` milliseconds (the object's other messages are skipped). With
    // `tags`, the type tags follow the address (",ssf...").
    std::string next(const std::string& address, int ms = 500, bool tags = false) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (text.empty() && std::chrono::steady_clock::now() < end)
            each_datagram(50, [&](const OscIncomingMessage& m) {
                if (text.empty() && address == m.AddressPattern()) text = show(m, tags);
            });
        return text;
    }
    // Every message to `address` the object sent within `ms` milliseconds.
    std::vector<std::string> all(const std::string& address, int ms) {
        return all(std::vector<std::string>{address}, ms);
    }
    // Every message to one of `addresses`, in the order sent.
    std::vector<std::string> all(const std::vector<std::string>& addresses, int ms) {
        std::vector<std::string> texts;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            each_datagram(20, [&](const OscIncomingMessage& m) {
                if (std::find(addresses.begin(), addresses.end(), m.AddressPattern()) !=
                    addresses.end())
                    texts.push_back(show(m, true));
            });
        return texts;
    }
    int local_port() const {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    int fd;
    unsigned long from_address = 0x7f000001UL;

private:
    static std::string show(const OscIncomingMessage& m, bool tags) {
        std::string text = m.AddressPattern();
        if (tags) text += std::string(" ,") + (m.TypeTags() ? m.TypeTags() : "");
        for (auto it = m.ArgumentsBegin(); it != m.ArgumentsEnd(); ++it) {
            text += " ";
            if (it->IsString())
                text += it->AsStringUnchecked();
            else if (it->IsFloat())
                text += std::to_string(it->AsFloatUnchecked());
        }
        return text;
    }
    void each_datagram(int wait_ms, const std::function<void(const OscIncomingMessage&)>& each) {
        char buffer[8192];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return;
        const long n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) for_each_osc_message(buffer, static_cast<std::size_t>(n), each);
    }
};
