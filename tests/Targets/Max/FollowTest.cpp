#include "CorvalaFixture.h"

namespace {

const char* const score_text = "BPM 60\n"
                               "NOTE C4 1 one\n"
                               "NOTE D4 1\n"
                               "NOTE E4 1 three\n"
                               "NOTE F4 1\n"
                               "NOTE G4 1\n"
                               "NOTE A4 1 six\n";
const int pitches[] = {60, 62, 64, 65, 67, 69};

class Follow : public CorvalaHost {};

TEST_F(Follow, AMidiPerformanceOnTheInletMovesThePositionOnTheOutlets) {
    TempDir dir;
    t_corvala* x = make("MIDI");
    host_runtime::send_text(ob(x), "read " + dir.write("piece.score", score_text));
    std::vector<std::pair<double, std::string>> main;
    int id = host_runtime::add_outlet_listener([&](const host_outlet::Write& w) {
        if (w.object == ob(x) && w.outlet <= 2)
            main.emplace_back(w.date, std::to_string(w.outlet) + " " + w.selector->s_name + " " +
                                          host_atom::to_text(w.atoms));
    });
    host_runtime::send_text(ob(x), "start");
    double at = 500;
    for (int k = 0; k < 6; ++k) {
        host_runtime::advance_to(at + k * 1000);
        if (k > 0) host_runtime::send_text(ob(x), "list " + std::to_string(pitches[k - 1]) + " 0");
        host_runtime::send_text(ob(x), "list " + std::to_string(pitches[k]) + " 100");
    }
    host_runtime::advance_to(at + 6000);
    host_runtime::send_text(ob(x), "stop");
    size_t written = main.size();
    host_runtime::send_text(ob(x), "list 71 100");
    host_runtime::advance(1000);
    EXPECT_EQ(main.size(), written); // nothing follows once stopped
    host_runtime::remove_outlet_listener(id);
    std::vector<std::string> numbers;
    for (const auto& [date, text] : main)
        if (text.rfind("0 int", 0) == 0) numbers.push_back(text);
    // The start reports the opening rest, then each note as it is recognised.
    EXPECT_EQ(numbers, (std::vector<std::string>{"0 int 0", "0 int 1", "0 int 2", "0 int 3",
                                                 "0 int 4", "0 int 5", "0 int 6"}));
    int n = -1;
    for (const auto& [date, text] : main)
        if (text.rfind("0 int", 0) == 0) {
            EXPECT_NEAR(date, n < 0 ? 0 : at + n * 1000, 100) << text;
            ++n;
        }
    std::vector<std::string> labels;
    for (const auto& [date, text] : main)
        if (text.rfind("2 ", 0) == 0) labels.push_back(text);
    EXPECT_EQ(labels, (std::vector<std::string>{"2 one ", "2 three ", "2 six "}));
}

// The positions reported on the main outlet while the score's notes of `played` are
// played, each at its own date and `shift` semitones away from the score, after `setup`.
std::vector<std::string> positions_heard(t_corvala* x, const std::string& path,
                                         const std::vector<std::string>& setup,
                                         const std::vector<int>& played, int shift) {
    t_object* o = &x->header.z_ob;
    host_runtime::send_text(o, "read " + path);
    for (const std::string& m : setup)
        host_runtime::send_text(o, m);
    std::vector<std::string> numbers;
    int id = host_runtime::add_outlet_listener([&](const host_outlet::Write& w) {
        if (w.object == o && w.outlet == 0 && std::string(w.selector->s_name) == "int")
            numbers.push_back(host_atom::to_text(w.atoms));
    });
    host_runtime::send_text(o, "start");
    int previous = -1, at = 0;
    for (int k : played) {
        host_runtime::advance(500.0 + (k - at) * 1000.0 - (previous < 0 ? 0.0 : 500.0));
        at = k;
        if (previous >= 0)
            host_runtime::send_text(o, "list " + std::to_string(pitches[previous] + shift) + " 0");
        host_runtime::send_text(o, "list " + std::to_string(pitches[k] + shift) + " 100");
        previous = k;
    }
    host_runtime::advance(1000.0);
    host_runtime::send_text(o, "stop");
    host_runtime::remove_outlet_listener(id);
    return numbers;
}

// Only the notes of events 1, 3 and 6 are played: where each one lands must be heard from
// its pitch (a listener still on the written pitches hears every event go by).
TEST_F(Follow, AScoreTransposedASemitoneUpFollowsAPerformanceASemitoneUp) {
    TempDir dir;
    const std::string path = dir.write("piece.score", score_text);
    const std::vector<int> skipping = {0, 2, 5};
    const std::vector<std::string> heard{"0", "1", "2", "3", "6"};
    EXPECT_EQ(positions_heard(make("MIDI"), path, {}, skipping, 0), heard);
    EXPECT_EQ(positions_heard(make("MIDI"), path, {"scoretranspose 100"}, skipping, 1), heard);
    // Back to the written pitches, the object follows the written performance again.
    EXPECT_EQ(positions_heard(make("MIDI"), path, {"scoretranspose 100", "scoretranspose 0"},
                              skipping, 0),
              heard);
}

} // namespace

