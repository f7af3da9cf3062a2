/*
 * Checks how performance files are turned into dated notes, and how unusable ones are refused.
 * Small helpers assemble standard MIDI files byte by byte, a header chunk followed by track
 * chunks, which the tests write to a temporary folder and read back. The good file is checked for
 * dates, pitches, velocities and track selection; damaged variants must give a one-line error and
 * no notes. The last tests cover the limit on length and an audio file that does not exist.
 */
#include "Targets/Host/PerformanceFiles.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace corvala_host;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value most significant byte first, the order MIDI files use: 480 becomes 00 00 01
// e0.
void put32(Bytes& b, uint32_t v) {
    for (int k = 3; k >= 0; --k)
        b.push_back(uint8_t(v >> (8 * k)));
}

Bytes header(uint16_t format, uint16_t tracks, uint16_t division = 480) {
    Bytes b = {'M', 'T', 'h', 'd'};
    // The length counts only what follows it: three 16-bit fields, format, track count and
    // division in ticks per quarter note.
    put32(b, 6);
    b.insert(b.end(), {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                       uint8_t(division >> 8), uint8_t(division)});
    return b;
}

// Wraps events in a chunk whose length is their true size. The events must carry their own delta
// times and end-of-track mark, as nothing is added here.
Bytes track(const Bytes& events) {
    Bytes b = {'M', 'T', 'r', 'k'};
    put32(b, uint32_t(events.size()));
    b.insert(b.end(), events.begin(), events.end());
    return b;
}

// The first argument is taken by value, so the shared constant tracks can be joined again and
// again without being changed.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Built from a range rather than a C string, so that the zero bytes, which these files are full
// of, do not cut the content short.
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Format 1: a tempo track (120 BPM, then 60 BPM from the second beat) and a track of
// notes: C4 on at beat 1 (0.5 s), off at beat 3 (1.0 s + 1 s), E4 on with velocity 0
// (an off) at beat 3.
const Bytes tempo_track = track({0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,       // 500000 us
                                 0x87, 0x40, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40, // 1000000 us
                                 0x00, 0xff, 0x2f, 0x00});
// Delta times hold seven bits per byte, high part first: 83 60 is 3 * 128 + 96 = 480 ticks, and 87
// 40 is 7 * 128 + 64 = 960.
const Bytes note_track = track({0x83, 0x60, 0x90, 60, 100, // 480 ticks
                                0x87, 0x40, 0x80, 60, 0,   // 960 ticks later
                                0x00, 0x90, 64, 0,         // running status would be fine too
                                0x00, 0xff, 0x2f, 0x00});

TEST(MidiPerformance, NotesAreDatedThroughTheTempoMapOfAllTracks) {
    TempDir dir;
    const std::string path =
        dir.write("p.mid", text(cat(cat(header(1, 2), tempo_track), note_track)));
    MidiPerformance p = read_midi_performance(path, std::nullopt);
    ASSERT_TRUE(p.ok()) << p.error;
    ASSERT_EQ(p.notes.size(), 3u);
    EXPECT_DOUBLE_EQ(p.notes[0].seconds, 0.5);
    EXPECT_EQ(p.notes[0].pitch, 60);
    EXPECT_EQ(p.notes[0].velocity, 100);
    // The off falls at tick 1440. The first 960 ticks last 1.0 s at 120 BPM and the other 480 last
    // 1.0 s at 60 BPM, which gives 2.0 only if the tempo track's change is applied to the note
    // track.
    EXPECT_DOUBLE_EQ(p.notes[1].seconds, 2.0);
    EXPECT_EQ(p.notes[1].velocity, 0);
    EXPECT_EQ(p.notes[2].pitch, 64);
    EXPECT_EQ(p.notes[2].velocity, 0);

    // Tracks are numbered from 1. Choosing one without notes is a success with an empty list, not
    // an error.
    MidiPerformance only_tempo = read_midi_performance(path, 1);
    ASSERT_TRUE(only_tempo.ok());
    EXPECT_TRUE(only_tempo.notes.empty());
    MidiPerformance only_notes = read_midi_performance(path, 2);
    ASSERT_TRUE(only_notes.ok());
    EXPECT_EQ(only_notes.notes.size(), 3u);
}

