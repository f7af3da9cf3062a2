#include "Base/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sys/time.h>

std::string LogTime() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    char buffer[100];
    strftime(buffer, sizeof buffer, "%X", &local);
    char result[128];
    snprintf(result, sizeof result, "%s.%06ld", buffer, static_cast<long>(tv.tv_usec));
    return result;
}

void logError(const std::string&) {}
void logPrint(const std::string&) {}

const char* log_site_path(const char* file) {
    const char* cut = nullptr;
    for (const char* p = strstr(file, "/Src/"); p; p = strstr(p + 1, "/Src/"))
        cut = p;
    return cut ? cut + 5 : file;
}

FILE*& FileOutputPolicy::Stream() {
    static FILE* stream = nullptr;
    return stream;
}

// An unset stream means standard error; it is read, never filled in, so two threads
// writing their first lines at once do not race on it.
namespace {
FILE* destination() {
    FILE* stream = FileOutputPolicy::Stream();
    return stream ? stream : stderr;
}
} // namespace

// A score's texts reach the log as they were written: an escape or a bell character would
// drive the terminal that reads standard error. Control characters other than line ends
// and tabs are written as \xNN, as the host's dated output writes them.
std::string log_safe_text(const std::string& text) {
    auto unsafe = [](unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f; };
    if (std::none_of(text.begin(), text.end(), unsafe)) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (unsigned char c : text) {
        if (!unsafe(c)) {
            out += static_cast<char>(c);
            continue;
        }
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

void FileOutputPolicy::Output(const std::string& text, LogLevel level) {
    FILE* stream = destination();
    if (!stream) {
        // With no C stream left, the iostream road may still reach the terminal: say
        // why the line is lost rather than dropping it unseen.
        std::cerr << "######## not initialized" << std::endl;
        return;
    }
    fputs(log_safe_text(text).c_str(), stream);
    // Errors and warnings must survive a crash that follows; the rest is buffered.
    if (level <= LogLevel::WARNING) fflush(stream);
}

bool log_admits(LogLevel level) {
    if (level > FILELog::ReportingLevel()) return false;
    return destination() != nullptr;
}
