#include "Base/Log.h"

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

void FileOutputPolicy::Output(const std::string& text, LogLevel level) {
    FILE* stream = destination();
    if (!stream) {
        // With no C stream left, the iostream road may still reach the terminal: say
        // why the line is lost rather than dropping it unseen.
        std::cerr << "######## not initialized" << std::endl;
        return;
    }
    fputs(text.c_str(), stream);
    // Errors and warnings must survive a crash that follows; the rest is buffered.
    if (level <= LogLevel::WARNING) fflush(stream);
}

bool log_admits(LogLevel level) {
    if (level > FILELog::ReportingLevel()) return false;
    return destination() != nullptr;
}
