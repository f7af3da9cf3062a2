// Renders a score as a MIDI performance whose true onset date is known for every event:
// a tempo that drifts slowly over the piece, rubato on each inter-onset interval, spread
// chords, and wrong, missed and extra notes at given rates. Seeded, so a run is repeatable.
#pragma once

#include "Smf.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace perf {

struct ScoreNote {
    double beats;             // written duration
    std::vector<int> pitches; // MIDI numbers; several make a chord, none a rest; one
                              // negative pitch ties the note before on (no stroke)
    bool tied() const { return pitches.size() == 1 && pitches[0] < 0; }
};

struct PerformanceOptions {
    double bpm = 60;
    // Peak relative change of the tempo: it swings by this much above and below the
    // written tempo over the piece (0.3 is +-30%).
    double drift = 0.3;
    // Standard deviation of the log-ratio applied to each interval.
    double rubato = 0.05;
    double wrong = 0, missed = 0, extra = 0;
    // Notes of a chord start within this many seconds of each other.
    double chord_spread = 0.015;
    // Share of the interval a note is held.
    double legato = 0.9;
    unsigned seed = 1;
};

struct Performance {
    std::vector<MidiNote> midi;
    // Per score note: its onset in seconds, NaN when the musician left it out.
    std::vector<double> truth;
    // Per score note: a written rest or a tied note. Its onset is where it is due, but
    // nothing marks it in the performance, so it is not counted as played.
    std::vector<bool> rest;
    // Per score note: the pitches played for it when the musician played it wrong.
    std::vector<std::vector<int>> wrong;
    double length = 0;
};

inline std::vector<ScoreNote> random_score(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const double durations[] = {0.5, 1, 1, 1, 1.5, 2};
    std::vector<ScoreNote> score;
    int pitch = 64;
    for (size_t i = 0; i < n; ++i) {
        ScoreNote note;
        note.beats = durations[rng() % 6];
        // A melody moving by small steps, turning back at the instrument's range.
        pitch += static_cast<int>(rng() % 9) - 4;
        if (pitch < 48) pitch += 12;
        if (pitch > 84) pitch -= 12;
        note.pitches = {pitch};
        if (rng() % 6 == 0) note.pitches.push_back(pitch + (rng() % 2 ? 4 : 7));
        score.push_back(note);
    }
    return score;
}

// A score closer to what musicians play than `random_score`: written rests of 1/2 to 4
// beats (never two in a row), repeated notes and chords, chords of two to four notes, and
// a melody by steps of up to four semitones.
inline std::vector<ScoreNote> varied_score(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const double durations[] = {0.5, 1, 1, 1, 1.5, 2};
    const double rests[] = {0.5, 1, 1, 1.5, 2, 3, 4};
    std::vector<ScoreNote> score;
    std::vector<int> last;
    int pitch = 64;
    for (size_t i = 0; i < n; ++i) {
        ScoreNote note;
        const unsigned kind = rng() % 100;
        if (i > 0 && !score.back().pitches.empty() && kind < 12) {
            note.beats = rests[rng() % 7];
            score.push_back(note);
            continue;
        }
        note.beats = durations[rng() % 6];
        if (!last.empty() && kind < 24) {
            note.pitches = last;
        } else {
            pitch += static_cast<int>(rng() % 9) - 4;
            if (pitch < 48) pitch += 12;
            if (pitch > 80) pitch -= 12;
            note.pitches = {pitch};
            const unsigned chord = rng() % 100;
            if (chord < 12) {
                note.pitches.push_back(pitch + (rng() % 2 ? 4 : 7));
            } else if (chord < 24) {
                // A triad, with its octave or its seventh as a fourth note half the time.
                const int third = rng() % 2 ? 4 : 3;
                note.pitches.insert(note.pitches.end(), {pitch + third, pitch + 7});
                if (rng() % 2) note.pitches.push_back(pitch + (rng() % 2 ? 12 : 10));
            }
        }
        last = note.pitches;
        score.push_back(note);
    }
    return score;
}

