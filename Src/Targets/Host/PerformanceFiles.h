// The performances the command-line host feeds to the object: the notes of a Standard
// MIDI File with their dates, and the samples of one channel of an audio file. Both are
// checked before the run starts, so that a bad file never stops a run halfway; the
// notes are read whole, the audio block by block as it is played.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvala_host {

struct PerformedNote {
    double seconds = 0;
    int pitch = 0;
    int velocity = 0; // 0 for a note off
};

struct MidiPerformance {
    std::vector<PerformedNote> notes; // in date order
    std::string error;                // one line naming the problem

    bool ok() const { return error.empty(); }
};

// The note ons and note offs of every track, or of `track` (from 1), in seconds
// through the file's tempo map. Files larger than a performance could be, or lasting
// longer than `max_seconds`, are refused.
MidiPerformance read_midi_performance(const std::string& path, std::optional<long> track,
                                      double max_seconds = 24 * 3600.0);

// An audio file open for reading one channel, block by block as it is played: a file
// of hours (or a header that claims hours) never lies in memory whole.
class AudioReader;

struct AudioPerformance {
    double samplerate = 0;
    long long frames = 0; // as the file declares them
    std::string error;
    std::shared_ptr<AudioReader> reader; // the open file, when ok

    bool ok() const { return error.empty(); }
    // The next `count` frames of the channel into `out`; past the file's end, zeros.
    void read(double* out, std::size_t count);
};

// Whether this build reads audio files at all.
bool audio_files_supported();

// One channel (from 1; the first when not given) of an audio file.
AudioPerformance read_audio_performance(const std::string& path, std::optional<long> channel,
                                        double max_seconds = 24 * 3600.0);

} // namespace corvala_host
