// Follows one tune kept apart under one of its conditions, as the MIDI accuracy benchmark
// does, and prints what was played and what the follower reported around a range of its
// events, in time order, then each event of the range against its true onset:
//
//   follow_tune PIECE CONDITION FIRST LAST [SET]
//
// PIECE is the tune's number (0 to 15), CONDITION an index of
// `accuracy_bench::tune_conditions` (0 tempo changes ... 6 the three errors at 10/10/5%),
// FIRST and LAST the events (from 1) looked at. SET 0, 1 or 2 follows instead piece PIECE
// of the first, varied or ornamented pieces under that condition as
// `BM_FollowMixedErrors` does (its drift, and its rubato). Where a miss that the benchmark
// lists (`CORVALA_LIST_MISSES`) is looked into.
#include "../bench/AccuracyRuns.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

int main(int argc, char** argv) {
    const long conditions = static_cast<long>(std::size(accuracy_bench::tune_conditions));
    const long set = argc == 6 ? std::atol(argv[5]) : 3;
    if (argc < 5 || argc > 6 || std::atol(argv[2]) < 0 || std::atol(argv[2]) >= conditions ||
        set < 0 || set > 3) {
        std::fprintf(stderr, "usage: follow_tune PIECE CONDITION FIRST LAST [SET]\n");
        return 2;
    }
    const int k = std::atoi(argv[1]);
    const long first = std::atol(argv[3]), last = std::atol(argv[4]);
    using accuracy_bench::Pieces;
    const Pieces kind = set == 0   ? Pieces::plain
                        : set == 1 ? Pieces::varied
                        : set == 2 ? Pieces::ornamented
                                   : Pieces::tunes;
    accuracy_bench::Condition c = accuracy_bench::tune_conditions[std::atol(argv[2])];
    if (kind != Pieces::tunes) {
        c.drift = 0.3;
        c.rubato = kind == Pieces::plain ? 0.08 : 0.05;
    }
    perf::PerformanceOptions o = accuracy_bench::piece_options(c, k, kind);
    const auto score = accuracy_bench::piece_score(kind, k, o);
    perf::Performance p = perf::render(score, o);
    // Followed as read back from the file, as the benchmark follows it.
    const accuracy_bench::RenderFolder folder("corvala-tune");
    const std::string path = folder.path + "/tune.mid";
    std::string error;
    if (folder.path.empty() || !perf::write_smf(path, p.midi) ||
        !perf::read_smf(path, p.midi, error)) {
        std::fprintf(stderr, "MIDI file round trip failed: %s\n", error.c_str());
        return 1;
    }
    const long events = static_cast<long>(score.size());
    // From a second and a half before the first event looked at to a second after the
    // last one played.
    double from = 0, to = p.length;
    for (long i = std::max(1L, first); i <= std::min(last, events); ++i)
        if (!std::isnan(p.truth[i - 1])) {
            if (from == 0) from = p.truth[i - 1] - 1.5;
            to = p.truth[i - 1] + 1.0;
        }

    auto built = perf::build_score(score, o.bpm);
    StandaloneListeningHost host(built->score.get());
    CorvAlign aligner;
    std::map<std::string, int> inputs{{"MIDI", 0}};
    aligner.set_obs_iomap(&inputs);
    aligner.set_host(&host);
    aligner.setScore(built->score.get());
    aligner.inference_decode_window_length(21);
    aligner.wait_Position(1);
    const double period = aligner.frame_period();
    std::size_t next = 0, reported = 0;
    for (double now = period; now <= p.length; now += period) {
        while (next < p.midi.size() && p.midi[next].time <= now) {
            const perf::MidiNote& m = p.midi[next++];
            if (m.time >= from && m.time <= to)
                std::printf("%8.3f  %s %d\n", m.time, m.velocity ? "on " : "off", m.pitch);
            aligner.midi_input({static_cast<float>(m.pitch), static_cast<float>(m.velocity)});
        }
        host.now = now;
        aligner.Align(now);
        for (; reported < host.detections().size(); ++reported) {
            const auto& d = host.detections()[reported];
            if (d.made >= from && d.made <= to)
                std::printf("%8.3f      report %ld (dated %.3f)\n", d.made, d.index, d.date);
        }
    }
    const perf::Accuracy a = perf::measure(p, host);
    const auto pitches = [](const std::vector<int>& list) {
        std::string s;
        for (int q : list)
            s += (s.empty() ? "" : "+") + std::to_string(q);
        return s.empty() ? std::string("rest") : s;
    };
    for (long i = std::max(1L, first); i <= std::min(last, events); ++i) {
        const std::size_t j = static_cast<std::size_t>(i - 1);
        const std::string played = p.wrong[j].empty() ? "" : " played " + pitches(p.wrong[j]);
        std::printf("event %ld %s%s /%g, tempo x%.2f: onset %.3f, report %.3f (%+.0f ms)\n", i,
                    pitches(score[j].pitches).c_str(), played.c_str(), score[j].beats,
                    o.tempo ? o.tempo(j) : 1.0, p.truth[j], a.first_report[j],
                    1000 * (a.first_report[j] - p.truth[j]));
    }
    return 0;
}
