/*
 * Opens a sound file and delivers one of its channels as doubles, in pieces of the length the
 * caller asks for. read_audio_performance checks the file's header, then either sets the error or
 * attaches an AudioReader, which owns the file from there on. AudioPerformance::read passes
 * requests to that reader and gives silence when there is none. Built without libsndfile, the same
 * functions report an error and fill with zeros.
 */
#include "Targets/Host/PerformanceFiles.h"

#ifdef CORVALA_HAVE_SNDFILE
#include "Base/FileAccess.h"

#include <sndfile.h>
#endif

#include <algorithm>

namespace corvala_host {

#ifdef CORVALA_HAVE_SNDFILE

class AudioReader {
public:
    AudioReader(SNDFILE* file, int channels, long channel)
        : file_(file), channels_(channels), channel_(channel) {}
    // The reader owns the file, so a copy would close it twice; hence the deleted copies.
    ~AudioReader() { sf_close(file_); }
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    void read(double* out, std::size_t count) {
        // Zeroed first, so that whatever lies past the end of the file is silence.
        std::fill(out, out + count, 0.0);
        frames_.resize(std::min<std::size_t>(count, block) * std::size_t(channels_));
        std::size_t done = 0;
        while (!ended_ && done < count) {
            const auto want = sf_count_t(std::min<std::size_t>(count - done, block));
            const sf_count_t got = sf_readf_double(file_, frames_.data(), want);
            if (got <= 0) {
                // Stays set, so later calls give zeros without reading the file again.
                ended_ = true;
                break;
            }
            // Frames are interleaved and channels count from 1: in a stereo file, channel 2 of
            // frame 3 is at 3 * 2 + 1 = 7.
            for (sf_count_t k = 0; k < got; ++k)
                out[done + std::size_t(k)] = frames_[std::size_t(k * channels_ + (channel_ - 1))];
            done += std::size_t(got);
        }
    }

private:
    static constexpr std::size_t block = 4096;
    SNDFILE* file_;
    int channels_;
    long channel_;
    bool ended_ = false;
    std::vector<double> frames_;
};

bool audio_files_supported() {
    return true;
}

AudioPerformance read_audio_performance(const std::string& path, std::optional<long> channel,
                                        double max_seconds) {
    AudioPerformance r;
    // Opened through our own check, so that a FIFO or a folder fails at once.
    std::string why;
    const int fd = open_regular_file(path, why);
    if (fd < 0) {
        r.error = path + ": " + why;
        return r;
    }
    SF_INFO info{};
    // The last argument hands the descriptor over: sf_close closes it too.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, 1);
    if (!file) {
        r.error = path + ": not a readable audio file (" + sf_strerror(nullptr) + ")";
        return r;
    }
    const long wanted = channel.value_or(1);
    // The rate is checked first because the length test below divides by it: 480000 frames at
    // 48000 make 10 seconds.
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        r.error = path + ": not a readable audio file";
    } else if (wanted > info.channels) {
        r.error = path + ": no channel " + std::to_string(wanted) + " (the file has " +
                  std::to_string(info.channels) + ")";
    } else if (double(info.frames) / info.samplerate > max_seconds) {
        r.error = path + ": longer than " + std::to_string(long(max_seconds)) + " seconds";
    }
    // No reader owns the file yet, so a failed check has to close it here.
    if (!r.error.empty()) {
        sf_close(file);
        return r;
    }
    r.samplerate = info.samplerate;
    r.frames = info.frames;
    r.reader = std::make_shared<AudioReader>(file, info.channels, wanted);
    return r;
}

void AudioPerformance::read(double* out, std::size_t count) {
    if (reader)
        reader->read(out, count);
    else
        std::fill(out, out + count, 0.0);
}

#else

class AudioReader {};

bool audio_files_supported() {
    return false;
}

AudioPerformance read_audio_performance(const std::string& path, std::optional<long>, double) {
    AudioPerformance r;
    r.error = path + ": this build reads no audio files (install libsndfile1-dev and rebuild)";
    return r;
}

void AudioPerformance::read(double* out, std::size_t count) {
    std::fill(out, out + count, 0.0);
}

#endif

} // namespace corvala_host
