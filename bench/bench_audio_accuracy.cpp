// How closely the listening machine follows audio: the performances of the MIDI accuracy
// benchmark rendered as harmonic tones and followed from the sound through the analysis
// target, in simulated time. The counters are the audio figures of
// docs/perf/listening-accuracy.md.
#include "../tools/performance/AudioFollow.h"
#include "AccuracyRuns.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using accuracy_bench::audio_conditions;

void BM_FollowRenderedAudio(benchmark::State& state) {
    const accuracy_bench::Condition& c = audio_conditions[state.range(0)];
    const auto kind = static_cast<accuracy_bench::Pieces>(state.range(1));
    const bool earlier = state.range(2) == 0;
    state.SetLabel(accuracy_bench::audio_run_label(c, kind, earlier));
    perf::Accuracy total;
    for (auto _ : state)
        accuracy_bench::follow_pieces(
            c, total,
            [earlier](int, const auto& score, const auto& o) {
                return std::optional(
                    perf::follow_audio(score, perf::render(score, o), o.bpm, 0.3,
                                       earlier ? perf::earlier_audio_model : nullptr));
            },
            kind);
    accuracy_bench::set_counters(state, total);
}

// The first pieces, the varied ones (rests, repeated notes, larger chords, 50 to 200
// BPM), then the ornamented ones (ties, grace notes, fast written-out trills besides);
// the earlier model (0), then the present one (1).
BENCHMARK(BM_FollowRenderedAudio)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(audio_conditions) - 1, 1),
                   {0, 1, 2},
                   {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
