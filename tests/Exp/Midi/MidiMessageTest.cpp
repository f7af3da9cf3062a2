/*
 * Checks how single MIDI messages classify themselves and what their getters return, then how a
 * list of events stores and hands over its contents. One table drives the message checks: every
 * entry is built into a message, all tests and getters are called, and the answers are compared as
 * two vectors. The tempo getters have a test of their own because their values are not in that
 * table. The list test follows ownership, from copying on append to moving pointers between two
 * lists.
 */
#include "Exp/Midi/MidiMessage.h"

#include <gtest/gtest.h>

namespace {

// Answers are held as long so that yes-or-no tests and numeric getters compare in the same way.
// Their order must match the two initializer lists in the loop below.
struct MessageCase {
    std::vector<uint8_t> bytes;
    // isNoteOn isNoteOff isNote isAftertouch isController isPatchChange isPressure
    // isPitchbend isMeta isEndOfTrack isTempo
    std::vector<long> tests;
    // getCommandByte getCommandNibble getChannel getP1 getP2 getKeyNumber getVelocity
    // getMetaType
    std::vector<long> getters;
};

// A test holds only if both status and length fit. A note on with velocity 0 counts as a note off;
// C5 with one byte too many is no patch change; a tempo event one byte short is still meta but no
// tempo. Getters answer -1 where the byte or the meaning is absent: aftertouch has a key but no
// velocity. The nibble keeps its place, so 0xA3 gives 160 and channel 3, and even a lone 60 is
// split, into 48 and 12.
TEST(MidiMessage, TestsAndGettersReadStatusAndExactLengthTogether) {
    const MessageCase cases[] = {
        {{}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {{0x90, 60, 0}, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0x90, 144, 0, 60, 0, 60, 0, -1}},
        {{0x80, 60, 64}, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0x80, 128, 0, 60, 64, 60, 64, -1}},
        {{0x90, 60}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x90, 144, 0, 60, -1, -1, -1, -1}},
        {{0xA3, 60, 100}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0xA3, 160, 3, 60, 100, 60, -1, -1}},
        {{0xC5, 10}, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {0xC5, 192, 5, 10, -1, -1, -1, -1}},
        {{0xC5, 10, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xC5, 192, 5, 10, 0, -1, -1, -1}},
        {{0xD2, 90}, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {0xD2, 208, 2, 90, -1, -1, -1, -1}},
        {{0xE0, 0, 64}, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, {0xE0, 224, 0, 0, 64, -1, -1, -1}},
        {{0xE0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xE0, 224, 0, 0, -1, -1, -1, -1}},
        {{0xFF, 0x2F}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 240, 15, 0x2F, -1, -1, -1, -1}},
        {{0xFF, 0x2F, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, {0xFF, 240, 15, 0x2F, 0, -1, -1, 47}},
        {{0xFF, 0x51, 3, 0x07, 0xA1, 0x20},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1},
         {0xFF, 240, 15, 0x51, 3, -1, -1, 81}},
        {{0xFF, 0x51, 3, 0x07, 0xA1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
         {0xFF, 240, 15, 0x51, 3, -1, -1, 81}},
        {{0xF0, 0x7E, 0xF7},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0xF0, 240, 0, 0x7E, 0xF7, -1, -1, -1}},
        {{60}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {60, 48, 12, -1, -1, -1, -1, -1}},
    };
    for (const MessageCase& c : cases) {
        const MidiMessage m(c.bytes);
        const std::vector<long> tests = {m.isNoteOn(),     m.isNoteOff(),    m.isNote(),
                                         m.isAftertouch(), m.isController(), m.isPatchChange(),
                                         m.isPressure(),   m.isPitchbend(),  m.isMeta(),
                                         m.isEndOfTrack(), m.isTempo()};
        const std::vector<long> getters = {
            m.getCommandByte(), m.getCommandNibble(), m.getChannel(),  m.getP1(),
            m.getP2(),          m.getKeyNumber(),     m.getVelocity(), m.getMetaType()};
        // The first byte is printed to identify the entry; -1 stands for an empty message, which
        // has no byte to read.
        EXPECT_EQ(tests, c.tests) << "message of " << c.bytes.size() << " bytes, first "
                                  << (c.bytes.empty() ? -1 : c.bytes[0]);
        EXPECT_EQ(getters, c.getters) << "message of " << c.bytes.size() << " bytes, first "
                                      << (c.bytes.empty() ? -1 : c.bytes[0]);
    }
}

TEST(MidiMessage, TempoGetters) {
    // 07 A1 20 is 7 * 65536 + 161 * 256 + 32 = 500000 microseconds per quarter note, so one tick
    // of 480 lasts 0.5 / 480 s.
    const MidiMessage m({0xFF, 0x51, 3, 0x07, 0xA1, 0x20});
    EXPECT_EQ(m.getTempoMicroseconds(), 500000);
    EXPECT_DOUBLE_EQ(m.getTempoSPT(480), 500000.0 / 1000000.0 / 480.0);
}

TEST(MidiEventList, AppendCopiesAndGrowsWithoutLoss) {
    MidiEventList list;
    MidiEvent e;
    e.bytes = {0x90, 60, 100};
    e.tick = 7;
    // append returns the index of the new event. Changing e afterwards must not reach the stored
    // copy, which is why key 60 is still expected at index 0.
    EXPECT_EQ(list.append(e), 0);
    e.bytes[1] = 61;
    EXPECT_EQ(list.append(e), 1);
    EXPECT_EQ(list[0].bytes[1], 60);
    EXPECT_EQ(list[0].tick, 7);
    for (int i = 0; i < 1500; ++i)
        list.append(e);
    EXPECT_EQ(list.getSize(), 1502);

    // Moving events: the target owns them, the detached source frees none.
    MidiEventList target;
    for (MidiEvent* p : list.events)
        target.push_back_no_copy(p);
    // Until this call both lists hold the same pointers. Without it, their destructors would each
    // free the same events.
    list.detach();
    EXPECT_EQ(list.getSize(), 0);
    EXPECT_EQ(target[1].bytes[1], 61);
}

} // namespace
