// Renders a score as a MIDI performance whose true onset date is known for every event:
// a tempo that drifts slowly over the piece, rubato on each inter-onset interval, spread
// chords, and wrong, missed and extra notes at given rates. Seeded, so a run is repeatable.
#pragma once

#include "Smf.h"

#include <algorithm>
#include <cmath>
#include <functional>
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
    // Besides the drift: the tempo factor at score note i (1 keeps the written tempo,
    // above 1 faster), for sudden changes of tempo and phrases slowed at their end.
    std::function<double(std::size_t)> tempo;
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

// A tune as dance and song tunes are written, with the way it is played: phrases of four
// bars in 2, 3 or 4 beats, each phrase played twice with its second ending changed (so
// that passages recur, as they do in such tunes), bars filled from a few rhythmic
// figures (dotted notes, runs of eighths and sixteenths), a melody by steps and leaps in a
// major or minor mode, a drone fifth or third struck with the first beat of some bars,
// and each phrase closed by a long note, a rest after it one time in three.
struct Tune {
    std::vector<ScoreNote> notes;
    // Per note: the tempo factor the musician takes there. Each pair of phrases has a
    // tempo of its own (a sudden change of up to 25% either way at the section's
    // start), the last bar of a phrase slows down towards its end, and a phrase's long
    // last note is held longer one time in four.
    std::vector<double> tempo;
};

inline Tune tune_score(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const int beats_per_bar = 2 + static_cast<int>(rng() % 3);
    const int major[] = {0, 2, 4, 5, 7, 9, 11}, minor[] = {0, 2, 3, 5, 7, 8, 10};
    const int* mode = rng() % 2 ? major : minor;
    const int tonic = 50 + static_cast<int>(rng() % 9);
    // One beat's figures, in beats.
    const std::vector<std::vector<double>> figures = {
        {1}, {1}, {0.5, 0.5}, {0.5, 0.5}, {0.75, 0.25}, {0.25, 0.25, 0.5}, {0.25, 0.25, 0.25, 0.25},
    };
    const double section_tempi[] = {0.8, 0.9, 1.0, 1.0, 1.12, 1.25};
    auto pitch_of = [&](int degree) {
        const int octave = degree >= 0 ? degree / 7 : -((6 - degree) / 7);
        return tonic + 12 * octave + mode[degree - 7 * octave];
    };
    Tune t;
    int degree = 7 + static_cast<int>(rng() % 5);
    double section = 1.0;
    for (int phrase = 0; t.notes.size() < n; ++phrase) {
        if (phrase % 4 == 0) section = section_tempi[rng() % 6];
        // The phrase as first written: its bars' notes, its last bar's notes at the end.
        std::vector<ScoreNote> body;
        std::size_t last_bar = 0;
        for (int bar = 0; bar < 4; ++bar) {
            if (bar == 3) last_bar = body.size();
            for (int beat = 0; beat < beats_per_bar;) {
                const bool closing = bar == 3 && beat >= beats_per_bar - 2;
                std::vector<double> figure = figures[rng() % figures.size()];
                if (closing) figure = {static_cast<double>(beats_per_bar - beat)};
                for (double d : figure) {
                    const unsigned move = rng() % 100;
                    degree += move < 15   ? 0
                              : move < 75 ? (rng() % 2 ? 1 : -1)
                              : move < 92 ? (rng() % 2 ? 2 : -2)
                                          : (rng() % 2 ? 4 : -3);
                    degree = std::clamp(degree, 2, 14);
                    if (closing) degree = rng() % 2 ? 7 : 11;
                    ScoreNote note{d, {pitch_of(degree)}};
                    if (beat == 0 && d >= 1 && rng() % 4 == 0)
                        note.pitches.push_back(rng() % 2 ? pitch_of(degree - 4)
                                                         : pitch_of(degree + 2));
                    body.push_back(note);
                }
                beat += closing ? beats_per_bar - beat : 1;
            }
        }
        const bool rest = rng() % 3 == 0;
        const bool fermata = rng() % 4 == 0;
        // Played twice, the second time with a new last bar ending on the tonic.
        for (int time = 0; time < 2 && t.notes.size() < n; ++time) {
            if (time == 1)
                for (std::size_t i = last_bar; i < body.size(); ++i)
                    body[i].pitches = {
                        pitch_of(i + 1 == body.size() ? 7 : 7 + static_cast<int>(rng() % 5))};
            for (std::size_t i = 0; i < body.size() && t.notes.size() < n; ++i) {
                // The last bar slows down by up to 20% towards its end.
                const double slowing = i >= last_bar
                                           ? 1 - 0.2 * static_cast<double>(i - last_bar + 1) /
                                                     static_cast<double>(body.size() - last_bar)
                                           : 1.0;
                const bool held = fermata && i + 1 == body.size();
                t.notes.push_back(body[i]);
                t.tempo.push_back(section * slowing * (held ? 0.6 : 1.0));
            }
            if (rest && t.notes.size() < n) {
                t.notes.push_back({1, {}});
                t.tempo.push_back(section);
            }
        }
    }
    return t;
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
        const double factor = (1 + o.drift * std::sin(2 * pi * beat / std::max(total, 1e-9))) *
                              (o.tempo ? o.tempo(i) : 1.0);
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
