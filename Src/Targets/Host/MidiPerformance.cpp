#include "Base/FileAccess.h"
#include "Exp/Midi/MidiFile.h"
#include "Targets/Host/PerformanceFiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace corvala_host {

namespace {

// A performance file of hours of dense playing stays far below this.
constexpr long long MAX_MIDI_BYTES = 64ll << 20;

// The reader keeps what it could read of a file cut short and only says so in its
// diagnostics; a performance missing its end is refused all the same. Answers the first
// line that tells of an error, empty when there is none.
std::string first_problem(const std::string& diagnostics) {
    std::istringstream in(diagnostics);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.find("rror") != std::string::npos ||
            line.find("end of file") != std::string::npos ||
            line.find("not a MIDI") != std::string::npos)
            return line;
    }
    return {};
}

} // namespace

MidiPerformance read_midi_performance(const std::string& path, std::optional<long> track,
                                      double max_seconds) {
    MidiPerformance r;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > MAX_MIDI_BYTES) {
        r.error = path + ": " + std::to_string(st.st_size) + " bytes is too large for a MIDI file";
        return r;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_regular_file(path, bytes, why)) {
        r.error = path + ": " + why;
        return r;
    }
    // Only the binary form is a performance here; the reader's text form would take
    // any text file for an empty song.
    if (bytes.size() < 4 || !std::equal(bytes.begin(), bytes.begin() + 4, "MThd")) {
        r.error = path + ": not a MIDI file";
        return r;
    }
    std::ostringstream diagnostics;
    MidiFile midi(&diagnostics);
    midi.filename = std::filesystem::path(path).filename().string();
    const bool read = midi.read_bytes(bytes) && midi.status;
    const std::string problem = first_problem(diagnostics.str());
    if (!read || !problem.empty()) {
        r.error =
            path + ": not a readable MIDI file" + (problem.empty() ? "" : " (" + problem + ")");
        return r;
    }
    // No time passes in a file of zero ticks per quarter note: every note would lie at an
    // infinite date.
    if (midi.ticksPerQuarterNote == 0) {
        r.error = path + ": the division is 0 ticks per quarter note";
        return r;
    }
    if (track && *track > midi.getTrackCount()) {
        r.error = path + ": no track " + std::to_string(*track) + " (the file has " +
                  std::to_string(midi.getTrackCount()) + ")";
        return r;
    }
    midi.buildTimeMap();
    for (long t = 0; t < midi.getTrackCount(); ++t) {
        if (track && t != *track - 1) continue;
        for (const MidiEvent* e : midi[std::size_t(t)].events) {
            if (!e->isNoteOn() && !e->isNoteOff()) continue;
            if (!std::isfinite(e->seconds) || e->seconds < 0 || e->seconds > max_seconds) {
                r.error =
                    path + ": a note lies beyond " + std::to_string(long(max_seconds)) + " seconds";
                r.notes.clear();
                return r;
            }
            r.notes.push_back(
                {e->seconds, int(e->getKeyNumber()), e->isNoteOn() ? int(e->getVelocity()) : 0});
        }
    }
    std::stable_sort(
        r.notes.begin(), r.notes.end(),
        [](const PerformedNote& a, const PerformedNote& b) { return a.seconds < b.seconds; });
    return r;
}

} // namespace corvala_host
