// The cost of one listening frame (registration, MIDI observation, inference, decoding)
// while a clean performance of a score is followed, for scores of 100 to 10,000 events.
// A frame lasts 512 / 44100 s (11.6 ms); the budget is 2% of it (0.23 ms).
#include "../tools/performance/Follow.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ListeningFrame(benchmark::State& state) {
    const auto events = static_cast<size_t>(state.range(0));
    const auto notes = perf::random_score(events, 3);
    perf::PerformanceOptions o;
    o.bpm = 90;
    const perf::Performance p = perf::render(notes, o);
    auto built = perf::build_score(notes, o.bpm);
    StandaloneListeningHost host(built->score.get());
    CorvAlign aligner;
    aligner.set_host(&host);
    aligner.setScore(built->score.get());
    aligner.wait_Position(1);
    const double period = aligner.frame_period();
    double now = 0;
    size_t next = 0;
    for (auto _ : state) {
        now += period;
        if (now > p.length) {
            // Around again from the start: the follower begins anew, as at a rehearsal.
            state.PauseTiming();
            now = period;
            next = 0;
            host.set_position(nullptr);
            aligner.wait_Position(1);
            state.ResumeTiming();
        }
        while (next < p.midi.size() && p.midi[next].time <= now) {
            const perf::MidiNote& m = p.midi[next++];
            aligner.midi_input({static_cast<float>(m.pitch), static_cast<float>(m.velocity)});
        }
        host.now = now;
        aligner.Align(now);
    }
    state.counters["detections"] = static_cast<double>(host.detections().size());
}

BENCHMARK(BM_ListeningFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
