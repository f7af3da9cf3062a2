// Feeds arbitrary bytes to the MIDI file reader (binary or text form), then joins, times
// and splits what it read, as "@midi_read" does.
#include "Exp/Midi/MidiFile.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ostream quiet(nullptr);
    MidiFile file(&quiet);
    if (!file.read_bytes(std::vector<uint8_t>(data, data + size))) return 0;
    file.joinTracks();
    file.buildTimeMap();
    file.splitTracks();
    return 0;
}
