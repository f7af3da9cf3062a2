// A small levelled diagnostic log beside the host console. A line collects its text
// and is written whole when it goes out of scope. Sites test the level before building
// anything, so a filtered line costs one comparison.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

// Scoped: bare ERROR, INFO or DEBUG would collide with the host's and the platform's
// macros and constants.
enum class LogLevel : int {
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
// The text with its control characters other than line ends and tabs written as \xNN, so
// that a score's text cannot drive the terminal that reads the log.
std::string log_safe_text(const std::string& text);

void logError(const std::string& text);
void logPrint(const std::string& text);

template <typename OutputPolicy>
class LogLine {
public:
    LogLine(const char* file = nullptr, int line = 0, const char* function = nullptr)
        : file_(file), line_(line), function_(function) {}
    virtual ~LogLine();

    std::ostringstream& StartLine(LogLevel level = LogLevel::INFO);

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
    LogLevel level_ = LogLevel::INFO;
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

// CORVALA_LOG(LogLevel::WARNING) << "text";  builds nothing when the level is filtered out.
#define CORVALA_LOG(level)                                                                         \
    for (bool corvala_log_once_ = log_admits(level); corvala_log_once_; corvala_log_once_ = false) \
    FILELog(__FILE__, __LINE__, __PRETTY_FUNCTION__).StartLine(level)

template <typename OutputPolicy>
LogLevel& LogLine<OutputPolicy>::ReportingLevel() {
    static LogLevel level = LogLevel::INFO;
    return level;
}

template <typename OutputPolicy>
const char* LogLine<OutputPolicy>::ToString(LogLevel level) {
    static const char* const names[] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                                        "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};
    if (level < LogLevel::ERROR || level > LogLevel::DEBUG4) return "<undefined log level>";
    return names[static_cast<int>(level) - static_cast<int>(LogLevel::ERROR)];
}

template <typename OutputPolicy>
std::ostringstream& LogLine<OutputPolicy>::StartLine(LogLevel level) {
    level_ = level;
    os_ << LogTime() << ' ' << (level == LogLevel::INFO ? "" : ToString(level)) << ": ";
    for (int i = static_cast<int>(LogLevel::DEBUG); i < static_cast<int>(level); ++i)
        os_ << '\t';
    return os_;
}

// The site is cut below the last "/Src/" so that log lines do not depend on where the
// sources were built.
const char* log_site_path(const char* file);

template <typename OutputPolicy>
LogLine<OutputPolicy>::~LogLine() {
    try {
        if (file_ && level_ >= LogLevel::DEBUG) {
            os_ << std::endl << "#(" << log_site_path(file_) << ':' << line_;
            if (function_) os_ << ", " << function_;
            os_ << ')';
        }
        os_ << std::endl;
        OutputPolicy::Output(os_.str(), level_);
    } catch (...) {
        // A log line never throws out of its destructor.
    }
}
