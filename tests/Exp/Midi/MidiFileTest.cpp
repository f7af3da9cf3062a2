/*
 * Reads Standard MIDI Files assembled in memory and checks the events, the status and the
 * diagnostics that result. Most tests build bytes with the midi_test helpers and pass them to
 * Loaded, which reads them at once and keeps the file beside its captured messages. Later tests
 * take such a file further, through the time map and through joining and splitting tracks. The
 * last ones enter by other ways, a text stream and a path on disk. Event order matters throughout,
 * since events are looked up by track and position.
 */
#include "Exp/Midi/MidiFile.h"

#include "Exp/Midi/MidiTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

using namespace midi_test;

// A file read with its diagnostics captured.
struct Loaded {
    // Declared before the file, which keeps a pointer to it: members are destroyed in reverse
    // order, so the stream outlives its user.
    std::ostringstream diag;
    MidiFile file{&diag};
    int status = 0;
    explicit Loaded(const bytes_t& bytes) {
        // Bytes in memory carry no name, so one is set before reading; several diagnostics quote
        // it.
        file.filename = "perf.mid";
        status = file.read_bytes(bytes);
    }
    std::vector<uint8_t> bytes(std::size_t track, std::size_t i) { return file[track][i].bytes; }
};

// A delta time of 0, then the meta event 0x2F with a length of 0.
const bytes_t end_of_track = {0x00, 0xFF, 0x2F, 0x00};

// Takes its argument by value, so the caller's events are left unchanged.
bytes_t with_end(bytes_t events) {
    append(events, end_of_track);
    return events;
}

// Each header is refused with status 0, both returned and kept in the file, and with exactly these
// lines. The cut header ends where 'd' is due, and 'x' is reported by its code, 120. The first
// case only declares a length of 8; the helper still writes six bytes after it.
TEST(MidiFile, HeaderFailuresWriteTheirLines) {
    const struct {
        bytes_t bytes;
        const char* lines;
    } cases[] = {
        {header(0, 1, 480, 8),
         "File perf.mid is not a MIDI 1.0 Standard MIDI file.\nThe header size is 8 bytes.\n"},
        {header(2, 1, 480), "Error: cannot handle a type-2 MIDI file\n"},
        {header(0, 2, 480),
         "Error: Type 0 MIDI file can only contain one track\nInstead track count is: 2\n"},
        {bytes_t{'M', 'T', 'h'},
         "In file perf.mid: unexpected end of file.\nExpecting 'd' at first byte, but found "
         "nothing.\n"},
        {bytes_t{'M', 'T', 'x', 'd'},
         "File perf.mid is not a MIDI file\nExpecting 'h' at first byte but got '120'\n"},
    };
    for (const auto& c : cases) {
        Loaded l(c.bytes);
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.file.status, 0);
        EXPECT_EQ(l.diag.str(), c.lines);
    }
}

// The header is valid here, so the failure comes from the first track chunk: 'X' is code 88.
TEST(MidiFile, TrackChunkOfAnotherTypeFails) {
    bytes_t bytes = header(1, 1, 480);
    append(bytes, {'X', 'T', 'r', 'k', 0, 0, 0, 0});
    Loaded l(bytes);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(
        l.diag.str(),
        "File perf.mid is not a MIDI file\nExpecting 'M' at first byte in track but got '88'\n");
}

