/*
 * Writes chosen inference quantities to a numbered set of text files, one per bit of the mask.
 * set_mask stores the choice and hands over to generate_print_file, which closes the old set,
 * settles the folder, takes the next unused number and opens the selected files. The write methods
 * share the files_ slots with it and skip a null one, so a stream that was not chosen, failed to
 * open or is already closed is passed over.
 */
#include "Listening/AudioTrace.h"

#include "Base/Error.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Indexed by the Stream values, so the order must follow that enum: suffixes[4] belongs to
// occupancy.
constexpr const char* suffixes[AudioTrace::stream_count] = {
    ".out_decode.txt", ".out_Decode_Window.txt", ".out_obs.txt",        ".out_StateIn.txt",
    ".out_N_t.txt",    ".out_Forward.txt",       ".out_ForwardLast.txt"};

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is missing still counts as a taken name.
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

const char* AudioTrace::suffix(int stream) {
    return suffixes[stream];
}

AudioTrace::AudioTrace(std::string folder)
    : folder_(std::move(folder)), private_folder_(folder_.empty()) {}

AudioTrace::~AudioTrace() {
    close_all();
}

void AudioTrace::close(int stream) {
    // A reference to the slot, so that nulling it below marks the stream closed and a second close
    // does nothing.
    std::FILE*& file = files_[static_cast<std::size_t>(stream)];
    if (!file) return;
    std::fflush(file);
    std::fclose(file);
    file = nullptr;
}

void AudioTrace::close_all() {
    for (int i = 0; i < stream_count; ++i)
        close(i);
}

bool AudioTrace::ensure_folder() {
    if (!private_folder_) return !folder_.empty();
    if (!folder_.empty()) return true;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvala.listening.XXXXXX";
    // mkdtemp replaces the X's in place, hence a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) return false;
    folder_ = name.data();
    return true;
}

void AudioTrace::set_mask(const std::bitset<stream_count>& mask) {
    mask_ = mask;
    if (mask_.none()) {
        post_on_reporting_object("Inference - Printing inference quantities disabled");
        close_all();
        return;
    }
    post_on_reporting_objectf("Inference - Printing inference quantities enabled: %s",
                              mask_.to_string().c_str());
    // The result can be dropped: failures are reported inside, and the mask stays set, so the next
    // start tries again.
    generate_print_file();
}

bool AudioTrace::generate_print_file() {
    close_all();
    if (mask_.none()) return true;
    if (!ensure_folder()) {
        CORVALA_ERROR(
            "generate_print_file: Error: unable to create listener trace temporary files");
        return false;
    }
    // A set whose name is taken by any file (ours from before, or someone else's) is
    // skipped: files are only ever created new.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The number rises on every attempt and is not reset between calls, so one object does not
        // try the same name twice.
        const std::string base = folder_ + "/listening." + std::to_string(next_set_++);
        bool taken = false;
        // All seven names are checked, not just the selected ones, so a number never mixes files
        // of two sets.
        for (int i = 0; i < stream_count && !taken; ++i)
            taken = exists(base + suffixes[i]);
        if (taken) continue;
        base_ = base;
        bool all_open = true;
        for (int i = 0; i < stream_count; ++i) {
            if (!mask_[static_cast<std::size_t>(i)]) continue;
            const std::string path = base_ + suffixes[i];
            // The "x" makes the open fail if the name appeared since the check above. A failed
            // stream keeps a null slot while the others still open.
            files_[static_cast<std::size_t>(i)] = std::fopen(path.c_str(), "wxe");
            if (!files_[static_cast<std::size_t>(i)]) {
                all_open = false;
                CORVALA_ERROR("generate_print_file: %s: unable to open file `%s'", suffixes[i],
                              path.c_str());
            }
        }
        post_on_reporting_objectf("Listener traces: %s.*", base_.c_str());
        return all_open;
    }
    CORVALA_ERROR("generate_print_file: Error: unable to create listener trace temporary files");
    return false;
}

void AudioTrace::close_print_file() {
    bool any = false;
    // Relies on the enum order: streams 2, 3 and 4 are closed, the others stay as they are.
    // is_open must be asked before close, which empties the slot.
    for (int i = observations; i <= occupancy; ++i) {
        any = any || is_open(i);
        close(i);
    }
    if (any) post_on_reporting_objectf("Listener traces kept in %s", folder_.c_str());
}

void AudioTrace::write_decode(double date, int event, double beat, double note, double tempo) {
    if (std::FILE* f = files_[decode])
        std::fprintf(f, "%g\t%d\t%g\t%g\t%g\n", date, event, beat, note, tempo);
}

void AudioTrace::write_observations(const std::vector<double>& values) {
    std::FILE* f = files_[observations];
    if (!f) return;
    for (double v : values)
        std::fprintf(f, "%g\t", v);
    std::fputc('\n', f);
    // Hands each step's line to the system at once; decode lines may wait in the stdio buffer
    // until a flush or close.
    std::fflush(f);
}

void AudioTrace::write_placeholders() {
    for (int i = state_in; i <= forward_last; ++i) {
        std::FILE* f = files_[static_cast<std::size_t>(i)];
        if (!f) continue;
        std::fprintf(f, "NOT YET IMPLEMENTED: see %s\n", __FILE__);
        close(i);
    }
}
