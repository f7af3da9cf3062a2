// The roads that give the musician a new tempo map (a command written in the score, a
// visit, a start from a label), while the object follows a performance or is driven by a
// patch: the new map replaces the tempo the follower measured, and what follows the
// musician is dated on it from then on.
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../../tools/performance/Smf.h"
#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace corvala_host;

namespace {

struct Printed {
    // The date of each word's first "SECONDS recv print WORD ..." line.
    std::map<std::string, double> at;
    // The musician's tempo the score printed after "played".
    double tempo = 0;
};

Printed printed(const std::string& out) {
    Printed p;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        double date, value;
        char word[64];
        const int n = std::sscanf(line.c_str(), "%lf recv print %63s %lf", &date, word, &value);
        if (n < 2) continue;
        p.at.emplace(word, date);
        if (n == 3 && std::string(word) == "played") p.tempo = value;
    }
    return p;
}

struct ScriptCase {
    const char* what;
    const char* score;
    // The patch script's dated lines, after the object is made, given the score and told to
    // show what it sends to "print".
    const char* steps;
    // What the score printed and what the object warned or reported as errors.
    std::string expected;
};

void check(const ScriptCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("piece.score", c.score);
    const std::string script =
        dir.write("run.script", std::string("new\nread piece.score\nreceive print\n") + c.steps);
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    const int status = run_host({"script", script, "--tail", "2"}, out, err, real);
    ASSERT_EQ(status, EXIT_OK) << err.str() << out.str();
    std::string kept;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        if (line.find(" recv print ") != std::string::npos ||
            line.find(" warn ") != std::string::npos || line.find(" error ") != std::string::npos)
            kept += line + "\n";
    EXPECT_EQ(kept, c.expected) << out.str();
}

struct MapCase {
    const char* what;
    // Run at the fifth note, before the group starts.
    const char* command;
    // Seconds from the fifth note to the group's step a beat later; 0 for a beat at the
    // tempo measured.
    double beat_after;
};

// Five notes played at 90 BPM on a score written at 60; at the fifth, the case's command,
// then a group whose step comes a beat later, when nothing more is played.
void check(const MapCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string score =
        dir.write("piece.score", std::string("BPM 60\nNOTE 60 1\nNOTE 62 1\nNOTE 64 1\nNOTE 65 1\n"
                                             "NOTE 67 1\n    print played $RT_TEMPO\n") +
                                     c.command + "\n    group g { 1 print beat }\nNOTE 69 8\n");
    std::vector<perf::MidiNote> notes;
    const int pitches[] = {60, 62, 64, 65, 67};
    for (int k = 0; k < 5; ++k) {
        notes.push_back({0.5 + k * 60.0 / 90, pitches[k], 90});
        notes.push_back({0.5 + (k + 1) * 60.0 / 90 - 0.02, pitches[k], 0});
    }
    const std::string midi = dir.path() + "/piece.mid";
    ASSERT_TRUE(perf::write_smf(midi, notes));
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    const int status =
        run_host({"follow", score, "--midi", midi, "--receive", "print", "--tail", "3", "--strict"},
                 out, err, real);
    ASSERT_EQ(status, EXIT_OK) << err.str() << out.str();
    Printed p = printed(out.str());
    ASSERT_TRUE(p.at.count("played") && p.at.count("beat")) << out.str();
    EXPECT_NEAR(p.at["played"], 0.5 + 4 * 60.0 / 90, 0.1);
    // The follower has heard the musician play faster than written, and the score reads it.
    EXPECT_GT(p.tempo, 66.0) << out.str();
    const double expected = c.beat_after > 0 ? c.beat_after : 60.0 / p.tempo;
    EXPECT_NEAR(p.at["beat"] - p.at["played"], expected, 0.02) << out.str();
}

} // namespace

TEST(MusicianTempoHost, ANewMapReplacesTheMeasuredTempo) {
    const MapCase cases[] = {
        {"the measured tempo without a new map", "", 0},
        {"the score's own map again", "    corvala::reset_musician_tempo", 1.0},
        {"a map of 120 BPM", "    corvala::musician_tempo (NIM { 0 120, 100 120 })", 0.5},
        {"markers one beat every 0.25 s",
         "    corvala::musician_tempo_from_markers (NIM { 0 0, 100 25 })", 0.25},
    };
    for (const MapCase& c : cases)
        check(c);
}

