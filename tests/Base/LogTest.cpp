/*
 * Checks the text a log line ends up with: the time and level header, the source site on debug
 * lines, the escaping done by the file output and the default level filter. A capturing output
 * policy keeps the latest line in one shared string, which a helper reads back once the log object
 * is gone.
 */
#include "Base/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace {

struct CaptureOutput {
    static std::string& last() {
        static std::string text;
        return text;
    }
    static void Output(const std::string& text, LogLevel) { last() = text; }
};

using TestLog = LogLine<CaptureOutput>;

std::string line(LogLevel level, const char* message, const char* file = nullptr) {
    {
        // The inner block ends the log object's life before the captured text is read, so the read
        // sees the finished line, newline included.
        TestLog log(file, 42, "void f()");
        log.StartLine(level) << message;
    }
    return CaptureOutput::last();
}

TEST(LogTest, LineHeadersByLevel) {
    std::regex time("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ");
    struct Case {
        LogLevel level;
        const char* after_time;
    } cases[] = {
        {LogLevel::ERROR, "ERROR: boom\n"},
        {LogLevel::WARNING, "WARNING: boom\n"},
        {LogLevel::INFO, ": boom\n"},
        {LogLevel::DEBUG, "DEBUG: boom\n"},
        {LogLevel::DEBUG2, "DEBUG2: \t\tboom\n"},
        {LogLevel::DEBUG4, "DEBUG4: \t\t\t\tboom\n"},
    };
    for (auto& c : cases) {
        std::string text = line(c.level, "boom");
        EXPECT_TRUE(std::regex_search(text, time)) << text;
        // The time header takes 16 characters: 8 for the hours, minutes and seconds, the point, 6
        // digits and a space.
        EXPECT_EQ(text.substr(16), c.after_time);
    }
}

TEST(LogTest, DebugLinesCarryTheSiteCutBelowSrc) {
    std::string text = line(LogLevel::DEBUG2, "x", "/home/a/Src/Exp/Values.cpp");
    EXPECT_EQ(text.substr(16), "DEBUG2: \t\tx\n#(Exp/Values.cpp:42, void f())\n");
    text = line(LogLevel::ERROR, "x", "/home/a/Src/Exp/Values.cpp");
    EXPECT_EQ(text.substr(16), "ERROR: x\n");
}

// A score's error text goes to standard error: its escape and bell characters must not
// reach the terminal raw.
TEST(LogTest, TheFileLogWritesControlCharactersEscaped) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Stream() gives a reference, so the swap holds for later output too until the saved stream is
    // put back.
    FILE* before = FileOutputPolicy::Stream();
    FileOutputPolicy::Stream() = file;
    FileOutputPolicy::Output("ERROR: \x1b[2Jbell\a\tdel\x7f ok\n", LogLevel::ERROR);
    FileOutputPolicy::Stream() = before;
    std::rewind(file);
    char buffer[128] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    // The bell, byte 7, becomes the four characters \x07, while tab and newline pass unchanged.
    EXPECT_EQ(std::string(buffer, n), "ERROR: \\x1b[2Jbell\\x07\tdel\\x7f ok\n");
}

TEST(LogTest, LevelNamesAndFiltering) {
    EXPECT_STREQ(FILELog::ToString(static_cast<LogLevel>(100)), "<undefined log level>");
    EXPECT_STREQ(FILELog::ToString(LogLevel::DEBUG3), "DEBUG3");
    EXPECT_EQ(FILELog::ReportingLevel(), LogLevel::INFO);
    EXPECT_TRUE(log_admits(LogLevel::INFO));
    EXPECT_FALSE(log_admits(LogLevel::DEBUG));
}

} // namespace