// A varied score with the ornaments of real scores besides: notes tied over (about one
// event in twelve), grace notes (an eighth of a beat a step or two off the note they
// lead to, one in twelve) and fast written-out trills (six to eight notes of an eighth of
// a beat between a note and the note a tone or semitone above, one in twenty).
inline std::vector<ScoreNote> ornamented_score(size_t n, unsigned seed) {
    std::vector<ScoreNote> base = varied_score(n, seed);
    std::mt19937 rng(seed + 1000);
    std::vector<ScoreNote> score;
    for (const ScoreNote& note : base) {
        if (score.size() >= n) break;
        const unsigned kind = rng() % 100;
        const bool single = note.pitches.size() == 1;
        if (single && kind < 8) {
            const int p = note.pitches[0];
            score.push_back({0.125, {p + (rng() % 2 ? 1 : -1) * static_cast<int>(1 + rng() % 2)}});
            score.push_back(note);
        } else if (single && kind < 13) {
            const int p = note.pitches[0], upper = p + 1 + static_cast<int>(rng() % 2);
            const int count = 6 + static_cast<int>(rng() % 3);
            for (int k = 0; k < count; ++k)
                score.push_back({0.125, {k % 2 ? upper : p}});
        } else {
            score.push_back(note);
        }
        if (single && !score.back().tied() && rng() % 100 < 8)
            score.push_back({note.beats, {-score.back().pitches[0]}});
    }
    score.resize(std::min(score.size(), n));
    return score;
}

inline Performance render(const std::vector<ScoreNote>& score, const PerformanceOptions& o) {
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> rubato(0, o.rubato > 0 ? o.rubato : 1e-12);
    double total = 0;
    for (const auto& n : score)
        total += n.beats;
    const double pi = std::acos(-1.0);
    Performance p;
    double t = 1.0, beat = 0;
    // The note-off of the note played last (its first pitch), which a tie holds on.
    std::size_t held = std::numeric_limits<std::size_t>::max();
    for (size_t i = 0; i < score.size(); ++i) {
        const ScoreNote& n = score[i];
        const double factor = 1 + o.drift * std::sin(2 * pi * beat / std::max(total, 1e-9));
        const double seconds = n.beats * 60 / (o.bpm * factor) * std::exp(rubato(rng));
        const double r = u(rng);
        const bool rest = n.pitches.empty();
        p.rest.push_back(rest || n.tied());
        p.wrong.emplace_back();
        if (n.tied()) {
            // The note before, as it was played, is held on through this one.
            if (held < p.midi.size()) p.midi[held].time = t + seconds * o.legato;
            p.truth.push_back(t);
        } else if (r < o.missed && !rest) {
            held = std::numeric_limits<std::size_t>::max();
            p.truth.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            p.truth.push_back(t);
            const bool wrong = r < o.missed + o.wrong;
            for (size_t k = 0; k < n.pitches.size(); ++k) {
                int pitch = n.pitches[k];
                // A wrong note replaces the first pitch by a neighbour one or two semitones off.
                if (wrong && k == 0)
                    pitch += (rng() % 2 ? 1 : -1) * static_cast<int>(1 + rng() % 2);
                if (wrong) p.wrong.back().push_back(pitch);
                const double on = t + (k ? u(rng) * o.chord_spread : 0);
                p.midi.push_back({on, pitch, 90});
                p.midi.push_back({t + seconds * o.legato, pitch, 0});
                if (k == 0) held = p.midi.size() - 1;
            }
        }
        if (u(rng) < o.extra && !rest && !n.tied()) {
            // An extra short note somewhere inside the interval, a few semitones away.
            const double on = t + seconds * (0.3 + 0.4 * u(rng));
            const int pitch =
                n.pitches[0] + static_cast<int>(rng() % 7) - 3 + 12 * (rng() % 2 ? 1 : -1);
            p.midi.push_back({on, pitch, 70});
            p.midi.push_back({on + std::min(0.08, seconds * 0.2), pitch, 0});
        }
        t += seconds;
        beat += n.beats;
    }
    p.length = t + 1.0;
    std::stable_sort(p.midi.begin(), p.midi.end(), [](const MidiNote& a, const MidiNote& b) {
        return a.time < b.time || (a.time == b.time && a.velocity < b.velocity);
    });
    return p;
}

} // namespace perf
