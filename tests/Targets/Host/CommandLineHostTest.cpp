#include "Targets/Host/CommandLineHost.h"
#include "RunTime/Core/IdentificationFacet.h"
#include "Targets/Host/PerformanceFiles.h"
#include "Targets/Max/corvala_max.h"

#include "../../../tools/performance/Smf.h"
#include "../../Platform/TempDir.h"
#include "EchoObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace corvala_host;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& args, const HostSetup& setup) {
    std::ostringstream out, err;
    const int status = run_host(args, out, err, setup);
    return {status, out.str(), err.str()};
}

HostSetup echo_setup() {
    HostSetup s;
    s.class_name = host_test::echo_class();
    return s;
}

// The real "corvala~" class, registered as corvala-host registers it; an object that
// follows audio also settles its signal chain, as the host's perform call needs.
HostSetup real_object(bool settles_signal = false) {
    HostSetup s;
    s.register_class = [] { ext_main(nullptr); };
    s.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    if (settles_signal)
        s.settle_signal = [](t_object* x) { corvala_dspsettle(reinterpret_cast<t_corvala*>(x)); };
    return s;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with a golden output; CORVALA_UPDATE_GOLDEN=1 writes it instead.
void expect_golden(const std::string& name, const std::string& text) {
    const std::string path = std::string(CORVALA_HOST_GOLDEN_DIR) + "/" + name;
    if (const char* update = std::getenv("CORVALA_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return;
    }
    ASSERT_TRUE(fs::exists(path)) << path << " is missing: run with CORVALA_UPDATE_GOLDEN=1";
    EXPECT_EQ(text, read_file(path))
        << "differs from " << path << " (rewrite it with CORVALA_UPDATE_GOLDEN=1 when the change "
        << "is meant)";
}

// The banner names the time the library was compiled and whether it checks its
// assertions, and reports name the score's path: the same on every run of a build, not
// from one build or checkout to the next.
std::string portable(std::string text) {
    const std::string version = corvala_version_message();
    for (std::size_t at = text.find(version); at != std::string::npos; at = text.find(version, at))
        text.replace(at, version.size(), "VERSION");
    const std::string mark = "Compiled on ";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        at += mark.size();
        text.replace(at, text.find('"', at) - at, "DATE");
    }
    const std::string folder = CORVALA_EXAMPLES_DIR;
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "EXAMPLES");
    return text;
}

std::string golden(const std::string& name) {
    return std::string(CORVALA_HOST_GOLDEN_DIR) + "/" + name;
}

// Every script of the golden folder runs on the echo object: its output is the golden
// one, byte for byte, on every run.
TEST(CommandLineHost, ScriptsGiveTheirGoldenOutputOnEveryRun) {
    const char* scripts[] = {"echo-play.script", "echo-midi.script"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        Outcome first = run({"script", golden(script)}, echo_setup());
        EXPECT_EQ(first.status, EXIT_OK) << first.err;
        EXPECT_EQ(first.err, "");
        expect_golden(fs::path(script).replace_extension(".out").string(), first.out);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(run({"script", golden(script)}, echo_setup()).out, first.out);
    }
}

TEST(CommandLineHost, PlayLoadsThenPlaysAndShowsTheReceiversAsked) {
    TempDir dir;
    const std::string score = dir.write("piece.score", "NOTE C4 1\n");
    Outcome r = run({"play", score, "--receive", "synth", "--verbosity", "2"}, echo_setup());
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_EQ(r.out, "0.000 post \"made with 'MIDI'\"\n"
                     "0.000 post \"got verbosity 2\"\n"
                     "0.000 post \"loaded piece.score\"\n"
                     "0.250 out[0] int 1\n"
                     "0.250 recv synth list 1 0.25\n"
                     "0.500 out[0] int 2\n"
                     "0.500 recv synth list 2 0.5\n"
                     "0.750 out[0] int 3\n"
                     "0.750 recv synth list 3 0.75\n"
                     "1.000 out[0] int 4\n"
                     "1.000 recv synth list 4 1.0\n"
                     "1.000 post \"end of the piece\"\n");
    Outcome outlets =
        run({"play", score, "--outlet", "MIDIOUT", "--outlet", "TRACE"}, echo_setup());
    EXPECT_EQ(outlets.out.substr(0, outlets.out.find('\n')),
              "0.000 post \"made with 'MIDI @OUTLET MIDIOUT TRACE'\"");
}

TEST(CommandLineHost, PlayPassesTheSpanAndTheVariables) {
    TempDir dir;
    const std::string score = dir.write("piece.score", "NOTE C4 1\n");
    struct Case {
        std::vector<std::string> options;
        const char* lines;
    };
    const Case cases[] = {
        {{"--from", "A", "--to", "B"}, "got startfromlabel A\ngot playto B\n"},
        {{"--from-beat", "2", "--to-beat", "4.5"}, "got startfrombeat 2.0\ngot playtobeat 4.5\n"},
        {{"--from-beat", "2"}, "got playfrombeat 2.0\n"},
        {{"--to", "B"}, "got playto B\n"},
        {{"--setvar", "$x", "1", "-2.5", "sym"}, "got setvar $x 1 -2.5 sym\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"play", score};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.front());
        Outcome r = run(args, echo_setup());
        EXPECT_EQ(r.status, EXIT_OK) << r.err;
        std::string got;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (auto at = line.find("\"got "); at != std::string::npos)
                got += line.substr(at + 1, line.size() - at - 2) + "\n";
        EXPECT_EQ(got, c.lines);
    }
}

TEST(CommandLineHost, FollowFeedsTheNotesAtTheirDates) {
    Outcome r =
        run({"follow", golden("echo-midi.score"), "--midi", golden("two-notes.mid")}, echo_setup());
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_EQ(r.out, "0.000 post \"made with 'MIDI'\"\n"
                     "0.000 post \"loaded echo-midi.score\"\n"
                     "0.000 post \"got start\"\n"
                     "0.500 out[1] list 60 100\n"
                     "1.000 out[1] list 62 90\n"
                     "1.000 out[1] list 60 0\n"
                     "2.000 out[1] list 62 0\n");
}

TEST(CommandLineHost, StrictExitsWithOneAfterAConsoleError) {
    TempDir dir;
    const std::string script = dir.write("s.script", "new\nbogus\nplay\n");
    Outcome plain = run({"script", script}, echo_setup());
    EXPECT_EQ(plain.status, EXIT_OK);
    EXPECT_NE(plain.out.find("0.000 error \"nothing to play\""), std::string::npos) << plain.out;
    Outcome strict = run({"script", script, "--strict"}, echo_setup());
    EXPECT_EQ(strict.status, EXIT_REPORTED_ERRORS);
    EXPECT_EQ(strict.out, plain.out);
}

TEST(CommandLineHost, OutputGoesToTheFileAsked) {
    TempDir dir;
    const std::string out = dir.path() + "/out.txt";
    Outcome r = run({"script", golden("echo-play.script"), "-o", out}, echo_setup());
    EXPECT_EQ(r.status, EXIT_OK);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), read_file(golden("echo-play.out")));
}

