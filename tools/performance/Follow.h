// Follows a rendered performance with the listening machine in simulated time and
// measures how well it did: the share of played events reported within 100 ms of their
// true onset, the median and 95th-percentile latency, and the share of played events
// never reported.
#pragma once

#include "PerformanceGenerator.h"

#include "Listening/CorvAlign.h"
#include "Listening/ListeningHost.h"
#include "Tree/Pitch.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace perf {

// A score built through the parser's calls, owning the pitch records the parser would.
struct BuiltScore {
    ScoreOwner owner;
    std::vector<std::unique_ptr<Pitch>> pitches;
    std::vector<std::unique_ptr<Score::PitchSet>> sets;
    std::unique_ptr<Score> score;
};

inline std::unique_ptr<BuiltScore> build_score(const std::vector<ScoreNote>& notes, double bpm) {
    auto b = std::make_unique<BuiltScore>();
    b->score = std::make_unique<Score>(&b->owner, "performance", false, false);
    b->score->parsing_bpm(static_cast<float>(bpm));
    for (const auto& n : notes) {
        auto set = std::make_unique<Score::PitchSet>();
        for (int p : n.pitches) {
            b->pitches.push_back(std::make_unique<Pitch>(Pitch::MIDI_NOTE, static_cast<float>(p)));
            set->push_back(b->pitches.back().get());
        }
        if (set->empty())
            b->score->parsing_note(nullptr, n.beats, nullptr, noloc); // a rest
        else if (set->size() == 1)
            b->score->parsing_note((*set)[0], n.beats, nullptr, noloc);
        else
            b->score->parsing_chord(set.get(), n.beats, nullptr, noloc);
        b->sets.push_back(std::move(set));
    }
    b->score->finalizeParsing();
    return b;
}

struct Accuracy {
    size_t played = 0;
    size_t within = 0;
    size_t unreported = 0;
    // Detection date minus true onset, in seconds, of every reported event.
    std::vector<double> latencies;
    // Per score note: the date of its first report, NaN when it was never reported.
    std::vector<double> first_report;
    double median_latency() const { return quantile(0.5); }
    double p95_latency() const { return quantile(0.95); }
    double quantile(double q) const {
        if (latencies.empty()) return 0;
        std::vector<double> v = latencies;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    }
    double share_within() const { return played ? static_cast<double>(within) / played : 0; }
    // The share of played events first reported within `window` of their onset.
    double share_within(double window) const {
        return share_of([window](double l) { return std::fabs(l) <= window; });
    }
    // The share of played events first reported more than 100 ms before their onset.
    double share_early() const {
        return share_of([](double l) { return l < -0.1; });
    }
    template <class Pred>
    double share_of(Pred pred) const {
        const auto n = std::count_if(latencies.begin(), latencies.end(), pred);
        return played ? static_cast<double>(n) / static_cast<double>(played) : 0;
    }
    double share_unreported() const {
        return played ? static_cast<double>(unreported) / played : 0;
    }
};

// Score note i is event i + 1: the first report of each played event (`first`, by event
// index) against its true onset. Written rests are not played events.
inline Accuracy measure(const Performance& perf, const std::map<long, double>& first,
                        double within) {
    Accuracy a;
    for (std::size_t i = 0; i < perf.truth.size(); ++i) {
        const auto report = first.find(static_cast<long>(i) + 1);
        a.first_report.push_back(report == first.end() ? std::nan("") : report->second);
        if (std::isnan(perf.truth[i]) || (i < perf.rest.size() && perf.rest[i])) continue;
        ++a.played;
        auto it = first.find(static_cast<long>(i) + 1);
        if (it == first.end()) {
            ++a.unreported;
            continue;
        }
        const double latency = it->second - perf.truth[i];
        a.latencies.push_back(latency);
        if (std::fabs(latency) <= within) ++a.within;
    }
    return a;
}

inline Accuracy measure(const Performance& perf, const StandaloneListeningHost& host,
                        double within = 0.1) {
    std::map<long, double> first;
    // Measured when the report is made, not at the date it gives the event: an event
    // reported late and dated back still fires its actions late.
    for (const auto& d : host.detections())
        first.emplace(d.index, d.made);
    return measure(perf, first, within);
}

// MIDI events are delivered before the frame that follows their date, as the host's poll
// would. `setup` may change the aligner's settings before it is placed, to compare models.
inline Accuracy follow(const std::vector<ScoreNote>& notes, const Performance& perf, double bpm,
                       int window_length = 21,
                       const std::function<void(CorvAlign&)>& setup = nullptr) {
    auto built = build_score(notes, bpm);
    StandaloneListeningHost host(built->score.get());
    CorvAlign aligner;
    // The MIDI input declared, as the object declares it: MIDI inference stops in a
    // silence only where an input is declared.
    std::map<std::string, int> inputs{{"MIDI", 0}};
    aligner.set_obs_iomap(&inputs);
    aligner.set_host(&host);
    aligner.setScore(built->score.get());
    aligner.inference_decode_window_length(window_length);
    if (setup) setup(aligner);
    aligner.wait_Position(1);
    const double period = aligner.frame_period();
    size_t next = 0;
    for (double now = period; now <= perf.length; now += period) {
        while (next < perf.midi.size() && perf.midi[next].time <= now) {
            const MidiNote& m = perf.midi[next++];
            aligner.midi_input({static_cast<float>(m.pitch), static_cast<float>(m.velocity)});
        }
        host.now = now;
        aligner.Align(now);
    }
    return measure(perf, host);
}

// Each played event reported more than 100 ms off its onset, or never, one line each with
// the notes around it as written and as played, `prefix` first: the misses a mend is
// looked for in.
inline void print_misses(std::FILE* out, const std::vector<ScoreNote>& score, const Performance& p,
                         const Accuracy& a, const std::string& prefix = "") {
    const auto pitches = [](const std::vector<int>& list) {
        std::string s;
        for (int q : list)
            s += (s.empty() ? "" : "+") + std::to_string(q);
        return s;
    };
    const auto written = [&](std::size_t i) {
        const ScoreNote& n = score[i];
        if (n.pitches.empty()) return std::string("rest");
        if (std::isnan(p.truth[i])) return pitches(n.pitches) + "(left out)";
        if (!p.wrong[i].empty()) return pitches(n.pitches) + "(played " + pitches(p.wrong[i]) + ")";
        return pitches(n.pitches);
    };
    for (std::size_t i = 0; i < score.size(); ++i) {
        if (p.rest[i] || std::isnan(p.truth[i])) continue;
        const double report = a.first_report[i];
        if (!std::isnan(report) && std::fabs(report - p.truth[i]) <= 0.1) continue;
        std::fprintf(out, "%sevent %zu (%s, %g beats) at %.3f s: ", prefix.c_str(), i + 1,
                     written(i).c_str(), score[i].beats, p.truth[i]);
        if (std::isnan(report))
            std::fprintf(out, "never reported");
        else
            std::fprintf(out, "reported %+.0f ms", 1000 * (report - p.truth[i]));
        std::fprintf(out, "; before:");
        for (std::size_t k = i > 3 ? i - 3 : 0; k < i; ++k)
            std::fprintf(out, " %s/%g", written(k).c_str(), score[k].beats);
        std::fprintf(out, "; after:");
        for (std::size_t k = i + 1; k < std::min(score.size(), i + 3); ++k)
            std::fprintf(out, " %s/%g", written(k).c_str(), score[k].beats);
        std::fprintf(out, "\n");
    }
}

} // namespace perf
