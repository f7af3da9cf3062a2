/*
 * Opens, reads, creates and writes files through system calls, handing every failure back as text
 * in `why`. Opening for reading or writing goes through one check that keeps the descriptor of a
 * regular file and closes any other. The caller owns each descriptor returned and must close it.
 */
#include "Base/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

namespace {

// Keeps `fd` when it names a regular file; otherwise closes it and says why.
int keep_if_regular(int fd, std::string& why) {
    // Reads the errno of the caller's open, so no other call may come between the two.
    if (fd < 0) {
        why = system_text(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The reason is taken before close, which may itself change errno.
        why = system_text(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? system_text(EISDIR) : "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The descriptor is opened without blocking, so that opening a FIFO with no writer
// returns at once and is then refused.
int open_regular_file(const std::string& path, std::string& why) {
    return keep_if_regular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), why);
}

int open_regular_file_for_writing(const std::string& path, std::string& why) {
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) rather than hanging.
    const int fd = keep_if_regular(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666), why);
    // The reason is already in `why`, and no descriptor is left open.
    if (fd < 0) return -1;
    // Emptied only once it is known to be a regular file.
    if (::ftruncate(fd, 0) != 0) {
        why = system_text(errno);
        ::close(fd);
        return -1;
    }
    // Non-blocking mode was wanted for the open alone. If it cannot be cleared, the descriptor is
    // returned all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool read_regular_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    // Old content goes even when the open fails; after a read error, `bytes` keeps what was read
    // before it.
    bytes.clear();
    const int fd = open_regular_file(path, why);
    if (fd < 0) return false;
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = system_text(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

bool make_private_folder(const std::string& stem, std::string& folder, std::string& why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    // mkdtemp writes the chosen characters over the six X in place, so it needs a writable copy
    // ending in NUL.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        why = system_text(errno);
        return false;
    }
    folder = buffer.data();
    return true;
}

bool is_plain_file_name(const std::string& name) {
    // Only the whole names "." and ".." are refused: "a..b" passes. A NUL would cut the path short
    // at the system call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int create_new_file(const std::string& path, std::string& why) {
    // O_EXCL makes an existing name an error, so no earlier file is emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) why = system_text(errno);
    return fd;
}

bool write_all(int fd, const std::string& data, std::string& why) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = system_text(errno);
            return false;
        }
        // If 4 of 10 bytes were taken, the next write starts at offset 4 with 6 left. The
        // descriptor stays open on failure too.
        done += static_cast<size_t>(n);
    }
    return true;
}

bool close_file(int fd, std::string* why) {
    // Not retried on failure: Linux has released the descriptor by then, and its number may
    // already belong to another file.
    if (::close(fd) == 0) return true;
    if (why) *why = system_text(errno);
    return false;
}