TEST(CommandLineHost, BadInputIsOneLineOfErrorAndANonZeroStatus) {
    TempDir dir;
    const std::string score = dir.write("piece.score", "NOTE C4 1\n");
    const std::string broken = dir.write("broken.score", "NOTE C4 1\n");
    const std::string text = dir.write("notes.txt", "not a midi file\n");
    const std::string truncated = dir.write("cut.mid", std::string("MThd\0\0\0\6\0\1", 10));
    const std::string bad_script = dir.write("bad.script", "new\n@2 start\n@1 stop\n");
    const std::string missing_midi = dir.write("m.script", "new\nmidi none.mid\n");
    const std::string blank_date = dir.write("v.script", "new\n\v\n\f\n@1\v\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{"play", dir.path() + "/none.score"}, EXIT_BAD_INPUT, "cannot read the score"},
        {{"play", dir.path()}, EXIT_BAD_INPUT, "cannot read the score"},
        {{"play", broken}, EXIT_BAD_INPUT, "did not load"},
        {{"follow", score, "--midi", text}, EXIT_BAD_INPUT, "not a MIDI file"},
        {{"follow", score, "--midi", truncated}, EXIT_BAD_INPUT, "not a readable MIDI file"},
        {{"follow", score, "--midi", dir.path() + "/none.mid"}, EXIT_BAD_INPUT, "none.mid"},
        {{"follow", score, "--midi", golden("two-notes.mid"), "--track", "9"},
         EXIT_BAD_INPUT,
         "no track 9"},
        {{"follow", score, "--audio", dir.path() + "/none.wav"}, EXIT_BAD_INPUT, "none.wav"},
        {{"play", score, "--nope"}, EXIT_BAD_INPUT, "unknown option '--nope'"},
        {{"script", bad_script}, EXIT_BAD_INPUT, "line 3: date 1 is before"},
        {{"script", missing_midi}, EXIT_BAD_INPUT, "line 2: none.mid"},
        {{"script", blank_date}, EXIT_BAD_INPUT, "line 4: a date with nothing to do"},
        {{"play", score, "-o", dir.path() + "/no/such/dir/out.txt"},
         EXIT_BAD_INPUT,
         "cannot write"},
        {{"play", score, "-o", score}, EXIT_BAD_INPUT, "would overwrite the input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Outcome r = run(c.args, echo_setup());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    HostSetup unknown;
    unknown.class_name = "nosuchclass~";
    Outcome r = run({"play", score}, unknown);
    EXPECT_EQ(r.status, EXIT_BAD_INPUT);
    EXPECT_EQ(r.err, "corvala-host: nosuchclass~ is not available in this build\n");
}

TEST(CommandLineHost, AnObjectWithoutSignalInputCannotFollowAudio) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    TempDir dir;
    // A 16-bit mono WAV file of 4 silent samples.
    std::string wav = "RIFF";
    auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            wav += char((v >> (8 * k)) & 0xff);
    };
    put(36 + 8, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(8, 4);
    put(0, 4);
    put(0, 4);
    const std::string path = dir.write("p.wav", wav);
    const std::string score = dir.write("piece.score", "NOTE C4 1\n");
    Outcome r = run({"follow", score, "--audio", path}, echo_setup());
    EXPECT_EQ(r.status, EXIT_CANNOT_FOLLOW);
    EXPECT_EQ(r.err, "corvala-host: hostecho~ cannot follow audio in this build yet\n");
}

// How the tones of `tones_wav` sound: partial k at 1/k of the first, a decay of `decay`
// per second towards `floor` of the note's level (where a piano's long soft tail rings on).
struct Timbre {
    int partials = 6;
    double decay = 1.5;
    double floor = 0.0;
};

// A 16-bit mono WAV file at 44.1 kHz of harmonic tones, one after the other, each
// starting at its date and lasting until the next, then fading over `release` seconds
// (none: cut at once); note i at gains[i] (1 when not given) of full level. A pitch of 0
// sounds nothing.
std::string tones_wav(const std::vector<std::pair<double, int>>& notes, double length,
                      const std::vector<double>& gains = {}, double release = 0.0,
                      const Timbre& timbre = {}) {
    const double rate = 44100.0;
    std::vector<double> samples(static_cast<std::size_t>(length * rate), 0.0);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].second <= 0) continue;
        const double next = i + 1 < notes.size() ? notes[i + 1].first : length;
        const double end = std::min(length, next + release);
        const double f0 = 440.0 * std::pow(2.0, (notes[i].second - 69) / 12.0);
        for (auto n = static_cast<std::size_t>(notes[i].first * rate);
             n < static_cast<std::size_t>(end * rate) && n < samples.size(); ++n) {
            const double t = n / rate - notes[i].first;
            double v = 0;
            for (int k = 1; k <= timbre.partials; ++k)
                v += std::sin(2 * M_PI * k * f0 * t) / k;
            const double gain = i < gains.size() ? gains[i] : 1.0;
            const double fade = release > 0.0 ? std::min(1.0, (end - n / rate) / release) : 1.0;
            const double ring = (1 - timbre.floor) * std::exp(-timbre.decay * t) + timbre.floor;
            samples[n] += 0.2 * gain * fade * std::min(1.0, t / 0.005) * ring * v;
        }
    }
    std::string wav = "RIFF";
    auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            wav += char((v >> (8 * k)) & 0xff);
    };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    put(36 + bytes, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(44100, 4);
    put(88200, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(bytes, 4);
    for (double v : samples)
        put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    return wav;
}

// "SECONDS out[0] int N" lines of a follow: the first report of each event.
std::map<int, double> first_reports(const std::string& out) {
    std::map<int, double> first;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        double date;
        int event;
        if (std::sscanf(line.c_str(), "%lf out[0] int %d", &date, &event) == 2 && event > 0)
            first.emplace(event, date);
    }
    return first;
}

// corvala-host follows `notes` (a MIDI file) through `score_text`: note k of the first
// outlet (rests are not counted) is reported at onsets[k - 1], not before, within 100 ms
// (or by latest[k - 1] when that is given and positive); a negative onset is not checked.
void expect_followed_at_onsets(const std::string& score_text,
                               const std::vector<perf::MidiNote>& notes,
                               const std::vector<double>& onsets,
                               const std::vector<double>& latest = {}) {
    TempDir dir;
    const std::string score = dir.write("piece.score", score_text);
    const std::string midi = dir.path() + "/piece.mid";
    ASSERT_TRUE(perf::write_smf(midi, notes));
    const HostSetup real = real_object();
    Outcome r = run({"follow", score, "--midi", midi, "--tail", "0.5"}, real);
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    std::map<int, double> first = first_reports(r.out);
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        const int note = static_cast<int>(k) + 1;
        if (onsets[k] < 0) continue;
        ASSERT_TRUE(first.count(note)) << "note " << note << " unreported\n" << r.out;
        EXPECT_GE(first[note], onsets[k] - 1e-6) << "note " << note << "\n" << r.out;
        const double by = k < latest.size() && latest[k] > 0 ? latest[k] : onsets[k] + 0.1;
        EXPECT_LE(first[note], by) << "note " << note << "\n" << r.out;
    }
}

// A table of scores, each followed with its performance: every case as above.
struct FollowCase {
    const char* score;
    std::vector<perf::MidiNote> notes;
    std::vector<double> onsets;
};
void expect_each_followed_at_onsets(const std::vector<FollowCase>& cases) {
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.score);
        expect_followed_at_onsets(c.score, c.notes, c.onsets);
    }
}

// The note after a written rest, played early, is reported at its stroke: the follower
// moved onto the rest while nothing sounded. The first outlet counts notes, not rests.
TEST(CommandLineHost, TheObjectFollowsAMidiFileThroughRests) {
    // Onsets 0.5, 3.3 (0.2 s early), 4.9 (0.4 s early, the same pitch), 5.9.
    expect_followed_at_onsets(
        "BPM 60\nNOTE 60 1\nNOTE 0 2\nNOTE 62 1\nNOTE 0 1\nNOTE 62 1\nNOTE 64 1\n",
        {{0.5, 60, 90},
         {1.4, 60, 0},
         {3.3, 62, 90},
         {4.2, 62, 0},
         {4.9, 62, 90},
         {5.8, 62, 0},
         {5.9, 64, 90},
         {6.8, 64, 0}},
        {0.5, 3.3, 4.9, 5.9});
}

// A chord's notes reach the object up to 20 ms apart, across frames: its late notes do
// not count as the stroke of the next event, which sounds the same pitches (the chord
// again, then one of its notes), so neither is reported before it is played, however
// long the musician holds the chord (here 40% slower than written).
TEST(CommandLineHost, TheObjectFollowsSpreadChordsThatRepeat) {
    std::vector<perf::MidiNote> notes;
    const double onsets[] = {0.5, 1.9, 3.3};
    const std::vector<std::vector<int>> played = {{60, 64, 67}, {60, 64, 67}, {64}};
    for (std::size_t k = 0; k < played.size(); ++k)
        for (std::size_t n = 0; n < played[k].size(); ++n) {
            notes.push_back({onsets[k] + 0.01 * static_cast<double>(n), played[k][n], 90});
            notes.push_back({onsets[k] + 1.3, played[k][n], 0});
        }
    std::stable_sort(
        notes.begin(), notes.end(),
        [](const perf::MidiNote& a, const perf::MidiNote& b) { return a.time < b.time; });
    expect_followed_at_onsets("BPM 60\nCHORD (60 64 67) 1\nCHORD (60 64 67) 1\nNOTE 64 1\n"
                              "NOTE 67 1\n",
                              notes, {onsets[0], onsets[1], onsets[2]});
}

