// What a loaded score holds and what freeing it costs, per event: a flat list of dated
// messages (one message an event, the list the peers' comparison plays) at 10,000,
// 100,000 and 1,000,000 events. `live_bytes_per_event` is what the process holds for the
// loaded score, the driver gone: the heap's blocks in use as the allocator counts them and
// the chunks the parts' pool and the message slab take apart from the heap (the chunk
// reserve) that hold a block of it, counted whole,
// `new_bytes_per_event` what of it came through `operator new` (the blocks as the
// allocator sized them; the sanitizers' allocator answers this one only),
// `score_bytes_per_event` those, the messages the slab holds and the chunks of the parts'
// pool the score's parts are in (what the score's own objects take, without the
// allocator's headers and free room, but with the room of the pool's chunks that no
// part of it fills), `load_*` and
// `free_*` the two phases timed apart (`free_cpu_*` in the thread's processor time), and
// `allocs_per_event` the blocks the load asks for.
// Freeing must stay linear: its time per event the same at every size.
#include "Base/AddressSanitizer.h"
#include "Base/Log.h"
#include "Base/NodePoolFigures.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Score.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#define CORVALA_COUNT_LIVE_BYTES
#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace {

std::string flat_score(int events) {
    std::string text = "BPM 60\n";
    text.reserve(static_cast<std::size_t>(events) * 24 + 8);
    for (int i = 0; i < events; ++i)
        text += "0.01 synth note " + std::to_string(i) + "\n";
    return text;
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The heap's blocks and the pools' chunks in use. Under the address sanitizer the chunks
// come from the heap, whose count the sanitizer's allocator does not answer.
std::size_t held() {
#ifdef CORVALA_ASAN
    return heap_in_use();
#else
    return heap_in_use() + Message::slab_chunk_bytes_in_use() + node_pool::bytes_in_use();
#endif
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The thread's own processor time: on a shared machine the wall clock also counts the
// time other programs held the processor.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_FlatScoreMemory(benchmark::State& state) {
    host_console::set_echo(false);
    const int events = static_cast<int>(state.range(0));
    const std::string text = flat_score(events);
    corvala_core core;
    double live = 0, live_new = 0, slab = 0, pooled = 0, load = 0, freeing = 0, freeing_cpu = 0,
           blocks = 0;
    for (auto _ : state) {
        // Every load starts from a heap that gave back what it could, so that the count
        // of bytes in use is the score's and not the last one's leftovers.
        malloc_trim(0);
        Message::trim_spare_blocks();
        const std::size_t before = held();
        const std::int64_t new_before = g_live_bytes.load();
        const std::size_t slab_before = Message::slab_bytes_in_use();
        const std::size_t pooled_before = node_pool::bytes_in_use();
        const std::uint64_t blocks_before = g_allocations.load();
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<Score> score;
        {
            ParseDriver driver;
            driver.core = &core;
            score = driver.parse_string(text);
        }
        load += seconds_since(start);
        blocks += static_cast<double>(g_allocations.load() - blocks_before);
        if (!score) state.SkipWithError("the flat score did not load");
        live += static_cast<double>(held()) - static_cast<double>(before);
        live_new += static_cast<double>(g_live_bytes.load() - new_before);
        slab +=
            static_cast<double>(Message::slab_bytes_in_use()) - static_cast<double>(slab_before);
        pooled +=
            static_cast<double>(node_pool::bytes_in_use()) - static_cast<double>(pooled_before);
        start = std::chrono::steady_clock::now();
        const double cpu_start = thread_seconds();
        score.reset();
        freeing_cpu += thread_seconds() - cpu_start;
        freeing += seconds_since(start);
    }
    const double n = static_cast<double>(events) * static_cast<double>(state.iterations());
    state.counters["live_bytes_per_event"] = live / n;
    state.counters["new_bytes_per_event"] = live_new / n;
    state.counters["score_bytes_per_event"] = (live_new + slab + pooled) / n;
    state.counters["allocs_per_event"] = blocks / n;
    state.counters["load_us_per_event"] = load * 1e6 / n;
    state.counters["free_us_per_event"] = freeing * 1e6 / n;
    state.counters["free_cpu_us_per_event"] = freeing_cpu * 1e6 / n;
}

BENCHMARK(BM_FlatScoreMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
