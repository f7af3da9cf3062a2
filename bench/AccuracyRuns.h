// What the accuracy benchmarks share, so that their figures compare: the conditions a
// performance is rendered under, the same eight seeded pieces in every run, the tunes
// kept apart from them, the private folder of rendered files and the counters reported.
#pragma once

#include "../tools/performance/Follow.h"

#include "Base/FileAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace accuracy_bench {

struct Condition {
    const char* name;
    double drift, rubato, wrong, missed, extra;
};

// The conditions of the audio benchmarks: each error kind alone, over drift and rubato.
inline constexpr Condition audio_conditions[] = {
    {"clean", 0.3, 0.05, 0, 0, 0},
    {"wrong 5%", 0.3, 0.05, 0.05, 0, 0},
    {"missed 5%", 0.3, 0.05, 0, 0.05, 0},
    {"extra 5%", 0.3, 0.05, 0, 0, 0.05},
};

// The conditions the tunes are followed under: their tempo plan alone, then with a slow
// drift and rubato, each error kind alone, and the errors together as performers make
// them (missed, wrong and extra notes at once).
inline constexpr Condition tune_conditions[] = {
    {"tempo changes", 0, 0, 0, 0, 0},
    {"clean", 0.15, 0.06, 0, 0, 0},
    {"wrong 5%", 0.15, 0.06, 0.05, 0, 0},
    {"missed 5%", 0.15, 0.06, 0, 0.05, 0},
    {"extra 5%", 0.15, 0.06, 0, 0, 0.05},
    {"missed+wrong+extra 5/5/3%", 0.15, 0.06, 0.05, 0.05, 0.03},
    {"missed+wrong+extra 10/10/5%", 0.15, 0.06, 0.10, 0.10, 0.05},
};

inline constexpr int pieces = 8;
// The tunes are 16, so that one event weighs about 0.04 point of a condition.
inline constexpr int tunes = 16;
inline constexpr std::size_t notes_per_piece = 150;

// The pieces a run follows: the first random scores (no rests, chords of two notes, 60 to
// 130 BPM), varied ones (rests, repeated notes and chords, chords of up to four notes,
// 50 to 200 BPM), ornamented ones (varied, with ties, grace notes and fast written-out
// trills besides), or tunes with their tempo plans (`perf::tune_score`), made apart from
// the others so that no rule is fitted on them: mends are judged on them, never tuned
// against them.
enum class Pieces { plain, varied, ornamented, tunes };

// Piece k of any run: its tempo goes through the same eight steps however many pieces
// follow, so that a wider run covers the same tempi.
inline perf::PerformanceOptions piece_options(const Condition& c, int k,
                                              Pieces kind = Pieces::plain) {
    perf::PerformanceOptions o;
    const int step = k % pieces;
    o.bpm = kind == Pieces::plain ? 60 + 10 * step : std::round(50 + 150.0 * step / (pieces - 1));
    o.drift = c.drift;
    o.rubato = c.rubato;
    o.wrong = c.wrong;
    o.missed = c.missed;
    o.extra = c.extra;
    o.seed = 7 + k;
    if (kind == Pieces::tunes) {
        o.bpm = std::round(70 + 90.0 * step / (pieces - 1));
        o.seed = 5000 + k;
    }
    return o;
}

// Piece k of a run of `kind` under options `o`, the tunes' tempo plans set in `o`.
inline std::vector<perf::ScoreNote> piece_score(Pieces kind, int k, perf::PerformanceOptions& o) {
    switch (kind) {
    case Pieces::plain:
        return perf::random_score(notes_per_piece, 100 + k);
    case Pieces::varied:
        return perf::varied_score(notes_per_piece, 200 + k);
    case Pieces::ornamented:
        return perf::ornamented_score(notes_per_piece, 300 + k);
    case Pieces::tunes:
        break;
    }
    perf::Tune t = perf::tune_score(notes_per_piece, 900 + k);
    o.tempo = [tempo = std::move(t.tempo)](std::size_t i) {
        return i < tempo.size() ? tempo[i] : 1.0;
    };
    return t.notes;
}

// The pieces a run follows, by number: the first eight are every run's; with one event
// worth 0.1 point among them, the next ones tell a mend from a lucky draw.
struct PieceRange {
    int first = 0;
    int count = pieces;
};

// Follows the pieces of a run under `c` into `total`: `follow(k, score, options)` answers
// piece k's accuracy, or nothing once it has reported why the run cannot go on (then
// false).
template <class Follow>
bool follow_pieces(const Condition& c, perf::Accuracy& total, Follow follow,
                   Pieces kind = Pieces::plain, PieceRange range = {}) {
    total = {};
    for (int k = range.first; k < range.first + range.count; ++k) {
        perf::PerformanceOptions o = piece_options(c, k, kind);
        const auto score = piece_score(kind, k, o);
        const std::optional<perf::Accuracy> a = follow(k, score, o);
        if (!a) return false;
        total.played += a->played;
        total.within += a->within;
        total.unreported += a->unreported;
        total.latencies.insert(total.latencies.end(), a->latencies.begin(), a->latencies.end());
    }
    return true;
}

// The label of an audio run: its condition, its pieces, and whether the earlier model ran.
inline std::string audio_run_label(const Condition& c, Pieces kind, bool earlier) {
    return std::string(c.name) +
           (kind == Pieces::varied       ? " / varied"
            : kind == Pieces::ornamented ? " / ornamented"
                                         : "") +
           (earlier ? " / earlier" : "");
}

// The figures of docs/perf/listening-accuracy.md.
inline void set_counters(benchmark::State& state, const perf::Accuracy& total) {
    state.counters["within_100ms_%"] = 100 * total.share_within(0.1);
    state.counters["within_300ms_%"] = 100 * total.share_within(0.3);
    state.counters["early_100ms_%"] = 100 * total.share_early();
    state.counters["unreported_%"] = 100 * total.share_unreported();
    state.counters["median_latency_ms"] = 1000 * total.median_latency();
    state.counters["p95_latency_ms"] = 1000 * total.p95_latency();
    state.counters["events"] = static_cast<double>(total.played);
}

// The rendered files of a run live in a private folder of their own; an empty path when
// none could be made.
struct RenderFolder {
    explicit RenderFolder(const std::string& stem) {
        std::string why;
        if (!make_private_folder(stem, path, why)) path.clear();
    }
    ~RenderFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;
    std::string path;
};

} // namespace accuracy_bench