// A wrong note among repeated notes, with the pitch of an event further on: the
// follower reads it as its own event and stays with the musician instead of running
// ahead to that event (the repeated notes after the wrong one would never be reported).
TEST(CommandLineHost, AWrongNoteAmongRepeatedNotesDoesNotMoveTheObjectAhead) {
    expect_followed_at_onsets(
        "BPM 60\nNOTE 67 2\nNOTE 67 1.5\nNOTE 67 2\nNOTE 67 1\nNOTE 65 1\nNOTE 64 1\n",
        {{0.5, 67, 90},
         {2.4, 67, 0},
         {2.5, 65, 90}, // for 67
         {4.2, 65, 0},
         {4.3, 67, 90},
         {6.1, 67, 0},
         {6.2, 67, 90},
         {7.0, 67, 0},
         {7.1, 65, 90},
         {8.0, 65, 0},
         {8.1, 64, 90},
         {9.0, 64, 0}},
        {0.5, -1, 4.3, 6.2, 7.1, 8.1});
}

// A note left out before its own repetition: the repetition is taken for it, and when
// the musician is found further on, the repetition is reported on the way rather than
// never (late, as is the stroke after it, which the held repetition is first taken to
// be played wrong).
TEST(CommandLineHost, TheRepetitionOfANoteLeftOutIsReported) {
    expect_followed_at_onsets("BPM 50\nNOTE 52 1.5\nNOTE 49 1.5\nNOTE 49 0.5\nNOTE 53 1.5\n"
                              "NOTE 55 1\n",
                              {{0.5, 52, 90},
                               {2.1, 52, 0},
                               {4.1, 49, 90}, // the first 49 left out
                               {4.6, 49, 0},
                               {4.7, 53, 90},
                               {6.4, 53, 0},
                               {6.5, 55, 90},
                               {7.5, 55, 0}},
                              {0.5, -1, 4.1, 4.7, 6.5}, {0, 0, 5.5, 5.5, 0});
}

// A note or a chord left out leaves a silence longer than a release: the follower goes
// on through it, so the note after it is reported at its stroke, not a note late.
TEST(CommandLineHost, TheNoteAfterANoteLeftOutIsReportedAtItsStroke) {
    expect_each_followed_at_onsets({
        {"BPM 60\nNOTE 60 1\nNOTE 62 1\nNOTE 64 1\nNOTE 65 1\nNOTE 67 1\n",
         {{0.5, 60, 90},
          {1.4, 60, 0},
          {2.5, 64, 90}, // 62 left out
          {3.4, 64, 0},
          {3.5, 65, 90},
          {4.4, 65, 0},
          {4.5, 67, 90},
          {5.4, 67, 0}},
         {0.5, -1, 2.5, 3.5, 4.5}},
        {"BPM 90\nNOTE 60 1\nCHORD (62 65) 1\nNOTE 64 1\nNOTE 65 1\nNOTE 67 1\n",
         {{0.5, 60, 90},
          {1.1, 60, 0},
          {1.833, 64, 90}, // the chord left out
          {2.4, 64, 0},
          {2.5, 65, 90},
          {3.1, 65, 0},
          {3.166, 67, 90},
          {3.7, 67, 0}},
         {0.5, -1, 1.833, 2.5, 3.166}},
    });
}

// At a fast tempo a note left out leaves a silence shorter than the longest release
// inference waits through, but it outlasts the note before's written length: the
// follower passes the note left out in its own time, and the note after it is reported
// at its stroke, not taken for the note left out.
TEST(CommandLineHost, ANoteLeftOutAtAFastTempoIsPassedInItsOwnTime) {
    expect_each_followed_at_onsets({
        {"BPM 160\nNOTE 60 0.5\nNOTE 62 0.5\nNOTE 64 0.5\nNOTE 65 0.5\nNOTE 67 0.5\n",
         {{0.5, 60, 90},
          {0.669, 60, 0},
          {0.875, 64, 90}, // 62 left out
          {1.044, 64, 0},
          {1.063, 65, 90},
          {1.231, 65, 0},
          {1.25, 67, 90},
          {1.419, 67, 0}},
         {0.5, -1, 0.875, 1.063, 1.25}},
        {"BPM 120\nNOTE 60 0.5\nNOTE 62 0.25\nNOTE 64 0.5\nNOTE 62 0.5\nNOTE 60 1\n",
         {{0.5, 60, 90},
          {0.725, 60, 0},
          {0.875, 64, 90}, // 62 left out
          {1.1, 64, 0},
          {1.125, 62, 90},
          {1.35, 62, 0},
          {1.375, 60, 90},
          {1.825, 60, 0}},
         {0.5, -1, 0.875, 1.125, 1.375}},
    });
}

// A note left out just before a written rest: the silence runs on through it into the
// rest, so the note after the rest is reported at its stroke, even when it repeats the
// note left out.
TEST(CommandLineHost, TheNoteAfterARestIsReportedWhenTheNoteBeforeTheRestIsLeftOut) {
    expect_each_followed_at_onsets({
        {"BPM 90\nNOTE 60 1\nNOTE 62 1\nNOTE 64 1\nNOTE 0 1\nNOTE 65 1\nNOTE 67 1\n",
         {{0.5, 60, 90},
          {1.1, 60, 0},
          {1.167, 62, 90},
          {1.767, 62, 0}, // 64 left out, then the rest
          {3.167, 65, 90},
          {3.767, 65, 0},
          {3.833, 67, 90},
          {4.433, 67, 0}},
         {0.5, 1.167, -1, 3.167, 3.833}},
        {"BPM 60\nNOTE 55 1\nNOTE 56 2\nNOTE 0 1\nNOTE 56 2\nNOTE 53 1\n",
         {{0.5, 55, 90},
          {1.4, 55, 0}, // 56 left out, then the rest
          {4.5, 56, 90},
          {6.3, 56, 0},
          {6.5, 53, 90},
          {7.4, 53, 0}},
         {0.5, -1, 4.5, 6.5}},
    });
}

// A note left out with the tie after it: its repetition after the tie is taken for it,
// and is reported on the way when the follower finds the musician further on.
TEST(CommandLineHost, TheRepetitionOfANoteLeftOutWithItsTieIsReported) {
    expect_followed_at_onsets("BPM 114\nNOTE 52 1\nNOTE 46 0.125\nNOTE 48 1.5\nNOTE -48 1.5\n"
                              "NOTE 48 0.5\nNOTE 50 2\nNOTE 51 1\n",
                              {{0.5, 52, 90},
                               {0.95, 52, 0},
                               {1.026, 46, 90},
                               {1.06, 46, 0},
                               {2.6, 48, 90}, // the first 48 and its tie left out
                               {2.8, 48, 0},
                               {2.85, 50, 90},
                               {3.8, 50, 0},
                               {3.9, 51, 90},
                               {4.3, 51, 0}},
                              {0.5, 1.026, -1, -1, 2.6, 2.85, 3.9}, {0, 0, 0, 0, 3.4, 3.4, 0});
}

// Wrong notes with the pitch of the next event, held: the held note is not taken for
// that event (it was struck for the one before), so the follower does not run ahead and
// the next event is reported at its own stroke.
TEST(CommandLineHost, AHeldWrongNoteDoesNotDrawTheObjectToTheNextEvent) {
    const double beat = 60.0 / 136;
    const std::vector<int> played = {59, 58, 58, 54, 54, 58, 62, 62, 57};
    std::vector<perf::MidiNote> notes;
    std::vector<double> onsets;
    for (std::size_t k = 0; k < played.size(); ++k) {
        const double on = 0.5 + beat * static_cast<double>(k);
        notes.push_back({on, played[k], 90});
        notes.push_back({on + 0.9 * beat, played[k], 0});
        onsets.push_back(on);
    }
    // The second note is written 56 and the seventh 60: each is played as the next one.
    expect_followed_at_onsets("BPM 136\nNOTE 59 1\nNOTE 56 1\nNOTE 58 1\nNOTE 54 1\nNOTE 54 1\n"
                              "NOTE 58 1\nNOTE 60 1\nNOTE 62 1\nNOTE 57 1\n",
                              notes, onsets);
}

