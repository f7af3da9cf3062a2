/*
 * Checks the MIDI library by calling its functions by name and comparing printed values and error
 * reports. Small files are composed byte by byte, written into the fixture's temporary folder and
 * handed to @midi_read by path; the message and track functions get hand-built tabs instead and
 * touch no file. Reports pile up in one list for the length of a test, so the tests compare its
 * size before and after a call. Expected text is written with bare brackets and goes through
 * tabs() before it is compared with show().
 */
#include "Exp/Libraries/LibraryTestSupport.h"

#include "Exp/Midi/MidiTestFiles.h"
#include "Platform/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace lt;
using namespace midi_test;

Value S(const std::string& s) {
    return string_value(s);
}
Value T(std::vector<Value> elements) {
    return TabValue(std::make_shared<data_tab_t>(std::move(elements)));
}
Value M(std::vector<std::pair<Value, Value>> entries) {
    auto m = std::make_shared<map_t>();
    for (auto& [k, v] : entries)
        (*m)[k] = v;
    return MapValue(m);
}
// Expected printed forms are written with bare brackets; tabs print as "TAB[...]".
std::string tabs(std::string text) {
    // The search resumes four characters on, just past the inserted "TAB[", since starting again
    // at the same place would find the new bracket and loop forever. "[[]]" becomes "TAB[TAB[]]".
    for (std::size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 4))
        text.replace(at, 1, "TAB[");
    return text;
}

Value bytes_tab(std::initializer_list<long> bytes) {
    std::vector<Value> out;
    for (long b : bytes)
        out.push_back(I(b));
    return T(out);
}

