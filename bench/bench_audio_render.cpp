// How closely an object follows a sounding instrument: the performances of the MIDI
// accuracy benchmark are rendered to WAV files with fluidsynth and the General MIDI
// soundfont (an acoustic grand piano), read back as the command-line host reads them,
// and followed through a whole object in simulated time. The counters are the figures
// of docs/listening-accuracy.md. Skipped, with the reason, where fluidsynth or the
// soundfont is missing.
#include "../tools/performance/CoreAudioFollow.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Targets/Host/PerformanceFiles.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const char* const soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct Condition {
    const char* name;
    double drift, rubato, wrong, missed, extra;
};

const Condition conditions[] = {
    {"clean", 0.3, 0.05, 0, 0, 0},
    {"wrong 5%", 0.3, 0.05, 0.05, 0, 0},
    {"missed 5%", 0.3, 0.05, 0, 0.05, 0},
    {"extra 5%", 0.3, 0.05, 0, 0, 0.05},
};

// The rendered files live in a private folder of their own for the run.
struct RenderFolder {
    RenderFolder() {
        std::string why;
        if (!make_private_folder("corvala-render", path, why)) path.clear();
    }
    ~RenderFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string path;
};

void BM_FollowSynthesisedPiano(benchmark::State& state) {
    const Condition& c = conditions[state.range(0)];
    state.SetLabel(c.name);
    if (!program_in_path("fluidsynth") || access(soundfont, R_OK) != 0) {
        state.SkipWithError("fluidsynth or the General MIDI soundfont is missing "
                            "(packages fluidsynth, fluid-soundfont-gm)");
        return;
    }
    if (!corvala_host::audio_files_supported()) {
        state.SkipWithError("this build reads no audio files (libsndfile1-dev)");
        return;
    }
    RenderFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no private folder for the rendered files");
        return;
    }
    constexpr int pieces = 8;
    constexpr std::size_t notes_per_piece = 150;
    constexpr double rate = 44100.0;
    perf::Accuracy total;
    std::size_t within_100 = 0;
    for (auto _ : state) {
        total = {};
        within_100 = 0;
        for (int k = 0; k < pieces; ++k) {
            const auto score = perf::random_score(notes_per_piece, 100 + k);
            perf::PerformanceOptions o;
            o.bpm = 60 + 10 * k;
            o.drift = c.drift;
            o.rubato = c.rubato;
            o.wrong = c.wrong;
            o.missed = c.missed;
            o.extra = c.extra;
            o.seed = 7 + k;
            const perf::Performance p = perf::render(score, o);
            const std::string stem = folder.path + "/piece" + std::to_string(k);
            std::ofstream(stem + ".score") << perf::score_text(score, o.bpm);
            std::string why;
            if (!perf::write_smf(stem + ".mid", p.midi) ||
                !perf::render_with_synth(soundfont, stem + ".mid", stem + ".wav", rate, why)) {
                state.SkipWithError(("rendering failed: " + why).c_str());
                return;
            }
            const corvala_host::AudioPerformance audio =
                corvala_host::read_audio_performance(stem + ".wav", std::nullopt);
            if (!audio.ok()) {
                state.SkipWithError(audio.error.c_str());
                return;
            }
            std::map<long, double> first;
            if (!perf::follow_audio_through_core(stem + ".score", audio.samples,
                                                 audio.samplerate, first, why)) {
                state.SkipWithError(why.c_str());
                return;
            }
            const perf::Accuracy a = perf::measure(p, first, 0.3);
            total.played += a.played;
            total.within += a.within;
            total.unreported += a.unreported;
            total.latencies.insert(total.latencies.end(), a.latencies.begin(), a.latencies.end());
            for (double l : a.latencies)
                within_100 += std::fabs(l) <= 0.1;
        }
    }
    reset_global_error_counter();
    const double played = static_cast<double>(total.played);
    state.counters["within_300ms_%"] = 100 * total.share_within();
    state.counters["within_100ms_%"] = played ? 100 * within_100 / played : 0;
    state.counters["unreported_%"] = 100 * total.share_unreported();
    state.counters["median_latency_ms"] = 1000 * total.median_latency();
    state.counters["p95_latency_ms"] = 1000 * total.p95_latency();
    state.counters["events"] = played;
}

BENCHMARK(BM_FollowSynthesisedPiano)
    ->DenseRange(0, std::size(conditions) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