// A wrong note before a rest, with a pitch of the chord before it: released, it is still
// heard as that chord, behind the position. The follower moves onto the rest all the
// same, and the notes after the rest are reported at their strokes.
TEST(CommandLineHost, AWrongNoteBeforeARestDoesNotKeepTheObjectOffTheRest) {
    const double beat = 60.0 / 114;
    const double on[] = {
        0.5, 0.5 + beat, 0.5 + 2 * beat, 0.5 + 7 * beat, 0.5 + 8 * beat, 0.5 + 9.5 * beat};
    expect_followed_at_onsets("BPM 114\nNOTE 52 1\nCHORD (50 57) 1\nNOTE 49 1\nNOTE 0 4\n"
                              "NOTE 53 1\nNOTE 57 1.5\nNOTE 61 1.5\n",
                              {{on[0], 52, 90},
                               {on[0] + 0.9 * beat, 52, 0},
                               {on[1], 50, 90},
                               {on[1] + 0.01, 57, 90},
                               {on[1] + 0.9 * beat, 50, 0},
                               {on[1] + 0.9 * beat, 57, 0},
                               {on[2], 50, 90}, // for 49
                               {on[2] + 0.9 * beat, 50, 0},
                               {on[3], 53, 90},
                               {on[3] + 0.9 * beat, 53, 0},
                               {on[4], 57, 90},
                               {on[4] + 1.4 * beat, 57, 0},
                               {on[5], 61, 90},
                               {on[5] + 1.4 * beat, 61, 0}},
                              {on[0], on[1], on[2], on[3], on[4], on[5]});
}

// A tied note begins with no stroke: the follower moves onto it as its written length
// runs out, and the chord after it, which holds its pitch again, is reported at its own
// stroke, not taken for the tie.
TEST(CommandLineHost, TheObjectFollowsATiedNoteAndTheChordAfterIt) {
    expect_followed_at_onsets("BPM 60\nNOTE 60 1\nNOTE 62 1\nNOTE -62 1\nCHORD (62 66) 1\n"
                              "NOTE 64 1\n",
                              {{0.5, 60, 90},
                               {1.4, 60, 0},
                               {1.5, 62, 90}, // held through the tie
                               {3.4, 62, 0},
                               {3.5, 62, 90},
                               {3.52, 66, 90},
                               {4.4, 62, 0},
                               {4.4, 66, 0},
                               {4.5, 64, 90},
                               {5.4, 64, 0}},
                              {0.5, 1.5, 2.5, 3.5, 4.5});
}

// A note struck within two frames of the one before is a stroke of its own when the one
// before was released first (a grace note, a fast trill note), and a late note of a chord
// that strikes the note before it again holds that note back: neither is taken for the
// late note of a chord, so each event is reported at its own stroke.
TEST(CommandLineHost, NotesStruckJustAfterAnotherAreReportedAtTheirStrokes) {
    expect_each_followed_at_onsets({
        // The grace note 73 is released 20 ms after its stroke, and 72 struck 2 ms later.
        {"BPM 200\nNOTE 76 1\nNOTE 73 0.125\nNOTE 72 1\nNOTE 74 1\n",
         {{0.5, 76, 90},
          {0.77, 76, 0},
          {0.8, 73, 90},
          {0.82, 73, 0},
          {0.822, 72, 90},
          {1.1, 72, 0},
          {1.122, 74, 90},
          {1.4, 74, 0}},
         {0.5, 0.8, 0.822, 1.122}},
        // 76 released, then struck again 14 ms after 72 as the chord's late note; the
        // chord comes 40% early.
        {"BPM 93\nNOTE 76 1\nNOTE 76 2\nCHORD (72 76) 1\nNOTE 75 1\n",
         {{0.5, 76, 90},
          {1.05, 76, 0},
          {1.12, 76, 90},
          {1.75, 76, 0},
          {1.8, 72, 90},
          {1.814, 76, 90},
          {2.3, 72, 0},
          {2.3, 76, 0},
          {2.4, 75, 90},
          {3.3, 75, 0}},
         {0.5, 1.12, 1.8, 2.4}},
    });
}

// A score followed through the real object from a WAV file, to the file's end.
Outcome follow_wav(const std::string& wav_bytes, const std::string& text,
                   const std::vector<std::string>& options = {}) {
    TempDir dir;
    const std::string wav = dir.write("p.wav", wav_bytes);
    const std::string score = dir.write("piece.score", text);
    const HostSetup real = real_object(true);
    std::vector<std::string> args = {"follow", score, "--audio", wav, "--tail", "0"};
    args.insert(args.end(), options.begin(), options.end());
    return run(args, real);
}

// Checks a follow: event events[i] is first reported within `within` after notes[i] is
// struck (and not `early` seconds before it: by default, not before the frame holding it).
void expect_reported_at_strokes(const Outcome& r, const std::vector<std::pair<double, int>>& notes,
                                const std::vector<int>& events, double within,
                                double early = 512 / 44100.0) {
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    std::map<int, double> first = first_reports(r.out);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const int event = events[i];
        ASSERT_TRUE(first.count(event)) << "event " << event << " unreported\n" << r.out;
        EXPECT_GE(first[event], notes[i].first - early) << "event " << event;
        EXPECT_LE(first[event], notes[i].first + within) << "event " << event << "\n" << r.out;
    }
}

// Follows a WAV file through the real object and checks that event i + 1 is first
// reported within 30 ms after notes[i] is struck (and not `early` seconds before it: by
// default, not before the frame holding it).
void expect_each_reported_within_30ms(const std::vector<std::pair<double, int>>& notes,
                                      const std::string& wav_bytes, const std::string& text,
                                      double early = 512 / 44100.0) {
    std::vector<int> events(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
        events[i] = static_cast<int>(i) + 1;
    expect_reported_at_strokes(follow_wav(wav_bytes, text), notes, events, 0.03, early);
}

TEST(CommandLineHost, TheObjectFollowsAnAudioFileInSimulatedTime) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    const std::vector<std::pair<double, int>> played = {
        {0.30, 69}, {0.80, 71}, {1.30, 73}, {1.80, 74}};
    const Outcome r =
        follow_wav(tones_wav(played, 2.4), "BPM 120\nNOTE 69 1\nNOTE 71 1\nNOTE 73 1\nNOTE 74 1\n");
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    std::map<int, double> first = first_reports(r.out);
    for (std::size_t i = 0; i < played.size(); ++i) {
        const int event = static_cast<int>(i) + 1;
        ASSERT_TRUE(first.count(event)) << "event " << event << " unreported\n" << r.out;
        EXPECT_NEAR(first[event], played[i].first + 0.05, 0.1) << "event " << event;
    }
}

// The follower hears each attack in the newest part of the analysis window: an event is
// reported within 30 ms of its onset (and no more than a frame before it, where the
// note due on time is the better match), the notes the whole window hears latest
// included (a softer note, a repeated pitch, the notes of a fast written-out trill).
TEST(CommandLineHost, AudioEventsAreReportedWithin30MsOfTheirOnsets) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    struct Played {
        double on;
        int pitch;
        double gain;
    };
    const std::vector<Played> played = {
        {0.30, 69, 1.0}, {0.80, 72, 1.0}, {1.30, 72, 1.0}, // repeated
        {1.80, 67, 0.5},                                   // softer
        {2.30, 71, 1.0}, {2.40, 73, 1.0}, {2.50, 71, 1.0},
        {2.60, 73, 1.0}, {2.70, 71, 1.0}, {2.80, 73, 1.0}, // trill
        {2.90, 69, 1.0}, {3.40, 69, 0.5},                  // repeated, softer
    };
    std::vector<std::pair<double, int>> notes;
    std::vector<double> gains;
    std::string text = "BPM 120\n";
    for (std::size_t i = 0; i < played.size(); ++i) {
        notes.emplace_back(played[i].on, played[i].pitch);
        gains.push_back(played[i].gain);
        const double next = i + 1 < played.size() ? played[i + 1].on : played[i].on + 0.5;
        text += "NOTE " + std::to_string(played[i].pitch) + " " +
                std::to_string((next - played[i].on) * 2) + "\n";
    }
    // Each note fades over 20 ms once the next is struck, as an instrument's does.
    expect_each_reported_within_30ms(notes, tones_wav(notes, 4.0, gains, 0.02), text);
}

TEST(CommandLineHost, ASlowTrillOfRingingNotesIsReportedNoteByNote) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    // Each note still rings when the same pitch is struck again half a beat later.
    std::vector<std::pair<double, int>> notes;
    std::string text = "BPM 60\n";
    for (int i = 0; i < 12; ++i) {
        notes.emplace_back(0.3 + 0.25 * i, i % 2 ? 74 : 72);
        text += "NOTE " + std::to_string(notes.back().second) + " 0.25\n";
    }
    expect_each_reported_within_30ms(notes, tones_wav(notes, 3.8, {}, 0.6), text);
}

