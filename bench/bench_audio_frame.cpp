// The listening machine's per-frame audio cost at 44.1 kHz, window 4096, hop 512: the
// magnitude spectrum of one window, then the observation of a decoding window's pitch
// sets (21 states: notes, chords and rests, each registered as the states do), and the
// two together. The inference is not part of this program.
#include "Dsp/SpectralFrontEnd.h"
#include "Listening/AudioObservation.h"
#include "Platform/Max/ext_console.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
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

} // namespace
