#include "Targets/Host/PerformanceFiles.h"

#ifdef CORVALA_HAVE_SNDFILE
#include "Base/FileAccess.h"

#include <sndfile.h>
#endif

namespace corvala_host {

#ifdef CORVALA_HAVE_SNDFILE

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
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, 1);
    if (!file) {
        r.error = path + ": not a readable audio file (" + sf_strerror(nullptr) + ")";
        return r;
    }
    const long wanted = channel.value_or(1);
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        r.error = path + ": not a readable audio file";
    } else if (wanted > info.channels) {
        r.error = path + ": no channel " + std::to_string(wanted) + " (the file has " +
                  std::to_string(info.channels) + ")";
    } else if (double(info.frames) / info.samplerate > max_seconds) {
        r.error = path + ": longer than " + std::to_string(long(max_seconds)) + " seconds";
    } else {
        r.samplerate = info.samplerate;
        r.samples.reserve(std::size_t(info.frames));
        constexpr sf_count_t CHUNK = 4096;
        std::vector<double> frames(std::size_t(CHUNK) * std::size_t(info.channels));
        for (;;) {
            const sf_count_t got = sf_readf_double(file, frames.data(), CHUNK);
            if (got <= 0) break;
            for (sf_count_t k = 0; k < got; ++k)
                r.samples.push_back(frames[std::size_t(k * info.channels + (wanted - 1))]);
        }
    }
    sf_close(file);
    if (!r.error.empty()) r.samples.clear();
    return r;
}

#else

bool audio_files_supported() {
    return false;
}

AudioPerformance read_audio_performance(const std::string& path, std::optional<long>, double) {
    AudioPerformance r;
    r.error = path + ": this build reads no audio files (install libsndfile1-dev and rebuild)";
    return r;
}

#endif

} // namespace corvala_host