// Covers how messages are kept once read: running status is expanded, so that each stored message
// starts with its own status byte, and delta times become ticks.
TEST(MidiFile, MessagesAsStored) {
    bytes_t events;
    append(events, {0x00, 0x90, 0x3C, 0x40});                         // note on
    append(events, {0x81, 0x00, 0x3E, 0x40});                         // running status, delta 128
    append(events, {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}); // system exclusive
    append(events, {0x00, 0xFF, 0x03, 0x05, 'v', 'i', 'o', 'l', 'a'});
    append(events, {0x00, 0xFF, 0x01, 0x81, 0x48}); // 200-byte text
    append(events, bytes_t(200, 'x'));
    append(events, {0x00, 0xC2, 0x07, 0x00, 0x05}); // patch change, then running status
    Loaded l(file(0, 480, {with_end(events)}));
    ASSERT_EQ(l.status, 1) << l.diag.str();
    EXPECT_EQ(l.diag.str(), "");
    ASSERT_EQ(l.file.getTrackCount(), 1);
    // Seven events and the end of track.
    ASSERT_EQ(l.file[0].getSize(), 8);
    EXPECT_EQ(l.bytes(0, 0), (bytes_t{0x90, 0x3C, 0x40}));
    EXPECT_EQ(l.bytes(0, 1), (bytes_t{0x90, 0x3E, 0x40}));
    // The delta 81 00 is 1 * 128 + 0 = 128 ticks after the first note at tick 0.
    EXPECT_EQ(l.file[0][1].tick, 128);
    // A system exclusive message loses its length byte when stored, whereas the meta event below
    // keeps its own.
    EXPECT_EQ(l.bytes(0, 2), (bytes_t{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(l.bytes(0, 3), (bytes_t{0xFF, 0x03, 0x05, 'v', 'i', 'o', 'l', 'a'}));
    // FF and 01, the two length bytes 81 48 (128 + 72 = 200), then 200 bytes of text: 204.
    EXPECT_EQ(l.bytes(0, 4).size(), 204u);
    EXPECT_EQ(l.bytes(0, 5), (bytes_t{0xC2, 0x07}));
    EXPECT_EQ(l.bytes(0, 6), (bytes_t{0xC2, 0x05}));
    EXPECT_EQ(l.bytes(0, 7), (bytes_t{0xFF, 0x2F, 0x00}));
    // Sequence numbers follow the order in the file and start at 1, not 0.
    for (long i = 0; i < 8; ++i)
        EXPECT_EQ(l.file[0][static_cast<std::size_t>(i)].sequence, i + 1);
}

// The first case opens with a data byte, so there is no status to repeat. The second has an empty
// text event followed by a data byte, and a meta event cannot be carried on as running status. The
// third has a delta time of five bytes with the continuation bit set, more than the four that a
// variable-length value may take.
TEST(MidiFile, MessageFailures) {
    const struct {
        bytes_t events;
        const char* lines;
    } cases[] = {
        {{0x00, 0x3C, 0x40}, "Error: running command with no previous command\n"},
        {{0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C},
         "Error: running status not permitted with meta and sysex event.\n"},
        {{0x81, 0x81, 0x81, 0x81, 0x81, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00},
         "Error: VLV value was too long\n"},
    };
    for (const auto& c : cases) {
        Loaded l(file(0, 480, {c.events}));
        EXPECT_EQ(l.diag.str(), c.lines);
    }
}

TEST(MidiFile, TruncatedDataAndAbsurdCounts) {
    // The data ends after an event, before the end of its track: the read fails.
    {
        bytes_t bytes = header(0, 1, 480);
        // The note itself is complete; what is missing is the next delta time.
        append(bytes, track({0x00, 0x90, 0x3C, 0x40}));
        Loaded l(bytes);
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.diag.str(), "Error: unexpected end of file.\nError: unexpected end of file.\n");
    }
    // The last message is cut short: read, its missing bytes as 0, a line for each.
    {
        bytes_t bytes = header(0, 1, 480);
        // Both data bytes are missing, which gives the two zeros and the two lines. Unlike the
        // case above, the read succeeds.
        append(bytes, track({0x00, 0x90}));
        Loaded l(bytes);
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.bytes(0, 0), (bytes_t{0x90, 0x00, 0x00}));
        EXPECT_EQ(l.diag.str(), "Error: unexpected end of file.\nError: unexpected end of file.\n");
    }
    // A meta event claiming far more bytes than the file holds is refused, not read.
    {
        bytes_t bytes = header(0, 1, 480);
        // The length 8F FF FF 7F holds 25 one-bits, 33554431. It is compared with the single byte
        // left before any of it is read.
        append(bytes, track({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}));
        Loaded l(bytes);
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.diag.str(),
                  "Error: a message claims 33554431 bytes where 1 remain in the file\n");
    }
    // 65535 declared tracks in a file of a few bytes.
    {
        // The header alone is 14 bytes long; the count is refused with a status of 0.
        Loaded l(header(1, 65535, 480));
        EXPECT_EQ(l.status, 0);
        EXPECT_NE(l.diag.str().find("declares 65535 tracks"), std::string::npos);
    }
    // Every track claims 4 GiB but holds only its end: what the tracks reserve together
    // stays within what the file could hold, not the claims times the tracks.
    {
        const unsigned tracks = 4000;
        bytes_t bytes = header(1, tracks, 480);
        for (unsigned k = 0; k < tracks; ++k) {
            // The length field says 4294967295, while the chunk holds four bytes. The read must
            // still succeed, so a wrong length alone does not refuse a file.
            append(bytes, {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF});
            append(bytes, end_of_track);
        }
        Loaded l(bytes);
        EXPECT_EQ(l.status, 1);
        ASSERT_EQ(l.file.getTrackCount(), long(tracks));
        std::size_t reserved = 0;
        // Capacity counts event slots, not bytes. The file has 14 + 4000 * 12 = 48014 bytes, so
        // the tracks together may reserve at most that many slots, about 12 for each.
        for (unsigned k = 0; k < tracks; ++k)
            reserved += l.file[k].events.capacity();
        EXPECT_LE(reserved, bytes.size());
    }
    // A format-1 file without tracks reads and holds none.
    {
        Loaded l(header(1, 0, 480));
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.file.getTrackCount(), 0);
    }
}

