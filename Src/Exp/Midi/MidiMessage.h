// MIDI data in memory: the bytes of one message with the tests and getters that
// classify it, a message placed in time within a track, and a track that owns its
// events. These types know nothing of values, environments or hosts, and never report.
#pragma once

#include <cstdint>
#include <vector>

// Every test answers 1 or 0 and every getter a byte value or -1, from the status byte and
// the exact length together: a message of the wrong length is none of the kinds, and an
// empty message reads no byte at all.
class MidiMessage {
public:
    MidiMessage() = default;
    explicit MidiMessage(std::vector<uint8_t> b) : bytes(std::move(b)) {}

    long getSize() const { return static_cast<long>(bytes.size()); }
    long getCommandByte() const;
    long getCommandNibble() const;
    long getChannel() const;
    long getP1() const;
    long getP2() const;
    long getKeyNumber() const;
    long getVelocity() const;
    long isMeta() const;
    long getMetaType() const;
    long isEndOfTrack() const;
    long isTempo() const;
    long isNoteOn() const;
    long isNoteOff() const;
    long isNote() const;
    long isAftertouch() const;
    long isController() const;
    long isPatchChange() const;
    long isPressure() const;
    long isPitchbend() const;

    // Only for messages where isTempo() holds.
    long getTempoMicroseconds() const;
    double getTempoSPT(long ticks_per_quarter) const;

    std::vector<uint8_t> bytes;

private:
    long command() const { return bytes[0] & 0xF0; }
};

class MidiEvent : public MidiMessage {
public:
    MidiEvent() = default;
    int64_t tick = 0;
    int64_t track = 0;
    double seconds = 0.0;
    int64_t sequence = 0;
};

// One track. It owns its events; moving an event to another list goes through
// push_back_no_copy on the target and detach on the source, so that no event is freed
// twice and no message bytes are copied.
class MidiEventList {
public:
    MidiEventList() { events.reserve(1000); }
    // A list with the room given instead (a reader sizes it from the bytes present).
    explicit MidiEventList(std::size_t room) { events.reserve(room); }
    MidiEventList(const MidiEventList&) = delete;
    MidiEventList& operator=(const MidiEventList&) = delete;
    ~MidiEventList();

    void reserve(std::size_t n);
    long append(const MidiEvent& e);
    long push_back_no_copy(MidiEvent* e);
    void detach() { events.clear(); }
    long getSize() const { return static_cast<long>(events.size()); }
    MidiEvent& operator[](std::size_t i) { return *events[i]; }
    const MidiEvent& operator[](std::size_t i) const { return *events[i]; }

    std::vector<MidiEvent*> events;
};
