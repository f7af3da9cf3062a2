// A Standard MIDI File (format 0 or 1), or the same content in the text form, held in
// memory as tracks of timed events. The reader trusts no count in the file: every length
// is checked against the bytes actually present before anything is allocated for it.
//
// Entry: `MidiFile`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/libraries.md.
#pragma once

#include "Exp/Midi/MidiMessage.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class MidiFile {
public:
    // `diagnostics` receives the reader's diagnostic lines (standard error when null).
    explicit MidiFile(std::ostream* diagnostics = nullptr);
    MidiFile(const std::string& path, std::ostream* diagnostics = nullptr);
    MidiFile(const MidiFile&) = delete;
    MidiFile& operator=(const MidiFile&) = delete;
    ~MidiFile();

    int read(const std::string& path);
    int read(std::istream& in);
    // The same, from bytes already in memory.
    int read_bytes(const std::vector<uint8_t>& bytes);

    void clear();
    void absoluteTicks();
    void deltaTicks();
    void joinTracks();
    void joinTracks(const std::vector<long>& list);
    void splitTracks();
    void sortTracks();
    void buildTimeMap();
    static int eventcompare(const MidiEvent* a, const MidiEvent* b);

    long getTrackCount() const { return static_cast<long>(tracks.size()); }
    MidiEventList& operator[](std::size_t i) { return *tracks[i]; }
    bool hasJoinedTracks() const { return joined_; }
    bool hasAbsoluteTicks() const { return absolute_; }

    std::vector<std::unique_ptr<MidiEventList>> tracks;
    long ticksPerQuarterNote = 120;
    std::string filename;
    int status = 0;

private:
    class Reader;
    std::ostream& diag() const;
    void join(const std::vector<long>* list);

    bool joined_ = false;
    bool absolute_ = false;
    std::ostream* diagnostics_;
};
