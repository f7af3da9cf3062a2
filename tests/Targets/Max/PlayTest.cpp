/*
 * Plays short scores through the object on the host's clock and compares what leaves its outlets
 * and receivers. Each test writes a score into a temporary folder, sends "read" and then "play",
 * and runs the host until it is idle. One test compares whole journal lines, dates and order
 * included; the other checks just the values on the two tempo outlets.
 */
#include "CorvalaFixture.h"

namespace {

const char* const score_text = "BPM 60\n"
                               "NOTE 60 1.0 e1\n"
                               "    dest a 1\n"
                               "    0.5 dest b 2.5\n"
                               "NOTE 62 1.0 e2\n"
                               "    dest c\n";

class Play : public CorvalaHost {};

TEST_F(Play, APlayedScoreWritesItsEventsAndMessagesAtTheirDates) {
    TempDir dir;
    t_corvala* x = make("MIDI @OUTLET NOTENUM");
    t_object* r = host_receive::make(gensym("dest"));
    host_runtime::send_text(ob(x), "read " + dir.write("p.score", score_text));
    // The play starts at 250 rather than 0, which shows that dates count from the play command.
    // The journal is made after the read, so it holds nothing the load wrote.
    host_runtime::advance(250);
    host_runtime::Journal journal;
    host_runtime::send_text(ob(x), "play");
    host_runtime::run_until_idle(3000);
    std::vector<std::string> seen;
    // Console lines are dropped, which leaves the outlet writes and receives in the order they
    // happened.
    for (const std::string& line : journal.lines())
        if (line.find("console") == std::string::npos) seen.push_back(line);
    // Outlets from the highest: NOTENUM, LABEL, TEMPO, MAIN. The play starts on the rest
    // and goes on at once to the first note; the messages of the play command's own
    // instant leave from the message clock.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "[    250.000] outlet corvala~ 3 float 0.0",
                        "[    250.000] outlet corvala~ 1 float 60.0",
                        "[    250.000] outlet corvala~ 0 int 0",
                        "[    250.000] outlet corvala~ 3 float 60.0",
                        "[    250.000] outlet corvala~ 2 e1",
                        "[    250.000] outlet corvala~ 1 float 60.0",
                        "[    250.000] outlet corvala~ 0 int 1",
                        "[    250.010] receive dest a 1",
                        "[    750.000] receive dest b 2.5",
                        "[   1250.000] outlet corvala~ 3 float 62.0",
                        "[   1250.000] outlet corvala~ 2 e2",
                        "[   1250.000] outlet corvala~ 1 float 60.0",
                        "[   1250.000] outlet corvala~ 0 int 2",
                        "[   1250.000] receive dest c",
                    }));
    object_free(r);
}

} // namespace

TEST_F(Play, TempoOutletsGiveTheTempoAsWritten) {
    // None of these comes back from 60 over a single-precision period.
    struct Tempo {
        // Goes into the score after BPM, while value is the number both outlets must give back.
        const char* text;
        double value;
    };
    const Tempo tempi[] = {{"66", 66}, {"58", 58}, {"104", 104}, {"117", 117}, {"66.3", 66.3}};
    for (const Tempo& t : tempi) {
        const char* bpm = t.text;
        SCOPED_TRACE(bpm);
        TempDir dir;
        t_corvala* x = make("MIDI @OUTLET SCORETEMPO");
        const int tempo = x->obj->outlet_map.at("TEMPO");
        const int score_tempo = x->obj->outlet_map.at("SCORETEMPO");
        // Recording begins before the read, so a tempo written while loading is held to the same
        // value as those of the play.
        host_outlet::Recorder writes(host_outlet::listeners());
        host_runtime::send_text(
            ob(x), "read " + dir.write("t.score", std::string("BPM ") + bpm +
                                                      "\nNOTE 60 1.0 e1\nNOTE 62 1.0 e2\n"));
        host_runtime::send_text(ob(x), "play");
        host_runtime::run_until_idle(host_runtime::now_ms() + 3000);
        const double written = t.value;
        int seen = 0;
        for (const host_outlet::Write& w : writes.records()) {
            if (w.object != ob(x) || (w.outlet != tempo && w.outlet != score_tempo)) continue;
            ASSERT_EQ(w.atoms.size(), 1u);
            // The comparison has no tolerance: a tempo that went through a rounded period would
            // differ in its last digits and fail.
            EXPECT_EQ(atom_getfloat(&w.atoms[0]), written) << "outlet " << w.outlet;
            ++seen;
        }
        // Without this count the loop would pass on no writes at all. Two notes on two outlets
        // already make four.
        EXPECT_GE(seen, 4);
        free(x);
    }
}