// 0x01E0 is 480 ticks per quarter note. In 0xE728 the high byte is -25 as a signed value, the
// frame rate, and the low byte 0x28 is 40 ticks per frame. Such a division is read and described
// in five lines, while ticksPerQuarterNote keeps the raw 16 bits, 59176.
TEST(MidiFile, Divisions) {
    Loaded plain(file(0, 0x01E0, {end_of_track}));
    EXPECT_EQ(plain.file.ticksPerQuarterNote, 480);
    Loaded smpte(file(0, 0xE728, {end_of_track}));
    EXPECT_EQ(smpte.status, 1);
    EXPECT_EQ(smpte.file.ticksPerQuarterNote, 59176);
    const std::string lines = smpte.diag.str();
    EXPECT_NE(lines.find("SMPTE frame resolution per frame: 40\n"), std::string::npos);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
}

// A tempo event with a one-byte delta time, so delta must stay below 128 to be kept whole. The
// tempo is written as three bytes, which holds up to 16777215 microseconds per quarter note.
bytes_t tempo(unsigned delta, uint32_t us) {
    bytes_t out;
    append(out, {delta & 0x7F, 0xFF, 0x51, 0x03});
    append(out, be(us, 3));
    return out;
}

TEST(MidiFile, TimeMapFollowsTempoEvents) {
    // No tempo: 120 quarter notes per minute.
    {
        // The delta 83 60 is 3 * 128 + 96 = 480 ticks, one quarter note, hence 0.5 s.
        Loaded l(file(0, 480, {with_end({0x83, 0x60, 0x90, 60, 100})}));
        l.file.buildTimeMap();
        EXPECT_DOUBLE_EQ(l.file[0][0].seconds, 0.5);
    }
    // 1 s per quarter at tick 0, 0.5 s from tick 480: ticks 480 and 960 at 1.0 and 1.5 s;
    // events of one tick share their time, before or after the tempo event.
    {
        bytes_t conductor = tempo(0, 1000000);
        append(conductor, {0x83, 0x60, 0x90, 60, 100});
        append(conductor, tempo(0, 500000));
        append(conductor, {0x00, 0x90, 62, 100});
        append(conductor, {0x83, 0x60, 0x90, 64, 100});
        Loaded l(file(0, 480, {with_end(conductor)}));
        l.file.buildTimeMap();
        // Events 1 to 3 are the note, the tempo change and the second note, all at tick 480. Event
        // 4 is 480 ticks later at the new tempo: 1.0 + 0.5 = 1.5 s.
        EXPECT_DOUBLE_EQ(l.file[0][1].seconds, 1.0);
        EXPECT_DOUBLE_EQ(l.file[0][2].seconds, 1.0);
        EXPECT_DOUBLE_EQ(l.file[0][3].seconds, 1.0);
        EXPECT_DOUBLE_EQ(l.file[0][4].seconds, 1.5);
        // Building the map leaves the ticks absolute and the tracks separate.
        EXPECT_TRUE(l.file.hasAbsoluteTicks());
        EXPECT_FALSE(l.file.hasJoinedTracks());
    }
    // A division of 0 gives times that are no number or infinite, and is not refused.
    {
        Loaded l(file(0, 0, {with_end({0x10, 0x90, 60, 100})}));
        EXPECT_EQ(l.status, 1);
        l.file.buildTimeMap();
        EXPECT_FALSE(std::isfinite(l.file[0][0].seconds));
    }
}