// A soft note tied over decays on while it is held, as a piano's does, until the silence
// measure calls its frames silent: the tie is still reported when it is due, and the
// notes after it within 100 ms of their strokes. Before, frames decoded on the tie in that
// silence were undone: the tie was reported only at the next stroke and that note 300 ms
// late.
TEST(CommandLineHost, ANoteTiedOverWhileItDecaysIsFollowedThroughItsTie) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    const std::string score =
        "BPM 20\nNOTE 69 1\nNOTE -69 1\nNOTE 72 0.25\nNOTE 74 0.25\nNOTE 76 1\n";
    // The notes struck (the tie strikes none), each with its event.
    const std::vector<std::pair<double, int>> notes = {{0.3, 69}, {6.3, 72}, {7.05, 74}, {7.8, 76}};
    const Outcome r = follow_wav(tones_wav(notes, 8.8, {0.3, 1, 1, 1}), score);
    expect_reported_at_strokes(r, notes, {1, 3, 4, 5}, 0.1);
    std::map<int, double> first = first_reports(r.out);
    ASSERT_TRUE(first.count(2)) << "the tie is unreported\n" << r.out;
    EXPECT_NEAR(first[2], 3.3, 0.1) << r.out;
}

// A written-out trill faster than the analysis window holds several of its notes in each
// window, and the decoding passes over some of them: every note is still reported within
// 100 ms of its stroke (a window's worth before it at most, as the benchmarks count).
// Before, a note passed over was never reported.
TEST(CommandLineHost, AFastTrillIsReportedNoteByNote) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    struct Case {
        double bpm;
        int low, high;
    } cases[] = {{120, 60, 62}, {200, 60, 62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        const double beat = 60.0 / c.bpm;
        std::vector<std::pair<double, int>> notes = {{0.3, c.low - 3}};
        std::string text =
            "BPM " + std::to_string(c.bpm) + "\nNOTE " + std::to_string(c.low - 3) + " 1\n";
        for (int i = 0; i < 8; ++i) {
            notes.emplace_back(0.3 + beat * (1 + 0.125 * i), i % 2 ? c.high : c.low);
            text += "NOTE " + std::to_string(notes.back().second) + " 0.125\n";
        }
        notes.emplace_back(0.3 + 2 * beat, c.low - 1);
        text += "NOTE " + std::to_string(c.low - 1) + " 1\n";
        const Outcome r = follow_wav(tones_wav(notes, notes.back().first + 0.6, {}, 0.02), text);
        ASSERT_EQ(r.status, EXIT_OK) << r.err;
        std::map<int, double> first = first_reports(r.out);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const int event = static_cast<int>(i) + 1;
            ASSERT_TRUE(first.count(event)) << "event " << event << " unreported\n" << r.out;
            EXPECT_NEAR(first[event], notes[i].first, 0.1) << "event " << event;
        }
    }
}

// A long note rings on softly, as a piano's does, until it is released; after a short
// gap the next note is struck, then a rest follows. The whole window calls the soft tail
// silence long before it ends: the follower moved onto the rest after the next note
// (entered without a stroke) as the tail died, or at the next note's stroke, where every
// pitched set but the struck one was weighed down and the rest was not, and then never
// reported that note; here the last note was not reported either.
TEST(CommandLineHost, TheNoteBetweenALongRingingNoteAndARestIsReportedAtItsStroke) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    const std::vector<std::pair<double, int>> played = {
        {0.3, 57}, {3.25, 0}, {3.55, 56}, {4.55, 0}, {6.55, 57}};
    const std::string wav = tones_wav(played, 7.55, {0.2}, 0.02, {2, 3.0, 0.02});
    expect_each_reported_within_30ms({{0.3, 57}, {3.55, 56}, {6.55, 57}}, wav,
                                     "BPM 60\nNOTE 57 3.25\nNOTE 56 1\nNOTE 0 2\nNOTE 57 1\n");
}

// A fast written-out trill after a rest (notes of 42 ms at 180 BPM, each sounding until
// the next): a stroke weighs entering a note for three frames, and the mass that entered
// a trill note at one stroke passed on into the next note (a trill note lasts four
// frames) on the same stroke, so the follower ran ahead of the trill, reporting its notes
// up to 130 ms early. Each note is now reported within 30 ms of its onset (a trill note's
// short duration may move the position on a frame before the note's window holds it).
TEST(CommandLineHost, AFastTrillAfterARestIsReportedNoteByNote) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    const double beat = 60.0 / 180;
    std::vector<std::pair<double, int>> played = {{0.3, 61}, {0.3 + beat, 0}};
    std::string text = "BPM 180\nNOTE 61 1\nNOTE 0 2\n";
    double t = 0.3 + 3 * beat;
    for (int k = 0; k < 8; ++k, t += beat / 8) {
        played.emplace_back(t, k % 2 ? 60 : 58);
        text += k % 2 ? "NOTE 60 0.125\n" : "NOTE 58 0.125\n";
    }
    played.emplace_back(t, 57);
    played.emplace_back(t + beat, 54);
    text += "NOTE 57 1\nNOTE 54 1\n";
    std::vector<std::pair<double, int>> notes;
    for (const auto& p : played)
        if (p.second > 0) notes.push_back(p);
    expect_each_reported_within_30ms(notes, tones_wav(played, t + 2 * beat + 0.5, {}, 0.02), text,
                                     0.03);
}

// A note left out: the next note's stroke moves the position onto the note left out, and
// the note struck is reported within 100 ms all the same, as are the notes after it.
// Before, the stroke's weight was spent on the note left out and the note struck was
// reported only once its evidence alone outweighed it (300 ms late).
TEST(CommandLineHost, TheNoteAfterANoteLeftOutInTheSoundIsReportedAtItsStroke) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    const std::string score = "BPM 60\nNOTE 60 1\nNOTE 64 1\nNOTE 67 1\nNOTE 72 1\nNOTE 71 1\n";
    // The notes played, each with its event: event 2 is left out.
    const std::vector<std::pair<double, int>> notes = {{0.3, 60}, {2.3, 67}, {3.3, 72}, {4.3, 71}};
    expect_reported_at_strokes(follow_wav(tones_wav(notes, 5.3, {}, 0.02), score), notes,
                               {1, 3, 4, 5}, 0.1);
}

// What a score sends to one receiver, as the host writes it.
std::vector<std::string> received(const std::string& out, const std::string& receiver) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find(" recv " + receiver + " ") != std::string::npos) lines.push_back(line);
    return lines;
}

// The tempo measured from an audio performance, as a score sees it, follows the musician:
// steady when the notes come at the written tempo, lower when they come later. Measured
// from reports that carried no date of their own, it rose at every event (by 5% at the
// written tempo) before the position update measured it again.
TEST(CommandLineHost, TheMusiciansTempoFollowsAnAudioPerformance) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    struct Case {
        double played_bpm;
        // Every tempo the score sees from this event on lies within `tolerance` of it.
        int settled;
        double tolerance;
    } cases[] = {{120, 1, 0.02}, {80, 8, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.played_bpm);
        std::vector<std::pair<double, int>> notes;
        std::string text = "BPM 120\nwhenever ($RT_TEMPO) { seen $RT_TEMPO }\n";
        for (int i = 0; i < 16; ++i) {
            notes.emplace_back(0.3 + 60.0 / c.played_bpm * i, 69 + (i * 5) % 12);
            text += "NOTE " + std::to_string(notes.back().second) + " 1\n";
        }
        const Outcome r =
            follow_wav(tones_wav(notes, notes.back().first + 0.8), text, {"--receive", "seen"});
        ASSERT_EQ(r.status, EXIT_OK) << r.err;
        const std::map<int, double> first = first_reports(r.out);
        ASSERT_EQ(first.size(), notes.size()) << r.out;
        const std::vector<std::string> seen = received(r.out, "seen");
        ASSERT_FALSE(seen.empty()) << r.out;
        for (const std::string& line : seen) {
            double date, bpm;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf recv seen float %lf", &date, &bpm), 2) << line;
            if (date < first.at(c.settled) - 1e-6) continue;
            EXPECT_NEAR(bpm, c.played_bpm, c.tolerance * c.played_bpm) << line;
        }
    }
}

