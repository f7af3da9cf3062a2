// OSC over the loopback: a sender of an object sends 100,000 messages (an int, a float and
// a string each, as a score's message line gives them) to a listening socket whose thread
// unpacks and decodes every argument, as a receiver does. The sender waits for the
// receiver whenever 128 messages are in flight, so that the socket's buffer never
// overflows: every message must arrive ("lost" counts those that did not).
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Actions/OscActions.h"

#include <oscpack/osc/OscException.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void BM_OscLoopback(benchmark::State& state) {
    host_console::set_echo(false);
    constexpr long messages = 100000;
    constexpr long window = 128;
    corvala_core core;
    UdpListeningSocket socket(IpEndpointName(0x7f000001UL, IpEndpointName::ANY_PORT));
    const int port = socket.local_port();
    std::atomic<long> received{0};
    std::thread reader([&] {
        char buffer[4098];
        for (;;) {
            IpEndpointName from;
            const long n = socket.receive(from, buffer, sizeof buffer);
            if (n <= 0) return;
            try {
                for_each_osc_message(buffer, static_cast<std::size_t>(n),
                                     [&](const OscIncomingMessage& m) {
                                         const auto end = m.ArgumentsEnd();
                                         for (auto it = m.ArgumentsBegin(); it != end; ++it)
                                             benchmark::DoNotOptimize(get_one_osc_value(it, end));
                                     });
            } catch (const osc::Exception&) {
                continue;
            }
            received.fetch_add(1, std::memory_order_release);
        }
    });
    OscManager& manager = *core.osc_manager();
    OscOutput* out = manager.getOscOutput("bench", nullptr);
    out->addHostPortPrefix(false, "127.0.0.1", port, "/bench", nullptr, nullptr);
    const Value text = string_value(std::string("a score's text"));
    long sent_total = 0;
    // Waits until at most `in_flight` of the `sent` messages are still on their way; a
    // second without progress means the rest were lost.
    auto wait_until = [&](long base, long sent, long in_flight) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        long seen = received.load(std::memory_order_acquire) - base;
        while (sent - seen > in_flight) {
            std::this_thread::yield();
            const long now_seen = received.load(std::memory_order_acquire) - base;
            if (now_seen != seen)
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            else if (std::chrono::steady_clock::now() > deadline)
                return;
            seen = now_seen;
        }
    };
    for (auto _ : state) {
        const long base = received.load();
        for (long i = 0; i < messages; ++i) {
            wait_until(base, i, window - 1);
            local_pack<4> pack(3);
            (*pack)[0] = IntValue(i);
            (*pack)[1] = FloatValue(0.5 * static_cast<double>(i));
            (*pack)[2] = text;
            out->Send(nullptr, *pack, yy::location());
        }
        wait_until(base, messages, 0);
        sent_total += messages;
    }
    socket.wake();
    reader.join();
    state.counters["lost"] = static_cast<double>(sent_total - received.load());
    state.SetItemsProcessed(sent_total);
}

} // namespace

BENCHMARK(BM_OscLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