// Each note played inside a trill is a sub-event of the same position: the trace outlet
// reports it as it sounds.
TEST_F(Follow, NotesPlayedInsideATrillGoOutOnTheTraceOutlet) {
    TempDir dir;
    t_corvala* x = make("MIDI @OUTLET TRACE");
    host_runtime::send_text(ob(x), "read " + dir.write("trill.score", "BPM 60\n"
                                                                      "NOTE 60 1 one\n"
                                                                      "TRILL (6200 6400) 2 tr\n"
                                                                      "NOTE 67 1 three\n"));
    const int trace = x->obj->layout.outlet("TRACE");
    std::vector<std::string> traces;
    int id = host_runtime::add_outlet_listener([&](const host_outlet::Write& w) {
        if (w.object != ob(x) || w.outlet != trace || w.atoms.size() != 6) return;
        // The date (the third atom) is the detection's, which the aligner chooses.
        std::vector<t_atom> shown(w.atoms);
        shown.erase(shown.begin() + 2);
        traces.push_back(std::string(w.selector->s_name) + " " + host_atom::to_text(shown));
    });
    host_runtime::send_text(ob(x), "start");
    const std::pair<double, int> played[] = {{500, 60},  {1500, 62}, {1800, 64},
                                             {2100, 62}, {2400, 64}, {3500, 67}};
    int previous = -1;
    for (auto [at, pitch] : played) {
        host_runtime::advance_to(at);
        if (previous >= 0)
            host_runtime::send_text(ob(x), "list " + std::to_string(previous) + " 0");
        host_runtime::send_text(ob(x), "list " + std::to_string(pitch) + " 100");
        previous = pitch;
    }
    host_runtime::advance_to(4500);
    host_runtime::send_text(ob(x), "stop");
    host_runtime::remove_outlet_listener(id);
    // Label, index, beat position, pitch and velocity: entering the trill ends the note
    // before it, and each note of the trill ends the one it follows.
    EXPECT_EQ(traces,
              (std::vector<std::string>{"EVENT one 1 0.0 60.0 127.0", "EVENT tr 2 1.0 60.0 0.0",
                                        "EVENT tr 2 1.0 62.0 127.0", "EVENT tr 2 1.0 62.0 0.0",
                                        "EVENT tr 2 1.0 64.0 127.0", "EVENT tr 2 1.0 64.0 0.0",
                                        "EVENT tr 2 1.0 62.0 127.0", "EVENT tr 2 1.0 62.0 0.0",
                                        "EVENT tr 2 1.0 64.0 127.0", "EVENT three 3 3.0 64.0 0.0",
                                        "EVENT three 3 3.0 67.0 127.0"}));
}