TEST(CommandLineHost, AFutureAssignmentDeliversAtItsDateInSimulatedTime) {
    TempDir dir;
    // The computation takes real time; simulated time waits for it before passing its date.
    const std::string score =
        dir.write("piece.score", "@cpu_def heavy {\n"
                                 "  @fun_def @fib($n) { if ($n < 2) { $n } else { @fib($n - 1) + "
                                 "@fib($n - 2) } }\n"
                                 "}\n"
                                 "BPM 60\nNOTE 60 1 e1\n"
                                 "  whenever ($v) { out got $v }\n"
                                 "  with heavy do $v := @fib(18)\n"
                                 "  with heavy do $w := @fib(2)\n"
                                 "  0.001 out later\n"
                                 "NOTE 62 1 e2\n");
    const HostSetup real = real_object();
    for (int run_number = 0; run_number < 3; ++run_number) {
        Outcome r = run({"play", score, "--receive", "out", "--tail", "1"}, real);
        ASSERT_EQ(r.status, EXIT_OK) << r.err;
        EXPECT_EQ(received(r.out, "out"),
                  (std::vector<std::string>{"0.000 recv out got 2584", "0.001 recv out later"}))
            << r.out;
        EXPECT_EQ(r.out.find("future assignment not completed"), std::string::npos) << r.out;
        // The domain runs one computation at a time: the second is refused.
        EXPECT_NE(r.out.find("Cannot launch cpu cpu::heavy: a computation is running"),
                  std::string::npos)
            << r.out;
    }
}

TEST(CommandLineHost, ARunawayLoopIsStoppedOnceAtTheHardLimit) {
    TempDir dir;
    // The loop outlives the played piece: the transport has stopped when the limit is met.
    const std::string score =
        dir.write("piece.score", "BPM 60\nNOTE 60 1 e1\n loop l 0.001 { group g { 100 out x } }\n"
                                 "NOTE 62 1 e2\n");
    const HostSetup real = real_object();
    Outcome r = run({"play", score, "--receive", "out", "--limit", "30"}, real);
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    std::size_t fatal = 0, alerts = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        fatal += line.find("active groups: stopping current program") != std::string::npos;
        alerts += line.find("simultaneously active groups") != std::string::npos;
    }
    EXPECT_EQ(fatal, 1u);
    EXPECT_EQ(alerts, 7u);
    EXPECT_NE(r.out.find("7.499 error \"Fatal Error: too much (15000) active groups: give up\""),
              std::string::npos);
}

