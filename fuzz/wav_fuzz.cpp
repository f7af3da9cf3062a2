// Feeds arbitrary bytes to the command-line host's audio input as a file, then plays
// the first second of it block by block, as a run does.
#include "QuietReports.h"

#include "Targets/Host/PerformanceFiles.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One file in memory for every run: the reader takes a path, and the disk would make
// each run slow.
int memory_file() {
    static const int fd = memfd_create("wav_fuzz", 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_reports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memory_file();
    if (fd < 0 || size > 1 << 20) return -1;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    corvala_host::AudioPerformance audio = corvala_host::read_audio_performance(path, 1);
    if (!audio.ok()) return 0;
    std::vector<double> block(512);
    const double frames = audio.samplerate < 1 ? 0 : audio.samplerate;
    for (double done = 0; done < frames && done < 1 << 17; done += 512)
        audio.read(block.data(), block.size());
    return 0;
}
