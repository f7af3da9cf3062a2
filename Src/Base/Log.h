// A small levelled diagnostic log beside the host console. A line collects its text
// and is written whole when it goes out of scope. Sites test the level before building
// anything, so a filtered line costs one comparison.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

enum LogLevel {
    ERROR = 101,
    WARNING = 102,
    INFO = 103,
    DEBUG = 104,
    DEBUG1 = 105,
    DEBUG2 = 106,
    DEBUG3 = 107,
    DEBUG4 = 108
};

std::string LogTime();
void logError(const std::string& text);
void logPrint(const std::string& text);

template <typename OutputPolicy>
class LogLine {
public:
    LogLine(const char* file = nullptr, int line = 0, const char* function = nullptr)
        : file_(file), line_(line), function_(function) {}
    virtual ~LogLine();

    std::ostringstream& StartLine(LogLevel level = INFO);

    static LogLevel& ReportingLevel();
    static const char* ToString(LogLevel level);

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

protected:
    std::ostringstream os_;

private:
    const char* file_;
    int line_;
    const char* function_;
    LogLevel level_ = INFO;
};

class FileOutputPolicy {
public:
    static FILE*& Stream();
    static void Output(const std::string& text, LogLevel level);
};

class CrashlogOutputPolicy {
public:
    static void Output(const std::string&, LogLevel) {}
};

using FILELog = LogLine<FileOutputPolicy>;

// True when a line of this level would be written (and a destination exists).
bool log_admits(LogLevel level);

// CORVALA_LOG(WARNING) << "text";  builds nothing when the level is filtered out.
#define CORVALA_LOG(level)                                                                         \
    if (!log_admits(level))                                                                        \
        ;                                                                                          \
    else                                                                                           \
        FILELog(__FILE__, __LINE__, __PRETTY_FUNCTION__).StartLine(level)

extern template class LogLine<FileOutputPolicy>;
extern template class LogLine<CrashlogOutputPolicy>;
