// Piano spectra for the piano templates: one magnitude spectrum per key from A0 (MIDI
// 21) to C8 (108), over the 513 bins of a 4096-sample window at 44100 Hz, on the scale
// of the spectral front end. No measured table comes with the system; the rows are made
// once per process from the synthetic model described in docs/audio-templates.md
// (stretched tuning, inharmonic partials with a weak bass fundamental, hammer noise and
// an irregular floor), fitted to the value range, row sums and peak bins that the
// follower's piano mode was tuned with.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

class AudioPianoTable {
public:
    static constexpr int keys = 88;
    static constexpr int first_key = 21;
    static constexpr int bins = 513;
    static constexpr float sample_rate = 44100.0f;
    static constexpr std::size_t window = 4096;

    // The table of the process, built on first use (thread-safe).
    static const AudioPianoTable& get();

    // Row i (key first_key + i).
    const std::vector<float>& row(int i) const { return rows_[static_cast<std::size_t>(i)]; }
    // The row of a key in midicents (2100, 2200, ... 10800) by exact equality, null for any
    // other value.
    const std::vector<float>* find(float midicents) const;

private:
    AudioPianoTable();
    std::array<std::vector<float>, keys> rows_;
};