TEST(MidiFile, JoinSortsAcrossTracksAndSplitRestores) {
    // Three tracks with events at interleaved ticks; at one tick, track order then file order.
    Loaded l(file(1, 480,
                  {with_end(tempo(0, 500000)), with_end({0x10, 0x90, 60, 100, 0x10, 0x80, 60, 0}),
                   with_end({0x10, 0x90, 64, 100, 0x08, 0x80, 64, 0})}));
    ASSERT_EQ(l.status, 1);
    // Sequence numbers identify events, so comparing these lists after the split shows that each
    // track got back its own events in their former order.
    std::vector<std::vector<int64_t>> before;
    for (long t = 0; t < 3; ++t) {
        before.emplace_back();
        for (const MidiEvent* e : l.file[static_cast<std::size_t>(t)].events)
            before.back().push_back(e->sequence);
    }
    l.file.joinTracks();
    ASSERT_TRUE(l.file.hasJoinedTracks());
    ASSERT_EQ(l.file.getTrackCount(), 1);
    std::vector<std::pair<int64_t, int64_t>> order; // tick, track
    for (const MidiEvent* e : l.file[0].events)
        order.emplace_back(e->tick, e->track);
    // At tick 16 track 1 comes before track 2. The second entry at ticks 0, 24 and 32 is the end
    // of that track, which stays behind the last event before it.
    const std::vector<std::pair<int64_t, int64_t>> expected = {{0, 0},  {0, 0},  {16, 1}, {16, 2},
                                                               {24, 2}, {24, 2}, {32, 1}, {32, 1}};
    EXPECT_EQ(order, expected);
    l.file.splitTracks();
    ASSERT_EQ(l.file.getTrackCount(), 3);
    for (long t = 0; t < 3; ++t) {
        std::vector<int64_t> after;
        for (const MidiEvent* e : l.file[static_cast<std::size_t>(t)].events)
            after.push_back(e->sequence);
        EXPECT_EQ(after, before[static_cast<std::size_t>(t)]) << "track " << t;
    }
    // A listed subset: the other tracks' events leave the file; a repeated number joins
    // its events once.
    l.file.joinTracks(std::vector<long>{2, 2, 9});
    // Track 2 holds a note on, a note off and its end, three events. The second 2 and the number
    // 9, which names no track here, add nothing.
    EXPECT_EQ(l.file[0].getSize(), 3);
}

// Joining leaves a file of one track alone, even when the list names a track that does not exist:
// the note and the end of track both stay, where a file of several tracks would drop unlisted
// events.
TEST(MidiFile, OneTrackFileStaysSplit) {
    Loaded l(file(0, 480, {with_end({0x00, 0x90, 60, 100})}));
    l.file.joinTracks();
    EXPECT_FALSE(l.file.hasJoinedTracks());
    l.file.joinTracks(std::vector<long>{5});
    EXPECT_EQ(l.file[0].getSize(), 2);
}

// The same read() takes the written form: 4'6 is the header length in four bytes, followed by
// format 0, one track and 480 ticks. The track length 8 counts four bytes for the note with its
// delta time and four for the end.
TEST(MidiFile, TextFormReadsAsBinary) {
    const std::string text = "\"MThd\" 4'6 2'0 2'1 2'480\n"
                             "\"MTrk\" 4'8\n"
                             "v0 90 3c 40 ; middle C\n"
                             "v0 ff 2f v0\n";
    std::ostringstream diag;
    MidiFile f(&diag);
    std::istringstream in(text);
    EXPECT_EQ(f.read(in), 1) << diag.str();
    ASSERT_EQ(f.getTrackCount(), 1);
    EXPECT_EQ(f[0][0].bytes, (bytes_t{0x90, 0x3C, 0x40}));

    // Reads into the same object again. The diagnostics accumulate in one stream, so the message
    // is searched for rather than compared whole.
    std::istringstream bad("41 42\n");
    EXPECT_EQ(f.read(bad), 0);
    EXPECT_NE(diag.str().find("Bad MIDI data input\n"), std::string::npos);
}

// The file name is kept without its folders. Nothing goes to the diagnostic stream, so a caller
// who watches only that stream must also look at status.
TEST(MidiFile, MissingFileIsReportedThroughTheErrorRoad) {
    std::ostringstream diag;
    MidiFile f("/nonexistent/folder/perf.mid", &diag);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.filename, "perf.mid");
    EXPECT_EQ(diag.str(), "");
}

} // namespace
