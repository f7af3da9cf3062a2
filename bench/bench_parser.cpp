// Speed of loading a score through the grammar: a generated score of 1,000, 10,000 and
// 100,000 events (notes, chords, trills with labels and attributes, a function, tempo
// changes and about 80 bytes of actions per event: messages, assignments, groups,
// conditionals, loops and reactions) read from a string and finalised. Reported as bytes per
// second; the time per event must stay flat across the three sizes (linear loading). The
// same into a heap that gave its memory back (the first load of a process), and with the
// score freed inside the timing, for the whole cost of a reload.
#include "Base/Error.h"
#include "Base/Log.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Score.h"

// GCC pairs the replaced delete with the library's new when it inlines a static
// initialiser; both sides are the counter's malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

std::string generated_score(int events) {
    std::mt19937 random(42);
    std::string text = "@fun_def @shape($x, $k = 2) { @local $y := $x * $k\n"
                       "  if ($y > 10) { return $y - 1 } else { $y + [1, 2, 3][1] } }\n"
                       "$count := 0\n$level := 0\n";
    for (int i = 0; i < events; ++i) {
        if (i % 500 == 0) text += "BPM " + std::to_string(60 + i % 7) + "\n";
        const int pitch = 48 + static_cast<int>(random() % 36);
        switch (i % 4) {
        case 0:
            text += "NOTE " + std::to_string(pitch) + " 1/2 e" + std::to_string(i) + "\n";
            break;
        case 1:
            text += "CHORD (" + std::to_string(pitch) + " " + std::to_string(pitch + 4) + " " +
                    std::to_string(pitch + 7) + ") 1 @hook\n";
            break;
        case 2:
            text += "TRILL (" + std::to_string(pitch) + " (" + std::to_string(pitch + 2) + " " +
                    std::to_string(pitch + 3) + ")) 0.75 \"t " + std::to_string(i) + "\"\n";
            break;
        default:
            text += "NOTE C" + std::to_string(3 + i % 3) + " 1\n";
            break;
        }
        text += "  synth note " + std::to_string(pitch) + " 100\n";
        switch (i % 5) {
        case 0:
            text += "  $count += 1\n  group g" + std::to_string(i) +
                    " @tight {\n    1/2 synth pan $count\n    1/4 reverb mix @shape($count)\n  }\n";
            break;
        case 1:
            text += "  if ($count > 3) { lights flash } else { print low $count }\n";
            break;
        case 2:
            text += "  loop l" + std::to_string(i) +
                    " 1/4 {\n    click $count\n  } until ($count > 8)\n  $level := 0.5\n";
            break;
        case 3:
            text += "  whenever ($count = 4) {\n    lights off\n  } during [1 #]\n";
            break;
        default:
            text += "  0.5 sampler play \"intro\" " + std::to_string(i) + "\n  $count := 0\n";
            break;
        }
    }
    return text;
}

// What one load allocated, as the program counts it.
struct Allocated {
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::uint64_t faults = 0;
};

// Page faults of the process so far: a load that writes fresh memory pays the kernel's
// zeroing of every page, which the allocation counts do not show.
std::uint64_t page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt) +
           static_cast<std::uint64_t>(usage.ru_majflt);
}

// The blocks and bytes allocated from its making to `add_to`.
class AllocationWindow {
public:
    AllocationWindow()
        : blocks_(g_allocations.load()), bytes_(g_allocated_bytes.load()), faults_(page_faults()) {}
    void add_to(Allocated& total) const {
        total.blocks += g_allocations.load() - blocks_;
        total.bytes += g_allocated_bytes.load() - bytes_;
        total.faults += page_faults() - faults_;
    }

private:
    std::uint64_t blocks_;
    std::uint64_t bytes_;
    std::uint64_t faults_;
};

void report(benchmark::State& state, const std::string& text, const Allocated& allocated) {
    const double events =
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations());
    state.counters["allocs_per_event"] = static_cast<double>(allocated.blocks) / events;
    // Blocks and bytes apart: fewer, smaller blocks touch fewer cache lines.
    state.counters["bytes_per_event"] = static_cast<double>(allocated.bytes) / events;
    state.counters["faults_per_event"] = static_cast<double>(allocated.faults) / events;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.counters["ns_per_event"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// One load and free before the timing: the heap then holds the memory of a score, as
// after any earlier load. Without it the sizes are timed apart: the largest runs one
// iteration, whose blocks all come fresh from the system (page faults, zeroed pages,
// about 2 per event), while the smaller ones run several and reuse the memory freed.
void warm_up(corvala_core& core, const std::string& text) {
    ParseDriver driver;
    driver.core = &core;
    driver.parse_string(text);
}

// The load alone: freeing the score happens at the next load or when the object goes,
// so it is left out here and measured on its own below. With `cold`, the free memory
// also goes back to the system before each load, as before the first load of a process:
// every block of the load then comes from fresh pages.
void time_loads(benchmark::State& state, bool cold) {
    host_console::set_echo(false);
    const std::string text = generated_score(static_cast<int>(state.range(0)));
    corvala_core core;
    warm_up(core, text);
    Allocated allocated;
    for (auto _ : state) {
        const AllocationWindow window;
        auto driver = std::make_unique<ParseDriver>();
        driver->core = &core;
        auto score = driver->parse_string(text);
        if (!score) state.SkipWithError("the generated score did not load");
        benchmark::DoNotOptimize(score.get());
        window.add_to(allocated);
        state.PauseTiming();
        score.reset();
        driver.reset();
        if (cold) {
            malloc_trim(0);
            Message::trim_spare_blocks();
        }
        state.ResumeTiming();
    }
    report(state, text, allocated);
}

void BM_LoadScore(benchmark::State& state) {
    time_loads(state, false);
}

void BM_LoadScoreColdHeap(benchmark::State& state) {
    time_loads(state, true);
}

void BM_LoadAndFreeScore(benchmark::State& state) {
    host_console::set_echo(false);
    const std::string text = generated_score(static_cast<int>(state.range(0)));
    corvala_core core;
    warm_up(core, text);
    Allocated allocated;
    for (auto _ : state) {
        const AllocationWindow window;
        ParseDriver driver;
        driver.core = &core;
        auto score = driver.parse_string(text);
        if (!score) state.SkipWithError("the generated score did not load");
        benchmark::DoNotOptimize(score.get());
        score.reset();
        window.add_to(allocated);
    }
    report(state, text, allocated);
}

BENCHMARK(BM_LoadScore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadScoreColdHeap)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndFreeScore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
