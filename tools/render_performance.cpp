// Renders a random score as a MIDI performance with known true onsets, for listening
// tests by ear or with other tools:
//
//   render_performance OUT_DIR [notes N] [seed S] [score S] [bpm B] [drift D] [rubato R]
//                      [wrong W] [missed M] [extra E] [varied 0|1|2] [misses 0|1]
//
// writes OUT_DIR/performance.mid (a Standard MIDI File) and OUT_DIR/truth.csv (one line
// per score event: its index and its true onset in seconds, empty when left out), then
// prints how closely the listening machine follows it. `varied 1` renders a score with
// rests, repeated notes and larger chords, `varied 2` one with ties, grace notes and
// fast written-out trills besides; `score S` seeds the score apart from the
// performance (piece k of the accuracy benchmark's varied runs is `score 200+k seed 7+k`
// at its tempo, of its ornamented runs `varied 2 score 300+k seed 7+k`); `misses 1` lists each
// played event reported more than 100 ms off its onset, or never, with the notes around it.
#include "performance/Follow.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::cerr
            << "usage: render_performance OUT_DIR [notes N] [seed S] [score S] [bpm B] [drift D] "
               "[rubato R] [wrong W] [missed M] [extra E] [varied 0|1|2] [misses 0|1]\n";
        return 2;
    }
    const std::string dir = argv[1];
    perf::PerformanceOptions o;
    size_t notes = 200;
    long score_seed = -1;
    int varied = 0;
    bool misses = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        char* end = nullptr;
        const double v = std::strtod(argv[i + 1], &end);
        if (!end || *end) {
            std::cerr << "not a number: " << argv[i + 1] << "\n";
            return 2;
        }
        if (key == "notes")
            notes = static_cast<size_t>(v);
        else if (key == "seed")
            o.seed = static_cast<unsigned>(v);
        else if (key == "score")
            score_seed = static_cast<long>(v);
        else if (key == "bpm")
            o.bpm = v;
        else if (key == "drift")
            o.drift = v;
        else if (key == "rubato")
            o.rubato = v;
        else if (key == "wrong")
            o.wrong = v;
        else if (key == "missed")
            o.missed = v;
        else if (key == "extra")
            o.extra = v;
        else if (key == "varied")
            varied = static_cast<int>(v);
        else if (key == "misses")
            misses = v != 0;
        else {
            std::cerr << "unknown option: " << key << "\n";
            return 2;
        }
    }
    const unsigned seed = score_seed >= 0 ? static_cast<unsigned>(score_seed) : o.seed;
    const auto score = varied == 2   ? perf::ornamented_score(notes, seed)
                       : varied != 0 ? perf::varied_score(notes, seed)
                                     : perf::random_score(notes, seed);
    perf::Performance p = perf::render(score, o);
    // Followed as read back from the file, as the accuracy benchmark follows it: the file
    // rounds the dates to its ticks.
    std::string error;
    if (!perf::write_smf(dir + "/performance.mid", p.midi) ||
        !perf::read_smf(dir + "/performance.mid", p.midi, error)) {
        std::cerr << "cannot write " << dir << "/performance.mid " << error << "\n";
        return 1;
    }
    std::ofstream truth(dir + "/truth.csv");
    truth << "event,onset\n";
    for (size_t i = 0; i < p.truth.size(); ++i) {
        truth << i + 1 << ',';
        if (!std::isnan(p.truth[i])) truth << p.truth[i];
        truth << '\n';
    }
    const perf::Accuracy a = perf::follow(score, p, o.bpm);
    std::printf(
        "events played %zu, within 100 ms %.2f%%, unreported %.2f%%, median latency %.1f ms, "
        "95th percentile %.1f ms\n",
        a.played, 100 * a.share_within(), 100 * a.share_unreported(), 1000 * a.median_latency(),
        1000 * a.p95_latency());
    if (misses) perf::print_misses(stdout, score, p, a);
    return 0;
}
