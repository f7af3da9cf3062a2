/*
 * Classifies a MIDI message from its status byte and length, and keeps the event pointers of a
 * track. The tests share command(), which reads the first byte unconditionally, so callers check
 * the length before using it. The tempo getters check nothing and rest on isTempo(); the list
 * functions store raw pointers that the list's destructor deletes.
 */
#include "Exp/Midi/MidiMessage.h"

#include <memory>

long MidiMessage::getCommandByte() const {
    return bytes.empty() ? -1 : bytes[0];
}

long MidiMessage::getCommandNibble() const {
    return bytes.empty() ? -1 : command();
}

long MidiMessage::getChannel() const {
    return bytes.empty() ? -1 : bytes[0] & 0x0F;
}

long MidiMessage::getP1() const {
    return bytes.size() >= 2 ? bytes[1] : -1;
}

long MidiMessage::getP2() const {
    return bytes.size() >= 3 ? bytes[2] : -1;
}

long MidiMessage::getKeyNumber() const {
    if (bytes.size() != 3) return -1;
    const long c = command();
    return c == 0x80 || c == 0x90 || c == 0xA0 ? bytes[1] : -1;
}

long MidiMessage::getVelocity() const {
    if (bytes.size() != 3) return -1;
    const long c = command();
    return c == 0x80 || c == 0x90 ? bytes[2] : -1;
}

// Three bytes are the least a meta event can have: 0xFF, the type and a length, as in FF 2F 00.
long MidiMessage::isMeta() const {
    return bytes.size() >= 3 && bytes[0] == 0xFF;
}

long MidiMessage::getMetaType() const {
    return isMeta() ? bytes[1] : -1;
}

long MidiMessage::isEndOfTrack() const {
    return isMeta() && bytes[1] == 0x2F;
}

long MidiMessage::isTempo() const {
    return isMeta() && bytes[1] == 0x51 && bytes.size() == 6;
}

long MidiMessage::isNoteOn() const {
    return bytes.size() == 3 && command() == 0x90 && bytes[2] != 0;
}

// A note-on with velocity 0 counts as a release: 90 3C 00 passes here and fails isNoteOn().
long MidiMessage::isNoteOff() const {
    return bytes.size() == 3 && (command() == 0x80 || (command() == 0x90 && bytes[2] == 0));
}

long MidiMessage::isNote() const {
    return bytes.size() == 3 && bytes[0] >= 0x80 && bytes[0] <= 0x9F;
}

long MidiMessage::isAftertouch() const {
    return bytes.size() == 3 && command() == 0xA0;
}

long MidiMessage::isController() const {
    return bytes.size() == 3 && command() == 0xB0;
}

long MidiMessage::isPatchChange() const {
    return bytes.size() == 2 && command() == 0xC0;
}

long MidiMessage::isPressure() const {
    return bytes.size() == 2 && command() == 0xD0;
}

long MidiMessage::isPitchbend() const {
    return bytes.size() == 3 && command() == 0xE0;
}

// The tempo is big-endian after FF 51 03: the bytes 07 A1 20 give 500000.
long MidiMessage::getTempoMicroseconds() const {
    return (long{bytes[3]} << 16) | (long{bytes[4]} << 8) | long{bytes[5]};
}

// Seconds per tick: 500000 microseconds at 120 ticks per quarter give 0.5 / 120, about 0.00417.
double MidiMessage::getTempoSPT(long ticks_per_quarter) const {
    return static_cast<double>(getTempoMicroseconds()) / 1000000.0 /
           static_cast<double>(ticks_per_quarter);
}

MidiEventList::~MidiEventList() {
    for (MidiEvent* e : events)
        delete e;
}

void MidiEventList::reserve(std::size_t n) {
    if (events.size() < n && events.capacity() < n) events.reserve(n);
}

long MidiEventList::append(const MidiEvent& e) {
    // The unique_ptr owns the copy until push_back has succeeded, because growing the vector can
    // throw.
    auto copy = std::make_unique<MidiEvent>(e);
    events.push_back(copy.get());
    copy.release();
    return getSize() - 1;
}

long MidiEventList::push_back_no_copy(MidiEvent* e) {
    events.push_back(e);
    return getSize() - 1;
}
