/*
 * Writes text into files that a score addresses by name. The registry keeps one OFile per name,
 * and each OFile owns its stdio stream and the buffer lent to it. A stream exists only from a
 * successful open to the next close, and the path changes only outside that span. Registrations
 * are never removed, so a reference from make holds as long as the registry.
 */
#include "Exp/Environment/OutputFiles.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

OFile::OFile(std::string name, std::string path, long size)
    : size_(std::max(size, -1L)), name_(std::move(name)), path_(std::move(path)) {}

OFile::~OFile() {
    close();
}

void OFile::retarget(const std::string& path, long size) {
    if (is_open()) return;
    path_ = path;
    size_ = std::max(size, -1L);
}

bool OFile::open() {
    if (stream_) return true;
    std::string why;
    const int fd = open_regular_file_for_writing(path_, why);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!f) {
        if (fd >= 0) {
            // The reason is read before the close, which may overwrite errno.
            why = system_text(errno);
            ::close(fd);
        }
        CORVALA_ERROR("Error: unable to open file `%s'", path_.c_str());
        post_on_reporting_objectf("%s: %s", path_.c_str(), why.c_str());
        return false;
    }
    // The buffering must be set before anything is written. A size of 1 matches neither branch and
    // keeps stdio's own buffer; 3 gives 3072 bytes.
    if (size_ <= 0) {
        std::setvbuf(f, nullptr, _IONBF, 0);
    } else if (size_ >= 2) {
        // The capped value is stored, so after opening with 5000 buffer_size() answers 1024.
        size_ = std::min(size_, OutputFiles::max_buffer_kib);
        const std::size_t bytes = static_cast<std::size_t>(size_) * 1024;
        buffer_ = std::make_unique<char[]>(bytes);
        std::setvbuf(f, buffer_.get(), _IOFBF, bytes);
    }
    stream_ = f;
    return true;
}

void OFile::close() {
    if (!stream_) return;
    std::fclose(stream_);
    stream_ = nullptr;
    // Freed only after the close, which flushes through it.
    buffer_.reset();
}

bool OFile::write(std::string_view text) {
    if (!stream_) return false;
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream_);
    return true;
}

OFile& OutputFiles::make(const std::string& name, const std::string& path, long size) {
    auto& slot = files_[name];
    if (!slot)
        slot = std::make_unique<OFile>(name, path, size);
    else
        slot->retarget(path, size);
    return *slot;
}

OFile* OutputFiles::get_file(const std::string& name) {
    const auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second.get();
}

void OutputFiles::close_all() {
    for (auto& [name, file] : files_)
        file->close();
}