class MidiLibraryTest : public LibraryTest {
protected:
    // The string is built from an iterator range and not from a C string, so zero bytes, which
    // MIDI data is full of, do not cut it short. The result is used as the path to read.
    std::string write(const std::string& name, const bytes_t& bytes) {
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    // The printed form of a call's value, with its error-report count.
    std::pair<std::string, size_t> run(std::vector<Value> args) {
        // Taking the size first makes the count that of this call alone, whatever earlier calls in
        // the same test have reported.
        const size_t before = errors().size();
        const Value v = call("@midi_read", std::move(args));
        return {show(v), errors().size() - before};
    }
    TempDir dir;
};

const bytes_t eot = {0x00, 0xFF, 0x2F, 0x00};
// The events come in by value, so the end-of-track bytes are appended to a copy and the caller's
// list stays as it was.
bytes_t ended(bytes_t events) {
    append(events, eot);
    return events;
}

// Three tracks at 480 ticks per quarter, no tempo (0.5 s per quarter): track 0 a
// controller at 0, track 1 a note at 1 s and its note-off (velocity 0) at 2 s, track 2 a
// note at 1.5 s.
bytes_t three_tracks() {
    // Delta times are variable-length numbers, seven bits per byte, with the high bit set while
    // more follow. 0x87 0x40 is 7 * 128 + 64 = 960 ticks, two quarters, thus 1 s; 0x8B 0x20 is 11
    // * 128 + 32 = 1440 ticks, thus 1.5 s. The second event of track 1 counts from the first,
    // which puts it at 2 s.
    return file(1, 480,
                {ended({0x00, 0xB0, 7, 100}),
                 ended({0x87, 0x40, 0x90, 60, 100, 0x87, 0x40, 0x90, 60, 0}),
                 ended({0x8B, 0x20, 0x90, 64, 90})});
}

TEST_F(MidiLibraryTest, TrackValuesAndOptions) {
    const std::string three = write("three.mid", three_tracks());
    // The delta 0x83 0x60 is 3 * 128 + 96 = 480 ticks, one quarter, hence the 0.5 expected below.
    const std::string one = write("one.mid", file(0, 480, {ended({0x83, 0x60, 0x90, 60, 100})}));
    const std::string track0 = "[[0.0, [176, 7, 100]], [0.0, [255, 47, 0]]]";
    // Times in a track value are seconds since the previous event, so the note-off at 2 s shows as
    // 1.0 after the note at 1 s.
    const std::string track1 = "[[1.0, [144, 60, 100]], [1.0, [144, 60, 0]], [0.0, [255, 47, 0]]]";
    const std::string track2 = "[[1.5, [144, 64, 90]], [0.0, [255, 47, 0]]]";
    const double inf = std::numeric_limits<double>::infinity();
    // Selected tracks come back in the order asked for, repeats included. An absent number is
    // dropped beside a present one, but alone it gives undef and a report; an empty selection
    // means the whole file. Joining sorts by absolute time and recomputes the deltas: events at 0,
    // 0, 1, 1.5, 1.5, 2 and 2 s print as 0, 0, 1, 0.5, 0, 0.5 and 0. The bounds "start" and "end"
    // are both inclusive, and the first delta then counts from "start", so the note at 1 s prints
    // 0.0.
    const struct {
        std::vector<Value> args;
        std::string printed;
        size_t reports;
    } cases[] = {
        {{S(one)}, "[[0.5, [144, 60, 100]], [0.0, [255, 47, 0]]]", 0},
        {{S(three)}, "[" + track0 + ", " + track1 + ", " + track2 + "]", 0},
        {{S(three), M({{S("tracks"), T({I(2)})}})}, track2, 0},
        {{S(three), M({{S("tracks"), T({I(2), I(0)})}})}, "[" + track2 + ", " + track0 + "]", 0},
        {{S(three), M({{S("tracks"), T({I(0), I(0)})}})}, "[" + track0 + ", " + track0 + "]", 0},
        {{S(three), M({{S("tracks"), T({I(0), F(9)})}})}, "[" + track0 + "]", 0},
        {{S(three), M({{S("tracks"), T({I(9)})}})}, "<undef>", 1},
        {{S(three), M({{S("tracks"), T({})}})},
         "[" + track0 + ", " + track1 + ", " + track2 + "]",
         0},
        {{S(three), M({{S("jointracks"), B(true)}})},
         "[[0.0, [176, 7, 100]], [0.0, [255, 47, 0]], [1.0, [144, 60, 100]], [0.5, [144, 64, 90]], "
         "[0.0, [255, 47, 0]], [0.5, [144, 60, 0]], [0.0, [255, 47, 0]]]",
         0},
        {{S(three), M({{S("jointracks"), B(true)}, {S("tracks"), T({I(2), I(1)})}})},
         "[[1.0, [144, 60, 100]], [0.5, [144, 64, 90]], [0.0, [255, 47, 0]], [0.5, [144, 60, 0]], "
         "[0.0, [255, 47, 0]]]",
         0},
        {{S(three), M({{S("jointracks"), B(true)}, {S("noteonly"), B(true)}})},
         "[[1.0, [144, 60, 100]], [0.5, [144, 64, 90]], [0.5, [144, 60, 0]]]",
         0},
        {{S(three), M({{S("jointracks"), B(true)}, {S("start"), F(1.0)}, {S("end"), F(1.5)}})},
         "[[0.0, [144, 60, 100]], [0.5, [144, 64, 90]], [0.0, [255, 47, 0]]]",
         0},
        {{S(three), M({{S("jointracks"), B(true)}, {S("start"), F(2.0)}, {S("end"), F(1.0)}})},
         "[]",
         0},
        {{S(three), M({{S("start"), F(inf)}})}, "[[], [], []]", 0},
        // A symbol key is not an option.
        {{S(three), M({{SymbValue(uid_for_symbol{UniqueIdentifier("tracks"), {}}), T({I(2)})}})},
         "[" + track0 + ", " + track1 + ", " + track2 + "]",
         0},
    };
    for (const auto& c : cases) {
        const auto [printed, reports] = run(c.args);
        EXPECT_EQ(printed, tabs(c.printed)) << describe({"@midi_read", c.args, Value(), 0});
        EXPECT_EQ(reports, c.reports) << describe({"@midi_read", c.args, Value(), 0});
    }
}

TEST_F(MidiLibraryTest, ArgumentErrors) {
    const std::string three = write("three.mid", three_tracks());
    const struct {
        std::vector<Value> args;
        const char* text;
    } cases[] = {
        {{S(three), I(1), I(2)},
         "Bad arguments number calling @midi_read (1 or 2 expected, 3 provided) [mf1]"},
        {{}, "Bad arguments number calling @midi_read (1 or 2 expected, 0 provided) [mf1]"},
        {{I(1)},
         "Bad argument type calling @midi_read: expect a string (filename) as first argument, got "
         "a Int [mf2]"},
        {{S(three), T({})},
         "Bad argument type calling @midi_read: expect a map (\"option\" -> val) as second "
         "argument, got a Tab [mf3]"},
        {{S(three), M({{S("tracks"), I(3)}})},
         "Bad argument calling @midi_read: option 'tracks' expect a tab of integers, got a Int "
         "[mf4]"},
        {{S(three), M({{S("tracks"), T({I(1), S("x")})}})},
         "Bad argument calling @midi_read: option 'tracks' expect a tab of integers, got a Tab "
         "[mf4]"},
    };
    // The text is searched for inside the report, not compared whole, so whatever surrounds it
    // does not matter. The size is asserted first because back() on an empty list would be
    // undefined.
    for (const auto& c : cases) {
        const size_t before = errors().size();
        const Value v = call("@midi_read", c.args);
        EXPECT_TRUE(v->is<UndefValue>());
        ASSERT_EQ(errors().size(), before + 1) << c.text;
        EXPECT_NE(errors().back().find(c.text), std::string::npos) << errors().back();
    }
}

TEST_F(MidiLibraryTest, UnreadableFilesReportTwice) {
    // Nothing is written under this name, so opening it fails. Two reports are expected in a fixed
    // order: the system's reason first, then the library's own line with the path.
    const std::string missing = dir.path() + "/missing.mid";
    const size_t before = errors().size();
    EXPECT_TRUE(call("@midi_read", {S(missing)})->is<UndefValue>());
    ASSERT_EQ(errors().size(), before + 2);
    EXPECT_NE(errors()[before].find("read midi file error:: No such file or directory"),
              std::string::npos);
    EXPECT_NE(errors()[before + 1].find("@midi_read: error reading midifile " + missing),
              std::string::npos);
    // A folder is no file: refused at once, never read.
    EXPECT_TRUE(call("@midi_read", {S(dir.path())})->is<UndefValue>());
}

TEST_F(MidiLibraryTest, FileWithoutTracks) {
    // A header that announces zero tracks is a valid file: the result is an empty tab, joined or
    // not, and not undef.
    const std::string none = write("none.mid", header(1, 0, 480));
    EXPECT_EQ(run({S(none)}).first, tabs("[]"));
    EXPECT_EQ(run({S(none), M({{S("jointracks"), B(true)}})}).first, tabs("[]"));
}

TEST_F(MidiLibraryTest, MessageTestsAndGetters) {
    // A status byte holds the command in its high four bits and the channel in the low four: 147
    // is 144 + 3. Larger integers are cut to a byte first, so 400 - 256 = 144. Length matters as
    // well: a patch change needs exactly two bytes, and 255, 47 without its length byte is not a
    // meta message. A note-on with velocity 0 counts as a note-off. Floats are not accepted as
    // bytes, even 144.0.
    check({
        {"@midi_isNoteOn", {bytes_tab({144, 60, 100})}, I(1)},
        {"@midi_isNoteOn", {bytes_tab({144, 60, 0})}, I(0)},
        {"@midi_isNoteOff", {bytes_tab({144, 60, 0})}, I(1)},
        {"@midi_getCommand", {bytes_tab({147, 60, 100})}, I(144)},
        {"@midi_getChannel", {bytes_tab({147})}, I(3)},
        {"@midi_getCommandByte", {bytes_tab({400})}, I(144)},
        {"@midi_getCommandByte", {bytes_tab({})}, I(0)},
        {"@midi_getChannel", {bytes_tab({1, 2, 3, 4})}, I(0)},
        {"@midi_getChannel", {T({F(144.0)})}, I(-1)},
        {"@midi_isPatchChange", {T({F(192.5), I(1)})}, I(0)},
        {"@midi_isPatchChange", {bytes_tab({192, 5})}, I(1)},
        {"@midi_isPatchChange", {bytes_tab({192, 5, 0})}, I(0)},
        {"@midi_isPressure", {bytes_tab({208, 90})}, I(1)},
        {"@midi_isMeta", {bytes_tab({255, 47, 0})}, I(1)},
        {"@midi_getMetaType", {bytes_tab({255, 47, 0})}, I(47)},
        {"@midi_isEndOfTrack", {bytes_tab({255, 47, 0})}, I(1)},
        {"@midi_isMeta", {bytes_tab({255, 47})}, I(0)},
        {"@midi_getMetaType", {bytes_tab({255, 47})}, I(-1)},
        {"@midi_isTempo", {bytes_tab({255, 81, 3, 7, 161, 32})}, I(0)},
        {"@midi_isNote", {bytes_tab({0x9F, 1, 0})}, I(1)},
        {"@midi_isController", {bytes_tab({0xB3, 7, 1})}, I(1)},
        {"@midi_isAftertouch", {bytes_tab({0xA3, 7, 1})}, I(1)},
        {"@midi_isPitchbend", {bytes_tab({0xE0, 0, 64})}, I(1)},
        {"@midi_isNoteOn", {I(144)}, Value(), 1},
    });
    // The table compares just the value and the number of reports, so the call is repeated here to
    // look at the wording.
    const size_t before = errors().size();
    call("@midi_isNoteOn", {I(144)});
    ASSERT_EQ(errors().size(), before + 1);
    EXPECT_NE(errors().back().find(
                  "Bad argument calling @midi_isNoteOn (expect a tab (of tabs), got a Int [mf22]"),
              std::string::npos);
    EXPECT_TRUE(call("@midi_isNoteOn", {bytes_tab({1}), bytes_tab({2})})->is<UndefValue>());
}

TEST_F(MidiLibraryTest, TrackToText) {
    // Each event is a pair of time and message, and the text form drops the time. An integer time
    // is as good as a float one, as the controller entry shows.
    const Value track =
        T({T({F(0.0), bytes_tab({144, 60, 100})}), T({F(0.5), bytes_tab({128, 60, 64})}),
           T({I(1), bytes_tab({176, 7, 100})}), T({F(1.5), bytes_tab({192, 12})}),
           T({F(2.0), bytes_tab({208, 90})}), T({F(2.5), bytes_tab({224, 0, 64})}),
           T({F(3.0), bytes_tab({160, 60, 30})}), T({F(4.0), bytes_tab({255, 47, 0})}),
           T({F(5.0), bytes_tab({255, 81, 3, 7, 161, 32})})});
    EXPECT_EQ(
        show(call("@midi_track2ascii", {track})),
        tabs(
            "[[\"NoteOn\", 0, \"C4\", 100], [\"NoteOff\", 0, \"C4\"], [\"Controller\", 0, 7, 100], "
            "[\"PatchChange\", 0, 12], [\"Pressure\", 0, 90, -1], [\"Pitchbend\", 0, 0, 64], "
            "[\"Aftertouch\", 0, \"C4\", -1], [\"MetaCommand\"], [<undef>]]"));
    EXPECT_EQ(show(call("@midi_track2ascii", {T({T({F(0.0), bytes_tab({144, 60})})})})),
              tabs("[[<undef>]]"));
    // Entries that are not a well-formed pair give a bare undef, whereas a good pair with an
    // unrecognised message, as above, gives a tab holding undef. The six cases are a number, a
    // string, a pair lacking its message, a tab as time, a string as time, and a message made of
    // floats.
    const Value odd =
        T({I(1), S("x"), T({F(0.0)}), T({T({F(0.0)}), bytes_tab({144, 60, 1})}),
           T({S("t"), bytes_tab({144, 60, 1})}), T({F(0.0), T({F(144.0), I(60), I(1)})})});
    EXPECT_EQ(show(call("@midi_track2ascii", {odd})),
              tabs("[<undef>, <undef>, <undef>, <undef>, <undef>, <undef>]"));
    EXPECT_EQ(show(call("@midi_track2ascii", {T({})})), tabs("[]"));
    const size_t before = errors().size();
    EXPECT_TRUE(call("@midi_track2ascii", {F(1.0)})->is<UndefValue>());
    ASSERT_EQ(errors().size(), before + 1);
    EXPECT_NE(errors().back().find("Bad argument calling @midi_track2ascii (expect a tab (of "
                                   "tabs), got a Float [mf10]"),
              std::string::npos);
}

} // namespace
