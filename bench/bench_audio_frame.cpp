// The listening machine's per-frame audio cost at 44.1 kHz, window 4096, hop 512: the
// magnitude spectrum of one window, then the observation of a decoding window's pitch
// sets (21 states: notes, chords and rests, each registered as the states do), and the
// two together; the whole frame (spectrum, observation, inference and decoding) while a
// performance of a 1,000-event score is followed; then one simulated hour through the
// whole road (blocks of 64, paced to the analysis thread), reporting how much the
// resident memory grew after the first minute.
#include "../tools/performance/AudioFollow.h"
#include "Dsp/AudioRoad.h"
#include "Dsp/SpectralFrontEnd.h"
#include "Listening/AudioFrameObservation.h"
#include "Listening/AudioObservation.h"
#include "Platform/Max/ext_console.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t window = 4096;

std::vector<float> played_frame() {
    // An A4 with a few partials over some noise.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> x(window);
    for (std::size_t i = 0; i < window; ++i) {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2 * std::numbers::pi * 440.0 * h * i / 44100.0) / h;
        x[i] = static_cast<float>(0.3 * v) + noise(rng);
    }
    return x;
}

std::vector<AudioPitchSet> decoding_window(int states) {
    std::vector<AudioPitchSet> sets;
    for (int i = 0; i < states; ++i) {
        if (i % 5 == 4)
            sets.push_back({{}, 0.3f});
        else if (i % 3 == 0)
            sets.push_back({{float(55 + i), float(59 + i), float(62 + i)}, 0.3f});
        else
            sets.push_back({{float(60 + i)}, 0.3f});
    }
    return sets;
}

void observe(AudioObservation& obs, const std::vector<float>& spectrum,
             const std::vector<AudioPitchSet>& sets) {
    obs.begin_frame(spectrum);
    for (const auto& s : sets)
        obs.register_pitch_set(s, true);
    obs.end_frame();
}

