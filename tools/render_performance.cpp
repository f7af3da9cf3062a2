// Renders a random score as a MIDI performance with known true onsets, for listening
// tests by ear or with other tools:
//
//   render_performance OUT_DIR [notes N] [seed S] [bpm B] [drift D] [rubato R]
//                      [wrong W] [missed M] [extra E]
//
// writes OUT_DIR/performance.mid (a Standard MIDI File) and OUT_DIR/truth.csv (one line
// per score event: its index and its true onset in seconds, empty when left out), then
// prints how closely the listening machine follows it.
#include "performance/Follow.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::cerr << "usage: render_performance OUT_DIR [notes N] [seed S] [bpm B] [drift D] "
                     "[rubato R] [wrong W] [missed M] [extra E]\n";
        return 2;
    }
    const std::string dir = argv[1];
    perf::PerformanceOptions o;
    size_t notes = 200;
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
        else {
            std::cerr << "unknown option: " << key << "\n";
            return 2;
        }
    }
    const auto score = perf::random_score(notes, o.seed);
    const perf::Performance p = perf::render(score, o);
    if (!perf::write_smf(dir + "/performance.mid", p.midi)) {
        std::cerr << "cannot write " << dir << "/performance.mid\n";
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
    return 0;
}
