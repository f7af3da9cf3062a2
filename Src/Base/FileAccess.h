// Opening and reading files named by users or scores: only regular files, so that a
// directory, a device or a FIFO fails at once instead of blocking or never ending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system's text for an errno value, the same in every locale and on every thread.
std::string system_text(int error);

// A descriptor open for reading on a regular file, or -1 with the reason in `why`.
int open_regular_file(const std::string& path, std::string& why);

// A descriptor open for writing on `path`, created (0666 less the umask) or emptied; only a
// regular file is accepted, and a FIFO or device is refused without blocking. -1 with
// the reason in `why`.
int open_regular_file_for_writing(const std::string& path, std::string& why);

// Writes every byte of `data` (through short writes and interruptions); false with the
// reason in `why`.
bool write_all(int fd, const std::string& data, std::string& why);
// Closes a descriptor the caller wrote to: false, with the reason in `why` when given,
// when the system reports that what was written did not all reach the file.
bool close_file(int fd, std::string* why = nullptr);

// The whole content of a regular file; false with the reason in `why`.
bool read_regular_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);

// Files the system writes for the user (graphs, traces, printed scores).

// Makes a fresh folder that only this user may enter (0700), under $TMPDIR or /tmp, named
// from `stem` and six random characters; false with the reason in `why`.
bool make_private_folder(const std::string& stem, std::string& folder, std::string& why);

// A name that stays inside the folder it is joined to: not empty, no "/", not "." or
// "..", no NUL. Names that come from score text must pass it before they are joined.
bool is_plain_file_name(const std::string& name);

// Creates `path` for writing, exclusively (never through an existing name or a link),
// mode 0600; the descriptor, or -1 with the reason in `why`.
int create_new_file(const std::string& path, std::string& why);