void BM_Spectrum(benchmark::State& state) {
    SpectralFrontEnd fe;
    fe.set_analysis(44100.0f, window, 512);
    std::vector<float> frame = played_frame(), out;
    for (auto _ : state) {
        fe.magnitudes(frame.data(), window, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Spectrum)->Unit(benchmark::kMicrosecond);

void BM_Observation(benchmark::State& state) {
    host_console::set_echo(false);
    SpectralFrontEnd fe;
    fe.set_analysis(44100.0f, window, 512);
    std::vector<float> frame = played_frame(), spectrum;
    fe.magnitudes(frame.data(), window, spectrum);
    AudioObservation obs;
    const auto sets = decoding_window(static_cast<int>(state.range(0)));
    observe(obs, spectrum, sets); // templates are built once per entry, not per frame
    for (auto _ : state) {
        observe(obs, spectrum, sets);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Observation)->Arg(21)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_SpectrumAndObservation(benchmark::State& state) {
    host_console::set_echo(false);
    SpectralFrontEnd fe;
    fe.set_analysis(44100.0f, window, 512);
    std::vector<float> frame = played_frame(), spectrum;
    AudioObservation obs;
    const auto sets = decoding_window(21);
    fe.magnitudes(frame.data(), window, spectrum);
    observe(obs, spectrum, sets);
    for (auto _ : state) {
        fe.magnitudes(frame.data(), window, spectrum);
        observe(obs, spectrum, sets);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpectrumAndObservation)->Unit(benchmark::kMicrosecond);

// The observation as the aligner asks it on the audio road: the stroke detector's pass
// over the spectrum of the window's newest quarter, then each pitch set's value (weighed
// by what rose there) and entry weight. Two frames alternate, one four times louder, so
// that a stroke, whose frame weighs the rise, is heard as often as the detector allows
// (one frame in four).
void BM_FrameObservationWithStrokes(benchmark::State& state) {
    host_console::set_echo(false);
    SpectralFrontEnd fe, recent_fe;
    fe.set_analysis(44100.0f, window, 512);
    recent_fe.set_analysis(44100.0f, window / 4, 512);
    std::vector<float> frame = played_frame(), quiet, loud, recent_quiet, recent_loud;
    fe.magnitudes(frame.data(), window, quiet);
    recent_fe.magnitudes(frame.data() + 3 * window / 4, window / 4, recent_quiet);
    loud = quiet;
    for (float& v : loud)
        v *= 4.0f;
    recent_loud = recent_quiet;
    for (float& v : recent_loud)
        v *= 4.0f;
    AudioFrameObservation obs;
    std::vector<PitchClass> classes;
    for (const AudioPitchSet& s : decoding_window(21))
        classes.emplace_back(s.pitches, s.variance);
    bool louder = false;
    for (auto _ : state) {
        obs.set_spectrum(louder ? loud : quiet, louder ? recent_loud : recent_quiet);
        louder = !louder;
        obs.prepare_frame();
        double sum = 0.0;
        for (const PitchClass& pc : classes)
            sum += obs.value(pc) * obs.entry(pc);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FrameObservationWithStrokes)->Unit(benchmark::kMicrosecond);

// One whole analysed frame of the audio road while a clean performance of a 1,000-event
// score is followed from harmonic tones. Its first two minutes are rendered (memory
// stays small) and followed over and over, the follower beginning anew each time.
void BM_AudioListeningFrame(benchmark::State& state) {
    host_console::set_echo(false);
    constexpr float rate = 44100.0f;
    constexpr std::size_t hop = 512;
    const auto notes = perf::random_score(static_cast<std::size_t>(state.range(0)), 3);
    perf::PerformanceOptions o;
    o.bpm = 90;
    perf::Performance p = perf::render(notes, o);
    p.length = std::min(p.length, 120.0);
    const std::vector<float> audio = perf::render_tones(p, rate);
    auto built = perf::build_score(notes, o.bpm);
    perf::AudioFollower f(built->score.get(), rate, window, hop);
    std::size_t end = 0;
    for (auto _ : state) {
        end += hop;
        if (end > audio.size()) {
            state.PauseTiming();
            end = hop;
            f.host.set_position(nullptr);
            f.aligner.wait_Position(1);
            state.ResumeTiming();
        }
        f.analyse_until(audio, end);
    }
    state.counters["detections"] = static_cast<double>(f.host.detections().size());
}
BENCHMARK(BM_AudioListeningFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

long resident_kb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * 4;
}

void BM_OneHourThroughTheRoad(benchmark::State& state) {
    host_console::set_echo(false);
    struct Analyser : AudioWindowAnalyser {
        SpectralFrontEnd fe;
        AudioObservation obs;
        std::vector<float> spectrum;
        std::vector<AudioPitchSet> sets = decoding_window(21);
        void analyse_window(float* x, std::size_t n) override {
            if (fe.magnitudes(x, n, spectrum)) observe(obs, spectrum, sets);
        }
        void analysis_changed(float rate, std::size_t window, std::size_t hop) override {
            fe.set_analysis(rate, window, hop);
        }
    };
    for (auto _ : state) {
        Analyser analyser;
        AudioRoad road(analyser);
        road.start();
        road.init_audio_listening(44100.0f);
        std::vector<double> block(64);
        const long blocks_per_minute = 44100L * 60 / 64;
        long before = 0;
        for (long b = 0; b < 60 * blocks_per_minute; ++b) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = 0.3 * std::sin(0.0627 * double(b * 64 + long(i)));
            road.next_block(block.data(), 64);
            // Paced to the analysis (never more than two windows ahead), so that every
            // window is analysed, as when the analysis keeps up with real time.
            const long samples = (b + 1) * 64;
            const long windows = samples < 4096 ? 0 : (samples - 4096) / 512 + 1;
            while (windows - long(road.analysed_count()) > 2)
                std::this_thread::yield();
            if (b == blocks_per_minute) before = resident_kb();
        }
        road.stop();
        state.counters["rss_growth_kB"] = double(resident_kb() - before);
        state.counters["windows_analysed"] = double(road.analysed_count());
    }
}
BENCHMARK(BM_OneHourThroughTheRoad)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
