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

// The whole content of a regular file; false with the reason in `why`.
bool read_regular_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);
