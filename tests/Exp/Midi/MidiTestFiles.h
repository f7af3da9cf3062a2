// Standard MIDI Files built byte by byte for the reader's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace midi_test {

using bytes_t = std::vector<uint8_t>;

inline void append(bytes_t& out, std::initializer_list<unsigned> bytes) {
    for (unsigned v : bytes)
        out.push_back(static_cast<uint8_t>(v));
}

inline void append(bytes_t& out, const bytes_t& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline bytes_t be(uint64_t v, int n) {
    bytes_t out;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

inline bytes_t header(unsigned format, unsigned tracks, unsigned division, uint32_t length = 6) {
    bytes_t out = {'M', 'T', 'h', 'd'};
    append(out, be(length, 4));
    append(out, be(format, 2));
    append(out, be(tracks, 2));
    append(out, be(division, 2));
    return out;
}

// A track chunk around `events` (delta times and messages as they stand in a file).
inline bytes_t track(const bytes_t& events) {
    bytes_t out = {'M', 'T', 'r', 'k'};
    append(out, be(events.size(), 4));
    append(out, events);
    return out;
}

inline bytes_t file(unsigned format, unsigned division, std::initializer_list<bytes_t> tracks) {
    bytes_t out = header(format, static_cast<unsigned>(tracks.size()), division);
    for (const bytes_t& t : tracks)
        append(out, track(t));
    return out;
}

} // namespace midi_test
