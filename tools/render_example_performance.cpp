// Renders a MIDI performance of a score with our performance generator, as a musician
// might play it: the written tempo marks, a tempo that drifts over the piece, rubato on
// every interval, and one wrong note. Seeded, so the same command writes the same file:
//
//   render_example_performance SCORE OUT.mid [seed S] [drift D] [rubato R] [wrong K]
//
// K is the event (from 1) played a semitone too high; 0 plays none wrong. Trills are
// played as alternations in sixteenths, rests as silence.
#include "performance/PerformanceGenerator.h"

#include "Parser/parsedriver.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// The score's events as the generator's notes, their durations scaled from their own
// tempo to the reference tempo the generator plays at.
struct Rendered {
    std::vector<perf::ScoreNote> notes;
    std::vector<std::size_t> first_note_of_event; // index into notes, per event from 1
    double reference_bpm = 0;
};

Rendered from_score(const Score& score) {
    Rendered r;
    for (const Event* e : score.events()) {
        if (e->index() == 0) continue; // the start event the loader adds
        const double bpm = e->ScoreTempo() > 0 ? 60.0 / e->ScoreTempo() : 60.0;
        if (r.reference_bpm == 0) r.reference_bpm = bpm;
        const double beats = e->beat_duration() * r.reference_bpm / bpm;
        std::vector<int> pitches;
        for (float p : e->pitch_list())
            if (p > 0) pitches.push_back(static_cast<int>(std::lround(p / 100)));
        r.first_note_of_event.push_back(r.notes.size());
        if (e->type_string() == "TRILL" && pitches.size() > 1) {
            const int strokes = std::max(2, static_cast<int>(std::lround(e->beat_duration() * 4)));
            for (int k = 0; k < strokes; ++k)
                r.notes.push_back({beats / strokes, {pitches[std::size_t(k) % pitches.size()]}});
        } else {
            r.notes.push_back({beats, pitches});
        }
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 != 1) {
        std::cerr << "usage: render_example_performance SCORE OUT.mid [seed S] [drift D] "
                     "[rubato R] [wrong K]\n";
        return 2;
    }
    perf::PerformanceOptions o;
    o.drift = 0.12;
    o.rubato = 0.04;
    o.seed = 7;
    long wrong = 7;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        char* end = nullptr;
        const double v = std::strtod(argv[i + 1], &end);
        if (!end || *end || !std::isfinite(v) || v < 0) {
            std::cerr << "not a number: " << argv[i + 1] << "\n";
            return 2;
        }
        if (key == "seed")
            o.seed = static_cast<unsigned>(v);
        else if (key == "drift")
            o.drift = v;
        else if (key == "rubato")
            o.rubato = v;
        else if (key == "wrong")
            wrong = static_cast<long>(v);
        else {
            std::cerr << "unknown option: " << key << "\n";
            return 2;
        }
    }
    corvala_core core;
    ParseDriver driver;
    driver.core = &core;
    std::unique_ptr<Score> score = driver.parse_file(argv[1]);
    if (!score) {
        std::cerr << argv[1] << ": the score did not load\n";
        return 1;
    }
    Rendered r = from_score(*score);
    if (r.notes.empty()) {
        std::cerr << argv[1] << ": no event to play\n";
        return 1;
    }
    o.bpm = r.reference_bpm;
    perf::Performance p = perf::render(r.notes, o);
    if (wrong > 0 && std::size_t(wrong) <= r.first_note_of_event.size()) {
        const std::size_t n = r.first_note_of_event[std::size_t(wrong) - 1];
        const double onset = p.truth[n];
        if (!r.notes[n].pitches.empty()) {
            const int pitch = r.notes[n].pitches[0];
            bool on_done = false;
            for (perf::MidiNote& m : p.midi) {
                if (m.pitch != pitch || m.time < onset) continue;
                if (!on_done && m.velocity > 0 && m.time == onset) {
                    m.pitch = pitch + 1;
                    on_done = true;
                } else if (on_done && m.velocity == 0) {
                    m.pitch = pitch + 1;
                    break;
                }
            }
        }
    }
    if (!perf::write_smf(argv[2], p.midi)) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    std::printf("%zu events, %zu MIDI messages, %.2f s at %.0f BPM written to %s\n",
                r.first_note_of_event.size(), p.midi.size(), p.length, o.bpm, argv[2]);
    return 0;
}