TEST(MidiPerformance, RefusesWhatIsNotAPerformanceWithOneLine) {
    TempDir dir;
    const Bytes good = cat(cat(header(1, 2), tempo_track), note_track);
    // Assembled by hand because track() would write the real length: this chunk announces nearly 4
    // GB and holds four bytes.
    Bytes huge_track = {'M', 'T', 'r', 'k'};
    put32(huge_track, 0xfffffff0u);
    huge_track.insert(huge_track.end(), {0x00, 0x90, 60, 100});
    struct Case {
        // Also names the file written, which the last case relies on to find its name in the
        // message.
        const char* name;
        Bytes bytes;
        std::optional<long> track;
        const char* error;
    };
    // The truncated case keeps 30 bytes: 14 of header, 8 of chunk header and 8 of the 19 event
    // bytes announced. The header-only case promises one track and has none.
    const Case cases[] = {
        {"empty", {}, std::nullopt, "not a MIDI file"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt, "not a MIDI file"},
        {"truncated", Bytes(good.begin(), good.begin() + 30), std::nullopt, "not a readable MIDI"},
        {"header only", header(0, 1), std::nullopt, "not a readable MIDI"},
        {"absurd track length", cat(header(0, 1), huge_track), std::nullopt, "not a readable MIDI"},
        {"absurd track count", cat(header(1, 60000), note_track), std::nullopt,
         "not a readable MIDI"},
        {"no such track", good, 3, "no track 3 (the file has 2)"},
        {"division 0", cat(cat(header(1, 2, 0), tempo_track), note_track), std::nullopt,
         "the division is 0 ticks per quarter note"},
        {"wrong letter", cat(header(0, 1), {'M', 'T', 'x', 'k', 0, 0, 0, 4, 0, 0xff, 0x2f, 0}),
         std::nullopt, "(File wrong letter.mid is not a MIDI file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(std::string(c.name) + ".mid", text(c.bytes));
        MidiPerformance p = read_midi_performance(path, c.track);
        ASSERT_FALSE(p.ok());
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
        // A refused file must not leave behind notes read before the fault was met.
        EXPECT_TRUE(p.notes.empty());
    }
    MidiPerformance missing = read_midi_performance(dir.path() + "/none.mid", std::nullopt);
    EXPECT_NE(missing.error.find("none.mid"), std::string::npos);
    // A folder exists and may even open like a file on some systems, so it is tried separately
    // from a missing path.
    MidiPerformance folder = read_midi_performance(dir.path(), std::nullopt);
    EXPECT_FALSE(folder.ok());
}

TEST(MidiPerformance, APerformanceLongerThanTheLimitIsRefused) {
    TempDir dir;
    // One note two hours in: 14400 s at 120 BPM, 480 ticks a beat, is 13824000 ticks.
    const Bytes late = track({0x86, 0xcb, 0xe0, 0x00, 0x90, 60, 100, 0x00, 0xff, 0x2f, 0x00});
    // The track sets no tempo, so the MIDI default of 120 BPM dates the note: 13824000 / 480 =
    // 28800 beats of 0.5 s, or 14400 s, four times the limit passed below.
    const std::string path = dir.write("late.mid", text(cat(header(0, 1), late)));
    MidiPerformance p = read_midi_performance(path, std::nullopt, 3600);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error.find("beyond 3600 seconds"), std::string::npos) << p.error;
}

// Holds whether or not an audio reader is available: either way the error must name the file and
// stay on one line.
TEST(AudioPerformance, AMissingFileOrAMissingReaderIsOneLine) {
    AudioPerformance a = read_audio_performance("/nonexistent/p.wav", std::nullopt);
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.error.find("p.wav"), std::string::npos);
    EXPECT_EQ(a.error.find('\n'), std::string::npos);
}

} // namespace
