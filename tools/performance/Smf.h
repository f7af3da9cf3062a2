// A small Standard MIDI File writer and reader for performances: note ons and note offs
// on one channel, dated in seconds. Written files are format 0 with 480 ticks per quarter
// note and a tempo of 120 BPM, so a tick is 1/960 s; files are read back through the
// system's MIDI file reader (formats 0 and 1, any tempo map).
#pragma once

#include "Exp/Midi/MidiFile.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace perf {

struct MidiNote {
    double time;  // seconds
    int pitch;    // MIDI note number
    int velocity; // 0 for a note off
};

namespace smf_detail {

inline void put_be(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_varlen(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7f;
    while (v >>= 7)
        buf[n++] = static_cast<uint8_t>((v & 0x7f) | 0x80);
    while (n)
        out.push_back(buf[--n]);
}

} // namespace smf_detail

constexpr int smf_division = 480;
constexpr uint32_t smf_tempo_us = 500000;

inline bool write_smf(const std::string& path, std::vector<MidiNote> notes) {
    using namespace smf_detail;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const MidiNote& a, const MidiNote& b) { return a.time < b.time; });
    const double ticks_per_second = smf_division * 1e6 / smf_tempo_us;
    std::vector<uint8_t> track;
    put_varlen(track, 0);
    track.insert(track.end(), {0xff, 0x51, 0x03});
    put_be(track, smf_tempo_us, 3);
    uint64_t last = 0;
    for (const auto& n : notes) {
        const auto tick = static_cast<uint64_t>(std::max(0.0, n.time) * ticks_per_second + 0.5);
        put_varlen(track, static_cast<uint32_t>(tick - std::min(tick, last)));
        last = std::max(last, tick);
        track.push_back(n.velocity > 0 ? 0x90 : 0x80);
        track.push_back(static_cast<uint8_t>(n.pitch & 0x7f));
        track.push_back(static_cast<uint8_t>(n.velocity & 0x7f));
    }
    track.insert(track.end(), {0x00, 0xff, 0x2f, 0x00});
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put_be(out, 6, 4);
    put_be(out, 0, 2);
    put_be(out, 1, 2);
    put_be(out, smf_division, 2);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be(out, static_cast<uint32_t>(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(f);
}

// False with a reason for anything it cannot read; note ons of velocity 0 are note offs.
// Reads through the system's own MIDI file reader, so that the benchmark follows what the
// host will read.
inline bool read_smf(const std::string& path, std::vector<MidiNote>& notes, std::string& error) {
    notes.clear();
    std::ostringstream diagnostics;
    MidiFile file(&diagnostics);
    if (!file.read(path)) {
        error = "cannot read " + path + ": " + diagnostics.str();
        return false;
    }
    file.joinTracks();
    file.buildTimeMap();
    for (std::size_t t = 0; t < static_cast<std::size_t>(file.getTrackCount()); ++t)
        for (const MidiEvent* e : file[t].events)
            if (e->isNoteOn() || e->isNoteOff())
                notes.push_back({e->seconds, static_cast<int>(e->getKeyNumber()),
                                 e->isNoteOn() ? static_cast<int>(e->getVelocity()) : 0});
    std::stable_sort(notes.begin(), notes.end(),
                     [](const MidiNote& a, const MidiNote& b) { return a.time < b.time; });
    return true;
}

} // namespace perf
