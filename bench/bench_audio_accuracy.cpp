// How closely the listening machine follows audio: the performances of the MIDI accuracy
// benchmark rendered as harmonic tones and followed from the sound through the analysis
// target, in simulated time. The counters are the audio figures of
// docs/listening-accuracy.md.
#include "../tools/performance/AudioFollow.h"
#include "AccuracyRuns.h"

#include <benchmark/benchmark.h>

namespace {

using accuracy_bench::audio_conditions;

void BM_FollowRenderedAudio(benchmark::State& state) {
    const accuracy_bench::Condition& c = audio_conditions[state.range(0)];
    state.SetLabel(c.name);
    perf::Accuracy total;
    for (auto _ : state)
        accuracy_bench::follow_pieces(c, total, [](int, const auto& score, const auto& o) {
            return std::optional(perf::follow_audio(score, perf::render(score, o), o.bpm, 0.3));
        });
    accuracy_bench::set_counters(state, total);
}

BENCHMARK(BM_FollowRenderedAudio)
    ->DenseRange(0, std::size(audio_conditions) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
