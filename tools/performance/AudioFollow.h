// Follows a rendered performance from audio: the performance's MIDI notes are rendered
// as harmonic tones (partial k at 1/k, a 5 ms attack, a slow decay, a faint noise
// floor), cut into analysis windows as the audio road cuts them and analysed one by
// one, each spectrum aligned through the object's analysis target in simulated time.
#pragma once

#include "Follow.h"

#include "Listening/AudioAnalysis.h"
#include "Listening/AudioFollowTarget.h"
#include "Listening/AudioFrameObservation.h"

#include <cmath>
#include <functional>
#include <vector>

namespace perf {

inline std::vector<float> render_tones(const Performance& p, float rate) {
    std::vector<float> out(static_cast<std::size_t>(p.length * rate), 0.0f);
    unsigned noise = 12345;
    for (float& s : out) {
        noise = noise * 1103515245u + 12345u;
        s = 1e-4f * (static_cast<float>((noise >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    const double pi = std::acos(-1.0);
    for (std::size_t i = 0; i < p.midi.size(); ++i) {
        const MidiNote& on = p.midi[i];
        if (on.velocity == 0) continue;
        double off = p.length;
        for (std::size_t j = i + 1; j < p.midi.size(); ++j)
            if (p.midi[j].pitch == on.pitch && p.midi[j].velocity == 0) {
                off = p.midi[j].time;
                break;
            }
        const double f0 = 440.0 * std::pow(2.0, (on.pitch - 69.0) / 12.0);
        const auto first = static_cast<std::size_t>(on.time * rate);
        const auto last = std::min(out.size(), static_cast<std::size_t>(off * rate));
        const double gain = 0.2 * on.velocity / 100.0;
        for (std::size_t n = first; n < last; ++n) {
            const double t = static_cast<double>(n - first) / rate;
            // A 20 ms release keeps the note's end from clicking.
            const double release = std::min(1.0, (off - on.time - t) / 0.02);
            const double env = std::min(1.0, t / 0.005) * std::exp(-1.5 * t) * release;
            double v = 0;
            for (int k = 1; k <= 8 && k * f0 < rate / 2; ++k)
                v += std::sin(2 * pi * k * f0 * t) / k;
            out[n] += static_cast<float>(gain * env * v);
        }
    }
    return out;
}

// The object's audio analysis wired to a follower of a score in simulated time: each
// window analysed is dated at its last sample.
struct AudioFollower {
    AudioFollower(Score* score, float rate, std::size_t window, std::size_t hop)
        : rate(rate), window(window), host(score), frame(window) {
        aligner.set_host(&host);
        aligner.setScore(score);
        aligner.use_audio_observation();
        analysis.analysis_changed(rate, window, hop);
        aligner.wait_Position(1);
    }
    // Analyses the window of `audio` that ends before sample `end` (zeros before the start).
    void analyse_until(const std::vector<float>& audio, std::size_t end) {
        for (std::size_t i = 0; i < window; ++i)
            frame[i] = end + i >= window ? audio[end + i - window] : 0.0f;
        host.now = static_cast<double>(end) / rate;
        analysis.analyse_window(frame.data(), frame.size());
    }

    float rate;
    std::size_t window;
    StandaloneListeningHost host;
    CorvAlign aligner;
    AudioFollowTarget target{aligner, {}, [this] { return host.now; }};
    AudioAnalysis analysis{target};
    std::vector<float> frame;
};

// The audio observation as it was before strokes were heard in the window's newest
// quarter: strokes from the whole window, entering weighed 4 within 4 frames of a stroke
// and 0.05 elsewhere. The benchmarks follow both on the same performances.
inline void earlier_audio_model(AudioFrameObservation& a) {
    a.recent_onsets = false;
    a.entry_frames = 4;
    a.entry_at_onset = 4.0;
    a.entry_without_onset = 0.05;
}

// The audio road's decoding as it was before a frame decoded on a tie in a silence was
// kept, short notes passed over were reported, a note left out was moved past and short
// notes overdue were let through without a stroke: the benchmarks follow both.
inline void audio_decoding_before(CorvAlign& a) {
    AudioReportSettings& r = a.report_settings().audio;
    r.tie_not_silent = false;
    r.passed_short_notes = false;
    r.left_out_moves = false;
    r.overdue_short_notes = false;
    r.passed_single_note = false;
    r.passed_heard_notes = false;
    r.passed_onto_note = false;
}

// The audio road's decoding as it was before the played notes a report onto a note passes
// over were reported on the way whatever the strokes heard: the benchmarks follow both.
inline void audio_onto_note_before(CorvAlign& a) {
    a.report_settings().audio.passed_onto_note = false;
}

// The audio road's decoding as it was before the played notes a report passes over were
// reported on the way when as many strokes were heard: the benchmarks follow both.
inline void audio_heard_passed_before(CorvAlign& a) {
    audio_onto_note_before(a);
    a.report_settings().audio.passed_heard_notes = false;
}

// The audio road's decoding as it was before the one played note a report at a stroke
// passes over was reported on the way: the benchmarks follow both.
inline void audio_single_passed_before(CorvAlign& a) {
    audio_heard_passed_before(a);
    a.report_settings().audio.passed_single_note = false;
}

// `setup` and `aligner_setup` may change the audio observation's and the aligner's settings
// before the first window, to compare models.
inline Accuracy follow_audio(const std::vector<ScoreNote>& notes, const Performance& perf,
                             double bpm, double within = 0.3,
                             const std::function<void(AudioFrameObservation&)>& setup = nullptr,
                             const std::function<void(CorvAlign&)>& aligner_setup = nullptr) {
    constexpr float rate = 44100.0f;
    constexpr std::size_t window = 4096, hop = 512;
    auto built = build_score(notes, bpm);
    AudioFollower f(built->score.get(), rate, window, hop);
    if (setup && f.aligner.audio()) setup(*f.aligner.audio());
    if (aligner_setup) aligner_setup(f.aligner);
    const std::vector<float> audio = render_tones(perf, rate);
    for (std::size_t end = hop; end <= audio.size(); end += hop)
        f.analyse_until(audio, end);
    return measure(perf, f.host, within);
}

} // namespace perf
