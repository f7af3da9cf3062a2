// A small Standard MIDI File writer and reader for performances: note ons and note offs
// on one channel, dated in seconds. Written files are format 0 with 480 ticks per quarter
// note and a tempo of 120 BPM, so a tick is 1/960 s; the reader accepts formats 0 and 1
// with any tempo map, running status and the other events skipped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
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

struct Reader {
    const std::vector<uint8_t>& d;
    size_t p = 0;
    bool ok = true;
    uint32_t be(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | byte();
        return v;
    }
    uint8_t byte() {
        if (p >= d.size()) {
            ok = false;
            return 0;
        }
        return d[p++];
    }
    uint32_t varlen() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return v;
    }
};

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
inline bool read_smf(const std::string& path, std::vector<MidiNote>& notes, std::string& error) {
    using namespace smf_detail;
    notes.clear();
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    Reader r{data};
    if (r.be(4) != 0x4d546864 || r.be(4) != 6) {
        error = "not a MIDI file";
        return false;
    }
    const uint32_t format = r.be(2), tracks = r.be(2), division = r.be(2);
    if (format > 1 || (division & 0x8000) || division == 0) {
        error = "unsupported format or time division";
        return false;
    }
    struct Raw {
        uint64_t tick;
        int pitch, velocity;
    };
    std::vector<Raw> raw;
    std::vector<std::pair<uint64_t, uint32_t>> tempos = {{0, smf_tempo_us}};
    for (uint32_t t = 0; t < tracks && r.ok; ++t) {
        if (r.be(4) != 0x4d54726b) {
            error = "missing track";
            return false;
        }
        const size_t end = r.p + r.be(4);
        if (end > data.size()) {
            error = "truncated track";
            return false;
        }
        uint64_t tick = 0;
        uint8_t status = 0;
        while (r.ok && r.p < end) {
            tick += r.varlen();
            uint8_t b = r.byte();
            if (b == 0xff) {
                const uint8_t type = r.byte();
                const uint32_t len = r.varlen();
                if (type == 0x51 && len == 3)
                    tempos.emplace_back(tick, r.be(3));
                else
                    r.p += len;
                continue;
            }
            if (b == 0xf0 || b == 0xf7) {
                r.p += r.varlen();
                continue;
            }
            uint8_t first;
            if (b & 0x80) {
                status = b;
                first = r.byte();
            } else {
                if (!status) {
                    error = "data byte without status";
                    return false;
                }
                first = b;
            }
            const uint8_t kind = status & 0xf0;
            const bool one_byte = kind == 0xc0 || kind == 0xd0;
            const uint8_t second = one_byte ? 0 : r.byte();
            if (kind == 0x90 || kind == 0x80)
                raw.push_back({tick, first, kind == 0x90 ? second : 0});
        }
        r.p = end;
    }
    if (!r.ok) {
        error = "truncated file";
        return false;
    }
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(raw.begin(), raw.end(),
                     [](const Raw& a, const Raw& b) { return a.tick < b.tick; });
    // Seconds at each tick through the tempo map.
    size_t k = 0;
    double seconds = 0;
    uint64_t at = 0;
    uint32_t tempo = tempos[0].second;
    for (const Raw& e : raw) {
        while (k < tempos.size() && tempos[k].first <= e.tick) {
            seconds += static_cast<double>(tempos[k].first - at) * tempo / 1e6 / division;
            at = tempos[k].first;
            tempo = tempos[k].second;
            ++k;
        }
        const double t = seconds + static_cast<double>(e.tick - at) * tempo / 1e6 / division;
        notes.push_back({t, e.pitch, e.velocity});
    }
    return true;
}

} // namespace perf
