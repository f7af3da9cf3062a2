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
    host_runtime::advance(250);
    host_runtime::Journal journal;
    host_runtime::send_text(ob(x), "play");
    host_runtime::run_until_idle(3000);
    std::vector<std::string> seen;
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
