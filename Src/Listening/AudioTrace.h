// Listener trace files: what the inference computes, written after each alignment step
// for inspecting a performance. A seven-bit mask chooses the files; each creation (a new
// mask, a start with tracing on) opens a fresh set under a new name, so a performance
// never overwrites the previous one's traces.
//
// The files go into the folder the user chose or, by default, into a private folder
// made with mkdtemp (mode 0700) on first use: predictable names in a shared /tmp could be
// pre-created as links by another user. Files are created exclusively, never through an
// existing name. The folder is posted when a set is created and again when a stop
// closes it, since the files are kept for the user.
#pragma once

#include <array>
#include <bitset>
#include <cstdio>
#include <string>
#include <vector>

class AudioTrace {
public:
    static constexpr int stream_count = 7;
    enum Stream {
        decode = 0,
        decode_window = 1,
        observations = 2,
        state_in = 3,
        occupancy = 4,
        forward = 5,
        forward_last = 6,
    };
    static const char* suffix(int stream);

    // `folder` empty: a private temporary folder, made on first use.
    explicit AudioTrace(std::string folder = {});
    ~AudioTrace();
    AudioTrace(const AudioTrace&) = delete;
    AudioTrace& operator=(const AudioTrace&) = delete;

    // Stores the mask, posts it and (re)creates the files; an empty mask only closes them.
    void set_mask(const std::bitset<stream_count>& mask);
    bool enabled() const { return mask_.any(); }
    const std::bitset<stream_count>& mask() const { return mask_; }

    // Closes every open file and opens a fresh set for the mask; false (reported) when
    // the folder or a file cannot be made.
    bool generate_print_file();
    // At a stop: closes the per-step observation files (bits 2 to 4) and says where the
    // traces are.
    void close_print_file();

    // One alignment step's lines, to the files that are open.
    void write_decode(double date, int event, double beat, double note, double tempo);
    void write_observations(const std::vector<double>& values);
    void write_placeholders();

    bool is_open(int stream) const { return files_[static_cast<std::size_t>(stream)] != nullptr; }
    // The base of the current set (each file is the base followed by its suffix).
    const std::string& base_path() const { return base_; }
    const std::string& folder() const { return folder_; }

private:
    bool ensure_folder();
    void close(int stream);
    void close_all();

    std::string folder_;
    bool private_folder_;
    std::bitset<stream_count> mask_;
    std::array<std::FILE*, stream_count> files_{};
    std::string base_;
    unsigned next_set_ = 1;
};
