// How closely an object follows a sounding instrument: the performances of the MIDI
// accuracy benchmark are rendered to WAV files with fluidsynth and the General MIDI
// soundfont (an acoustic grand piano), read back as the command-line host reads them,
// and followed through a whole object in simulated time. The counters are the figures
// of docs/perf/listening-accuracy.md. Skipped, with the reason, where fluidsynth or the
// soundfont is missing.
#include "../tools/performance/AudioFollow.h"
#include "../tools/performance/CoreAudioFollow.h"
#include "AccuracyRuns.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Targets/Host/PerformanceFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

using accuracy_bench::audio_conditions;

// Model 0 is the earlier audio observation and decoding, 1 the present observation with
// the decoding as before, 2 the present model before the one played note passed over was
// reported, 3 before the played notes passed over were reported as the strokes heard
// allow, 4 before the played notes passed over onto a note were reported whatever the
// strokes heard, 5 the present model.
void follow_synthesised(benchmark::State& state, const accuracy_bench::Condition& c,
                        accuracy_bench::Pieces kind, long model,
                        accuracy_bench::PieceRange range = {}) {
    const bool earlier = model == 0;
    const bool decoding_before = model == 1;
    const bool single_before = model == 2;
    const bool heard_before = model == 3;
    const bool onto_note_before = model == 4;
    state.SetLabel(accuracy_bench::audio_run_label(c, kind, earlier) +
                   (decoding_before    ? " / decoding before"
                    : single_before    ? " / one passed note before"
                    : heard_before     ? " / passed notes heard before"
                    : onto_note_before ? " / passed onto a note before"
                                       : ""));
    if (!program_in_path("fluidsynth") || access(soundfont, R_OK) != 0) {
        state.SkipWithError("fluidsynth or the General MIDI soundfont is missing "
                            "(packages fluidsynth, fluid-soundfont-gm)");
        return;
    }
    if (!corvala_host::audio_files_supported()) {
        state.SkipWithError("this build reads no audio files (libsndfile1-dev)");
        return;
    }
    const accuracy_bench::RenderFolder folder("corvala-render");
    if (folder.path.empty()) {
        state.SkipWithError("no private folder for the rendered files");
        return;
    }
    constexpr double rate = 44100.0;
    perf::Accuracy total;
    for (auto _ : state) {
        const bool done = accuracy_bench::follow_pieces(
            c, total,
            [&](int k, const auto& score, const auto& o) -> std::optional<perf::Accuracy> {
                const perf::Performance p = perf::render(score, o);
                const std::string stem = folder.path + "/piece" + std::to_string(k);
                std::ofstream(stem + ".score") << perf::score_text(score, o.bpm);
                std::string why;
                if (!perf::write_smf(stem + ".mid", p.midi) ||
                    !perf::render_with_synth(soundfont, stem + ".mid", stem + ".wav", rate, why)) {
                    state.SkipWithError(("rendering failed: " + why).c_str());
                    return std::nullopt;
                }
                corvala_host::AudioPerformance audio =
                    corvala_host::read_audio_performance(stem + ".wav", std::nullopt);
                if (!audio.ok()) {
                    state.SkipWithError(audio.error.c_str());
                    return std::nullopt;
                }
                std::vector<double> samples(static_cast<std::size_t>(std::max(0LL, audio.frames)));
                audio.read(samples.data(), samples.size());
                std::map<long, double> first;
                if (!perf::follow_audio_through_core(
                        stem + ".score", samples, audio.samplerate, first, why,
                        earlier ? perf::earlier_audio_model : nullptr,
                        earlier || decoding_before ? perf::audio_decoding_before
                        : single_before            ? perf::audio_single_passed_before
                        : heard_before             ? perf::audio_heard_passed_before
                        : onto_note_before         ? perf::audio_onto_note_before
                                                   : nullptr)) {
                    state.SkipWithError(why.c_str());
                    return std::nullopt;
                }
                return perf::measure(p, first, 0.3);
            },
            kind, range);
        if (!done) return;
    }
    reset_global_error_counter();
    accuracy_bench::set_counters(state, total);
}

void BM_FollowSynthesisedPiano(benchmark::State& state) {
    follow_synthesised(state, audio_conditions[state.range(0)],
                       static_cast<accuracy_bench::Pieces>(state.range(1)), state.range(2));
}

// The tunes kept apart, under their conditions (the errors together among them): the
// earlier model (0), the present one before the one passed note (2), before the passed
// notes heard (3), before the passed notes onto a note (4), and the present one (5).
void BM_FollowSynthesisedTunes(benchmark::State& state) {
    follow_synthesised(state, accuracy_bench::tune_conditions[state.range(0)],
                       accuracy_bench::Pieces::tunes, state.range(1), {0, accuracy_bench::tunes});
}

// The three errors at once on 16 fitted pieces of a set (first, varied or ornamented: 0, 1,
// 2), as the MIDI benchmark's mixed runs make them: set, condition (5/5/3%, 10/10/5%),
// then model. Audio rules are found here and judged on the tunes.
void BM_FollowSynthesisedMixedErrors(benchmark::State& state) {
    const auto set = state.range(0);
    accuracy_bench::Condition c = accuracy_bench::tune_conditions[5 + state.range(1)];
    c.drift = 0.3;
    c.rubato = set == 0 ? 0.08 : 0.05;
    const auto kind = set == 0   ? accuracy_bench::Pieces::plain
                      : set == 1 ? accuracy_bench::Pieces::varied
                                 : accuracy_bench::Pieces::ornamented;
    follow_synthesised(state, c, kind, state.range(2), {0, 2 * accuracy_bench::pieces});
}

BENCHMARK(BM_FollowSynthesisedTunes)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(accuracy_bench::tune_conditions) - 1,
                                               1),
                   {0, 2, 3, 4, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FollowSynthesisedMixedErrors)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {4, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The first pieces, the varied ones, then the ornamented ones; the earlier model (0), the
// present one with the audio road's decoding as before (1), the present one before the one
// passed note (2), before the passed notes heard (3), before the passed notes onto a note
// (4), the present one (5).
BENCHMARK(BM_FollowSynthesisedPiano)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(audio_conditions) - 1, 1),
                   {0, 1, 2},
                   {0, 1, 2, 3, 4, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