// As in a message box, a double-quoted text is one symbol without its quotes: a path with
// blanks loads, a string of score code keeps its blanks and parentheses.
TEST(CommandLineHost, AQuotedTextIsOneSymbolWithoutItsQuotes) {
    TempDir dir;
    fs::create_directories(dir.path() + "/my dir");
    const std::string score = dir.path() + "/my dir/one note.score";
    std::ofstream(score) << "NOTE C4 1\n    synth 1\n";
    const std::string script = dir.write("s.script", "new MIDI\n"
                                                     "receive synth\n"
                                                     "read \"" +
                                                         score +
                                                         "\"\n"
                                                         "play\n"
                                                         "@2 playstring \"synth (1 + 1)\"\n");
    const HostSetup real = real_object();
    Outcome r = run({"script", script}, real);
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_NE(r.out.find("Score loaded succesfully with 1 events and 1 actions."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("recv synth int 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("recv synth int 2"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

// A sparse file whose header claims three hours of sound: read block by block as it is
// played, up to --limit, it never lies in memory whole.
TEST(CommandLineHost, AnAudioFileClaimingHoursIsReadOnlyAsFarAsItIsPlayed) {
    if (!audio_files_supported()) GTEST_SKIP() << "this build reads no audio files";
    TempDir dir;
    std::string wav = tones_wav({{0.1, 69}}, 0.5);
    const uint32_t bytes = 3u * 3600u * 44100u * 2u;
    for (int k = 0; k < 4; ++k) {
        wav[4 + k] = char(((36 + bytes) >> (8 * k)) & 0xff);
        wav[40 + k] = char((bytes >> (8 * k)) & 0xff);
    }
    const std::string path = dir.write("long.wav", wav);
    fs::resize_file(path, 44 + std::uintmax_t(bytes));
    const std::string score = dir.write("piece.score", "BPM 120\nNOTE 69 1\n");
    const HostSetup real = real_object();
    Outcome r = run({"follow", score, "--audio", path, "--limit", "1", "--tail", "0"}, real);
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_EQ(r.out.find(" error "), std::string::npos) << r.out;
}

// The score program reads the transposition the patch set, and a new score file sets it
// back to 0.
TEST(CommandLineHost, TheScoreReadsTheGlobalTransposition) {
    TempDir dir;
    const std::string score = dir.write("one.score", "NOTE C4 1\n    synth $GLOBAL_TRANPOSITION\n");
    const std::string other = dir.write("two.score", "NOTE D4 1\n    synth $GLOBAL_TRANPOSITION\n");
    const std::string script =
        dir.write("s.script", "new MIDI\nreceive synth\nread " + score +
                                  "\nscoretranspose 100\nplay\n@2 read " + other + "\n@2 play\n");
    const HostSetup real = real_object();
    Outcome r = run({"script", script}, real);
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_NE(r.out.find("recv synth float 100.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading a new score RESETs global score transposition to zero!"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("recv synth float 0.0"), std::string::npos) << r.out;
}

// A dynamic jump is evaluated, and its fault reported, where the move is judged: by the
// firing of the event's actions and by the labels' outlet. The tempo measure asks last,
// and never for a played score, which measures no tempo.
TEST(CommandLineHost, ABadDynamicJumpIsReportedOnceWhereverTheMoveIsJudged) {
    TempDir dir;
    const std::string score = dir.write("jump.score", "bpm 60\n"
                                                      "$x := 3.5\n"
                                                      "NOTE C4 1 A\n"
                                                      "NOTE D4 1 B @jump $x\n"
                                                      "NOTE E4 1 C\n");
    const HostSetup real = real_object();
    Outcome r = run({"play", score}, real);
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    std::vector<std::string> reports;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.find("@JUMP") != std::string::npos) reports.push_back(line);
    const std::string bad =
        "2.000 error \"Dynamic @JUMP: no label associated to position 3.500000\"";
    const std::string where =
        "2.000 error \"Bad dynamic @JUMP at line 4, characters 0-9  file " + score + "\"";
    EXPECT_EQ(reports, (std::vector<std::string>{bad, where, bad, where})) << r.out;
}

// The bundled examples, on the real object: every --fast run gives the golden output.
struct ExampleCase {
    const char* name;
    std::vector<std::string> args; // after the mode, relative to the examples folder
    const char* golden;
};

const ExampleCase example_cases[] = {
    {"play", {"play", "prelude.score"}, "prelude-play.out"},
    // The listening machine's steps make a follow costly under the sanitizers: the
    // opening phrase only (the whole piece is the README's run).
    {"follow",
     {"follow", "prelude.score", "--midi", "prelude-performance.mid", "--limit", "1.2", "--tail",
      "0"},
     "prelude-follow.out"},
};

class Examples : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(Examples, GiveTheirGoldenOutputOnTenRuns) {
    const ExampleCase& c = GetParam();
    const HostSetup real = real_object(true);
    std::vector<std::string> args = {c.args[0]};
    for (std::size_t k = 1; k < c.args.size(); ++k)
        args.push_back(fs::path(c.args[k]).extension().string().size() > 2
                           ? std::string(CORVALA_EXAMPLES_DIR) + "/" + c.args[k]
                           : c.args[k]);
    for (const char* r : {"pad", "harm", "bell", "filt"}) {
        args.push_back("--receive");
        args.push_back(r);
    }
    Outcome first = run(args, real);
    EXPECT_EQ(first.status, EXIT_OK) << first.err;
    expect_golden(c.golden, portable(first.out));
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(run(args, real).out, first.out);
}

INSTANTIATE_TEST_SUITE_P(Prelude, Examples, ::testing::ValuesIn(example_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A played score reports each action it fires and each note that starts or stops on the
// object's trace outlet: name, parent, dates and text; label, index, dates, pitch and
// velocity (110 while the object plays the score by itself, 0 for a note that ends).
TEST(CommandLineHost, ATraceOutletReportsTheActionsAndTheNotesOfAPlayedScore) {
    TempDir dir;
    const std::string score = dir.write("piece.score", "BPM 60\n"
                                                       "NOTE 60 1 a\n"
                                                       "  hello 1 \"two\" @name := greet\n"
                                                       "CHORD (6000 6400) 1 b\n"
                                                       "NOTE 0 1\n");
    const HostSetup real = real_object();
    Outcome r = run({"play", score, "--receive", "hello", "--outlet", "TRACE"}, real);
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    std::vector<std::string> traces;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" ACTION ") != std::string::npos || line.find(" EVENT ") != std::string::npos)
            traces.push_back(line);
    EXPECT_EQ(traces,
              (std::vector<std::string>{"0.000 out[3] ACTION greet Top_level 0.0 0.0  1 two",
                                        "0.000 out[3] EVENT a 1 0.0 0.0 60.0 110.0",
                                        "1.000 out[3] EVENT b 2 1.0 1.0 60.0 0.0",
                                        "1.000 out[3] EVENT b 2 1.0 1.0 60.0 110.0",
                                        "1.000 out[3] EVENT b 2 1.0 1.0 64.0 110.0",
                                        "2.000 out[3] EVENT  3 2.0 2.0 60.0 0.0",
                                        "2.000 out[3] EVENT  3 2.0 2.0 64.0 0.0"}))
        << r.out;
}

// A score's signal graph in a patch script: the chain starts when following starts, the
// patch of the first note rebuilds it (nothing is connected), and a stop ends it.
TEST(CommandLineHost, AScoresSignalGraphStartsRebuildsAndStopsWithTheTransport) {
    TempDir dir;
    const std::string score = dir.write("graph.score", "@dsp_inlet $$audio2\n"
                                                       "@dsp_outlet $$audio1\n"
                                                       "@dsp_cvar $$k\n"
                                                       "@dsp_def dsp::n() := dsp::max()\n"
                                                       "NOTE C4 1\n"
                                                       "    patch p { }\n"
                                                       "NOTE D4 1\n");
    const std::string script = dir.write("s.script", "new MIDI AUDIO2 @OUTLET AUDIO1\n"
                                                     "read " +
                                                         score +
                                                         "\n"
                                                         "dsp on\n"
                                                         "start\n"
                                                         "@0.5 nextevent\n"
                                                         "@1 stop\n");
    const HostSetup real = real_object();
    Outcome r = run({"script", script}, real);
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    std::size_t at = 0;
    for (const char* text :
         {"Starting Corvala DSP chain.", "Dsp: input channel '$$audio2' no longer used",
          "Dsp: output channel '$$audio1' no longer feeded.", "Stopping Corvala DSP chain."}) {
        const std::size_t found = r.out.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << r.out;
        at = found;
    }
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

// A wrong note with the pitch of the next event, held for its whole length, draws the
// follower to that event before it is played: the musician's next stroke, that event's
// own, is not taken for the event after it (reported about a beat early), and every
// event is reported at its own stroke.
TEST(CommandLineHost, TheNoteAfterAHeldWrongNoteIsNotTakenForTheOneAfterIt) {
    struct Case {
        int bpm;
        std::vector<int> written, played;
    };
    const Case cases[] = {
        // The fourth note, 65, is played 67; then 67 as written.
        {60, {60, 62, 64, 65, 67, 69, 71}, {60, 62, 64, 67, 67, 69, 71}},
        // Going down: 62 is played 60; then 60 as written.
        {72, {67, 65, 64, 62, 60, 62, 64}, {67, 65, 64, 60, 60, 62, 64}},
    };
    for (const Case& c : cases) {
        const double beat = 60.0 / c.bpm;
        std::string score = "BPM " + std::to_string(c.bpm) + "\n";
        for (int p : c.written)
            score += "NOTE " + std::to_string(p) + " 1\n";
        std::vector<perf::MidiNote> notes;
        std::vector<double> onsets;
        for (std::size_t k = 0; k < c.played.size(); ++k) {
            const double on = 0.5 + beat * static_cast<double>(k);
            notes.push_back({on, c.played[k], 90});
            notes.push_back({on + 0.9 * beat, c.played[k], 0});
            onsets.push_back(on);
        }
        SCOPED_TRACE(score);
        expect_followed_at_onsets(score, notes, onsets);
    }
}
// A table of scores whose notes may be reported late: every case as
// `expect_followed_at_onsets`, with the latest dates it allows.
struct LateFollowCase {
    const char* score;
    std::vector<perf::MidiNote> notes;
    std::vector<double> onsets, latest;
};
void expect_each_followed_by(const std::vector<LateFollowCase>& cases) {
    for (const LateFollowCase& c : cases) {
        SCOPED_TRACE(c.score);
        expect_followed_at_onsets(c.score, c.notes, c.onsets, c.latest);
    }
}

// Two notes left out in a row (a rest after them), or repeated notes some of which are
// left out: the stroke after the gap is taken for a note left out, and the follower
// finds the musician again a few notes on. The notes it passes over on the way, whose
// pitches were struck since, are reported then, late rather than never.
TEST(CommandLineHost, TheNotesPassedOverAfterTwoNotesLeftOutAreReported) {
    expect_each_followed_by({
        {"BPM 110\nNOTE 72 1\nNOTE 68 2\nNOTE 70 1\nNOTE 0 4\nNOTE 66 1\nNOTE 63 1\nNOTE 62 1\n"
         "NOTE 62 1\nNOTE 59 1\nCHORD (60 64) 1.5\n",
         {{0.504, 72, 90},
          {0.988, 72, 0}, // 68 and 70 left out
          {4.392, 66, 90},
          {4.845, 66, 0},
          {4.896, 63, 90},
          {5.339, 63, 0},
          {5.388, 62, 90},
          {5.851, 62, 0},
          {5.903, 62, 90},
          {6.346, 62, 0},
          {6.395, 59, 90},
          {6.843, 59, 0},
          {6.893, 60, 90},
          {6.905, 64, 90},
          {7.555, 60, 0},
          {7.555, 64, 0}},
         {0.504, -1, -1, 4.392, 4.896, 5.388, 5.903, 6.395, 6.893},
         {0, 0, 0, 5.4, 5.4}},
        {"BPM 50\nNOTE 53 1\nNOTE 51 2\nNOTE 54 1\nNOTE 0 0.5\nNOTE 54 1.5\nNOTE 50 1\n"
         "NOTE 59 2\nNOTE 56 1\n",
         {{0.563, 53, 90},
          {1.945, 53, 0}, // 51 and 54 left out
          {7.232, 54, 90},
          {9.181, 54, 0},
          {9.398, 50, 90},
          {10.608, 50, 0},
          {10.742, 59, 90},
          {12.5, 59, 0},
          {12.6, 56, 90},
          {13.3, 56, 0}},
         {0.563, -1, -1, 7.232, 9.398, 10.742, 12.6},
         {0, 0, 0, 10.9, 10.9}},
        {"BPM 73\nNOTE 67 2\nNOTE 67 1.5\nNOTE 67 2\nNOTE 67 1\nNOTE 67 0.5\nNOTE 65 1\n"
         "CHORD (65 69 72 75) 1\nNOTE 62 2\n",
         {{0.569, 67, 90},
          {2.052, 67, 0}, // two of the repeated 67 left out
          {5.006, 67, 90},
          {5.695, 67, 0},
          {5.771, 67, 90},
          {6.099, 67, 0},
          {6.135, 65, 90},
          {6.798, 65, 0},
          {6.872, 65, 90},
          {6.876, 69, 90},
          {6.881, 72, 90},
          {6.882, 75, 90},
          {7.523, 65, 0},
          {7.523, 69, 0},
          {7.523, 72, 0},
          {7.523, 75, 0},
          {7.595, 62, 90},
          {8.9, 62, 0}},
         {0.569, -1, -1, 5.006, 5.771, 6.135, 6.872, 7.595},
         {0, 0, 0, 6.6, 6.6, 6.6}},
    });
}

// The note before the last left out: the last note's stroke is read as the note left
// out, and no later stroke passes the last note. Once its stroke is well overdue, the
// last note is reported, late rather than never.
TEST(CommandLineHost, TheLastNoteAfterANoteLeftOutIsReported) {
    expect_each_followed_by({
        {"BPM 100\nNOTE 57 1.5\nNOTE 59 1\nNOTE 60 1.5\nNOTE 56 2\nNOTE 56 2\n",
         {{0.5, 57, 90},
          {1.3, 57, 0},
          {1.4, 59, 90},
          {1.94, 59, 0},
          {2.0, 60, 90},
          {2.8, 60, 0}, // the first 56 left out
          {4.1, 56, 90},
          {6.1, 56, 0}},
         {0.5, 1.4, 2.0, -1, 4.1},
         {0, 0, 0, 0, 6.2}},
        {"BPM 80\nCHORD (71 78) 1\nNOTE 75 2\nCHORD (76 80 83 88) 2\n",
         {{0.5, 71, 90},
          {0.51, 78, 90},
          {1.2, 71, 0},
          {1.2, 78, 0}, // 75 left out
          {2.7, 76, 90},
          {2.705, 80, 90},
          {2.71, 83, 90},
          {2.712, 88, 90},
          {5.0, 76, 0},
          {5.0, 80, 0},
          {5.0, 83, 0},
          {5.0, 88, 0}},
         {0.5, -1, 2.7},
         {0, 0, 5.3}},
    });
}

// A note left out leaves the next stroke late for the note after the position: the
// stroke is the note after next's. Before, a stroke could enter the next note only, so a
// written-out trill with a note left out was followed a note behind to its end (each
// note taken for the one before, the same pitch struck again) and its last note never
// reported; and after a grace note, its pitch struck again once the note between was
// left out was reported only at the stroke after it, two seconds late.
TEST(CommandLineHost, TheNoteAfterALeftOutNoteIsReportedAtItsStrokeInATrill) {
    // A trill of eight notes of 83 ms between a note and the one after it, its third note
    // left out.
    const double beat = 60.0 / 90;
    std::string trill = "BPM 90\nNOTE 57 1\n";
    std::vector<perf::MidiNote> notes = {{0.5, 57, 90}, {0.5 + 0.9 * beat, 57, 0}};
    std::vector<double> onsets = {0.5};
    for (int k = 0; k < 8; ++k) {
        const int pitch = k % 2 ? 62 : 60;
        const double on = 0.5 + beat * (1 + 0.125 * k);
        trill += "NOTE " + std::to_string(pitch) + " 0.125\n";
        onsets.push_back(k == 2 ? -1 : on);
        if (k == 2) continue;
        notes.push_back({on, pitch, 90});
        notes.push_back({on + 0.9 * 0.125 * beat, pitch, 0});
    }
    trill += "NOTE 59 1\n";
    notes.push_back({0.5 + 2 * beat, 59, 90});
    notes.push_back({0.5 + 2.9 * beat, 59, 0});
    onsets.push_back(0.5 + 2 * beat);
    expect_each_followed_at_onsets({
        {trill.c_str(), notes, onsets},
        {"BPM 60\nNOTE 60 1\nNOTE 64 0.125\nNOTE 63 1\nNOTE 64 2\nNOTE 62 1\n",
         {{0.5, 60, 90},
          {1.4, 60, 0},
          {1.5, 64, 90},
          {1.6, 64, 0},
          {2.625, 64, 90}, // 63 left out
          {4.4, 64, 0},
          {4.625, 62, 90},
          {5.5, 62, 0}},
         {0.5, 1.5, -1, 2.625, 4.625}},
    });
}

// The last note, when the last stroke sounds it, is reported without a stroke of its own
// only once that stroke is overdue, counted from the note the stroke was read as: a
// chord repeated after a rest, played in time, was reported at the end of the rest's
// written length counted from the first chord's stroke, 400 ms before it was played.
TEST(CommandLineHost, TheLastNoteRepeatedAfterARestIsReportedAtItsStroke) {
    const double beat = 0.4;
    std::vector<perf::MidiNote> notes = {{0.5, 69, 90}, {0.5 + 0.9 * beat, 69, 0}};
    const double chords[] = {0.9, 1.9};
    for (double on : chords)
        for (int pitch : {67, 71, 74, 77}) {
            notes.push_back({on, pitch, 90});
            notes.push_back({on + 1.35 * beat, pitch, 0});
        }
    std::sort(notes.begin(), notes.end(),
              [](const perf::MidiNote& a, const perf::MidiNote& b) { return a.time < b.time; });
    expect_followed_at_onsets(
        "BPM 150\nNOTE 69 1\nCHORD (67 71 74 77) 1.5\nNOTE 0 1\nCHORD (67 71 74 77) 1.5\n", notes,
        {0.5, chords[0], chords[1]});
}

// A passage played about 1.45 times slower than written, where a note is played with the
// pitch of the note two events on and held for its whole length: the held note draws the
// follower there before that note is played, and by the end of it nothing is left where
// the musician is. The report of the grace note after it was held back, but no stroke
// could bring the follower back: it and the note after it were reported together, about
// half a second late. The stroke's date, at the beat the musician keeps, reads the held
// note as the position's, and the next stroke is weighed from there.
TEST(CommandLineHost, AWrongNoteHeldInASlowPassageDoesNotDrawTheReportsAhead) {
    const char* score = "BPM 71\nNOTE 67 1\nNOTE 69 1\nNOTE 71 1\nNOTE 72 1\nNOTE 74 2\n"
                        "NOTE 0 1.5\nNOTE 72 2\nNOTE 71 0.125\nNOTE 73 1\nCHORD (73 80) 1\n"
                        "CHORD (73 80) 2\nCHORD (72 76) 1\nNOTE 72 1\n";
    // What is played of each event (nothing of the rest): the 72 after the rest is played
    // 73. Then each event's written length, in beats.
    const std::vector<std::vector<int>> played = {
        {67}, {69}, {71}, {72}, {74}, {}, {73}, {71}, {73}, {73, 80}, {73, 80}, {72, 76}, {72}};
    const std::vector<double> beats = {1, 1, 1, 1, 2, 1.5, 2, 0.125, 1, 1, 2, 1, 1};
    // The musician's beat (0.845 s written).
    for (const double beat : {1.22, 1.18}) {
        std::vector<perf::MidiNote> notes;
        std::vector<double> onsets;
        double on = 0.5;
        for (std::size_t k = 0; k < played.size(); ++k) {
            const double length = beats[k] * beat;
            for (int p : played[k])
                notes.push_back({on, p, 90});
            for (int p : played[k])
                notes.push_back({on + 0.9 * length, p, 0});
            if (!played[k].empty()) onsets.push_back(on);
            on += length;
        }
        std::stable_sort(
            notes.begin(), notes.end(),
            [](const perf::MidiNote& a, const perf::MidiNote& b) { return a.time < b.time; });
        SCOPED_TRACE(beat);
        expect_followed_at_onsets(score, notes, onsets);
    }
}

// A wrong note held with the pitch of the note after a chord and a grace note draws the
// follower there, without a stroke and more than a second after the wrong note's, as if
// the musician had skipped the two: that note is not reported before it is played, and
// the chord and the grace note, played next, are reported (the chord late, once the
// decoding comes back from the note after it) rather than never. The musician plays at
// the written tempo and slower.
TEST(CommandLineHost, AHeldWrongNoteDoesNotPassAChordAndAGraceNote) {
    const char* score = "BPM 71\nNOTE 58 1\nNOTE 58 2\nNOTE 0 1\nNOTE 61 2\n"
                        "CHORD (60 64 67 70) 1\nNOTE 61 0.125\nNOTE 59 1\nCHORD (59 66) 0.5\n"
                        "NOTE 58 1\n";
    // What is played of each line, and its written length in beats.
    const std::vector<std::pair<std::vector<int>, double>> played = {
        {{58}, 1},
        {{58}, 2},
        {{}, 1},
        {{59}, 2}, // 61 played 59
        {{60, 64, 67, 70}, 1},
        {{61}, 0.125},
        {{59}, 1},
        {{59, 66}, 0.5},
        {{58}, 1},
    };
    for (const double beat : {60.0 / 71, 0.9}) {
        std::vector<perf::MidiNote> notes;
        std::vector<double> onsets, latest;
        double at = 0.5;
        for (const auto& [pitches, beats] : played) {
            for (std::size_t k = 0; k < pitches.size(); ++k)
                notes.push_back({at + 0.004 * static_cast<double>(k), pitches[k], 90});
            for (int p : pitches)
                notes.push_back({at + 0.9 * beats * beat, p, 0});
            if (!pitches.empty()) {
                onsets.push_back(at);
                latest.push_back(pitches.size() == 4 ? at + 0.3 : 0);
            }
            at += beats * beat;
        }
        SCOPED_TRACE("beat " + std::to_string(beat));
        expect_followed_at_onsets(score, notes, onsets, latest);
    }
}