TEST(MusicianTempoHost, TheRoadsToANewMapDateWhatFollows) {
    const ScriptCase cases[] = {
        // A visit, five seconds into the run, moves the musician to the event now: the
        // musician's map dates the event's beat then, and the beats after it from there at
        // the tempo written. The object counts its dates from its start, 0.1 s into the run.
        {"a visit",
         "BPM 60\nNOTE 60 1 e1\nNOTE 62 1 e2\nBPM 120\nNOTE 64 2 e3\n"
         "    group g {\n"
         "        $m := @ideal_beat2sec($MYSELF)\n"
         "        print ideal ($m(2)) ($m(4))\n"
         "        1 print a\n"
         "        1 print b\n"
         "    }\n"
         "NOTE 65 4 e4\n",
         "@0.1 start\n@0.2 nextevent\n@5.0 visitlabel e3\n",
         "5.000 recv print ideal 4.9 5.9\n"
         "5.500 recv print a\n"
         "6.000 recv print b\n"},
        // The score's tempo marks with a recorded accompaniment: the "newtempo" mark at beat
        // 2 takes the accompaniment's tempo there (8 beats in 4 s, 120 BPM); markers whose
        // dates never increase are refused and the map stays.
        {"a recorded accompaniment",
         "BPM 60\nNOTE 60 2 e1\n"
         "    corvala::musician_tempo_from_accompaniment (NIM { 0 0, 2 2, 8 6 })\n"
         "    group g {\n"
         "        1 print a\n"
         "        1 print b\n"
         "        1 print c\n"
         "        1 print d\n"
         "    }\n"
         "NEWTEMPO\nNOTE 62 4 e2\n"
         "    corvala::musician_tempo_from_accompaniment (NIM { 0 5, 1 5 })\n",
         "@0.1 start\n@0.2 nextevent\n@2.2 nextevent\n",
         "1.200 recv print a\n"
         "2.200 recv print b\n"
         "2.200 error \"bad argument in 'get_bpm_from_beatpos': not enough positive markers (b)\"\n"
         "2.200 error \"bad argument in 'set_musician_bpm_sim_from_score_and_accompaniment' "
         "(score not yet loaded ?)\"\n"
         "2.700 recv print c\n"
         "3.200 recv print d\n"},
        // What follows the tempo or the coefficient hears of the new map.
        {"the tempo's observers",
         "BPM 60\nNOTE 60 1 e1\n"
         "    whenever ($RT_TEMPO > 100) { print fast $RT_TEMPO }\n"
         "    whenever ($TEMPO_COEF) { print coef $TEMPO_COEF }\n"
         "NOTE 62 1 e2\n"
         "    corvala::musician_tempo (NIM { 0 120, 100 120 })\n"
         "NOTE 64 2 e3\n",
         "@0.1 start\n@0.2 nextevent\n@1.2 nextevent\n",
         "1.200 recv print fast 120.0\n"
         "1.200 recv print coef 1.0\n"},
        // A start from a label replays the score up to it in simulated time; a new map given
        // on the way moves the end of that replay to the date the new map gives the label
        // (beat 2, less the replay's margin, at 240 BPM), here already passed: the replay
        // says so and still ends at the label.
        {"a replay",
         "BPM 60\nNOTE 60 1 e1\nNOTE 62 1 e2\n"
         "    corvala::musician_tempo (NIM { 0 240, 100 240 })\n"
         "NOTE 64 2 e3\n    print e3\nNOTE 65 4 e4\n",
         "@0.5 startfromlabel e3\n@3.0 nextevent\n",
         "0.500 warn \"Change of tempo map leads to overpass 1 current end time 0.4995 in "
         "virtual time\"\n"
         "3.000 recv print e3\n"},
    };
    for (const ScriptCase& c : cases)
        check(c);
}

// A map eased from 60 to 120 BPM over the first eight beats, played: the scopes predict a
// ramp from each event on, whose two position maps agree only within their sampling, and
// every event with its action still fires, one beat apart at a tempo between the two ends.
TEST(MusicianTempoHost, AnEasedMapPlaysEveryEvent) {
    TempDir dir;
    const std::string score =
        dir.write("piece.score", "bpm 60\n"
                                 "corvala::musician_tempo (NIM { 0 60, 8 120 \"quad\" })\n"
                                 "NOTE C4 1 A\n    print a\n"
                                 "NOTE D4 1 B\n    print b\n"
                                 "NOTE E4 1 C\n    print c\n"
                                 "NOTE F4 1 D\n    print d\n"
                                 "NOTE G4 4 E\n    print e\n");
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    std::ostringstream out, err;
    const int status =
        run_host({"play", score, "--receive", "print", "--tail", "2", "--strict"}, out, err, real);
    ASSERT_EQ(status, EXIT_OK) << err.str() << out.str();
    const Printed p = printed(out.str());
    const char* words[] = {"a", "b", "c", "d", "e"};
    for (const char* w : words)
        ASSERT_TRUE(p.at.count(w)) << w << "\n" << out.str();
    for (int k = 1; k < 5; ++k) {
        const double beat = p.at.at(words[k]) - p.at.at(words[k - 1]);
        EXPECT_GE(beat, 0.5) << words[k] << "\n" << out.str();
        EXPECT_LE(beat, 1.0) << words[k] << "\n" << out.str();
    }
}
