// The files a score writes into: "openoutfile" registers a file under a name and opens
// it, message actions addressed to that name write their text into it, "closefile"
// flushes and closes it. The registry belongs to one object, so two objects using the
// same name never share a stream, and everything here changes under that object's
// environment lock.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class OFile {
public:
    // `size` is the buffer in KiB: 0 or less unbuffered, 1 the stream's own buffering,
    // more a buffer of that many KiB, at most 1024. Below -1 counts as -1.
    OFile(std::string name, std::string path, long size);
    ~OFile();
    OFile(const OFile&) = delete;
    OFile& operator=(const OFile&) = delete;

    // Opens (creating or emptying) the path; true when open. A failure is reported with
    // the system's reason and leaves the file closed.
    bool open();
    void close();
    bool is_open() const { return stream_ != nullptr; }
    // False (nothing written) when the file is not open.
    bool write(std::string_view text);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    long buffer_size() const { return size_; }
    // A closed file may be opened again on another path.
    void retarget(const std::string& path, long size);

private:
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    long size_;
    std::string name_;
    std::string path_;
};

class OutputFiles {
public:
    static constexpr long max_buffer_kib = 1024;

    // The file registered under `name`, registered now when there is none. A closed
    // registration takes the new path and size; an open one keeps its own.
    OFile& make(const std::string& name, const std::string& path, long size);
    OFile* get_file(const std::string& name);
    bool empty() const { return files_.empty(); }
    void close_all();

private:
    std::map<std::string, std::unique_ptr<OFile>> files_;
};
