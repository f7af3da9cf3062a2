// Objects go while their OSC threads are busy: datagrams keep arriving on a receiver's
// port, a client waits for replies and the editor link is open when the object is freed.
// Nothing may be touched after it is freed (the sanitizers' builds run this).
#include "Exp/Expressions/Reference.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/ExecTestSupport.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscManager.h"
#include "Support/Loopback.h"
#include "Tree/Actions/OscActions.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>

using namespace ex;

namespace {

// Sends datagrams to the port until told to stop. Every seventh one (i = 0, 7, 14...) is a plain
// message to "/in", the address the receiver listens for. The others are bundles holding a message
// to "/other", so the receive thread also has to unpack bundles and meet an address that is not
// its own.
void flood(int port, std::atomic<bool>& stop) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    char buffer[256];
    for (int i = 0; !stop.load(); ++i) {
        osc::OutboundPacketStream s(buffer, sizeof buffer);
        if (i % 7 == 0)
            s << osc::BeginMessage("/in") << osc::int32(i) << osc::EndMessage;
        else
            s << osc::BeginBundleImmediate << osc::BeginMessage("/other") << 1.5f << osc::EndMessage
              << osc::EndBundle;
        ::sendto(fd, s.Data(), s.Size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Yielding once every 64 datagrams leaves the other threads room to run.
        if (i % 64 == 0) std::this_thread::yield();
    }
    ::close(fd);
}

} // namespace

TEST(OscTeardown, AnObjectGoesWhileItsReceiveThreadsAreBusy) {
    for (int round = 0; round < 5; ++round) {
        const int port = loopback::free_port();
        std::atomic<bool> stop{false};
        // The sender is declared outside the inner block so that it outlives the object: datagrams
        // go on arriving while the object is taken down.
        std::thread sender;
        {
            Driven d;
            Environment& g = d.genv()->frame();
            g.define_var("$in", false, -1);
            auto* in = new Var(d.core.get(), "$in", here());
            Expression::finalize(in, &g);
            ActionPtr recv(new OscRecv(
                d.core.get(), pstring_value("r"),
                OscAddress{pstring_value("127.0.0.1"), new IntValue(port), pstring_value("/in")},
                {new std::vector<Var*>{in}, nullptr}, nullptr, nullptr, here()));
            // The client aims at a free port where this test runs no server.
            ActionPtr client(new OscClient(
                d.core.get(), pstring_value("c"),
                {pstring_value("127.0.0.1"), new IntValue(loopback::free_port()), nullptr},
                new Var(d.core.get(), "$in", here()), nullptr, nullptr, false, here()));
            d.instant([&] {
                recv->Fire(0.0, 0.0, RELATIVE);
                return client->Fire(0.0, 0.0, RELATIVE);
            });
            {
                ExecutionScope scope(d.core.get());
                d.core->corvala_vistrelOnOff("127.0.0.1", loopback::free_port(),
                                             loopback::free_port());
            }
            sender = std::thread(flood, port, std::ref(stop));
            // The wait grows from 20 ms in the first round to 60 ms in the last, so the teardown
            // meets the threads at different moments.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * round));
            // The sender is still running here. At the end of the block the two actions are
            // destroyed before d, since they were declared after it.
            d.finish();
        }
        // The flag must be set before the join, as the sender's loop has no other end.
        stop = true;
        sender.join();
    }
    // No value is checked: the test passes by getting here.
    SUCCEED();
}
