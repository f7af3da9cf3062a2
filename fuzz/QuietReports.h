// A fuzz target's output is the fuzzer's own lines: the reports that the inputs provoke on
// the console, in the dated log and on the standard error stream would otherwise fill
// gigabytes of log in minutes. Sanitizer findings and the fuzzer's lines do not go
// through any of these.
#pragma once

#include "Base/Log.h"
#include "Platform/Max/ext_console.h"

#include <cstdio>
#include <iostream>

inline void quiet_reports() {
    host_console::set_echo(false);
    // Below the lowest level no log line is even built.
    FILELog::ReportingLevel() = static_cast<LogLevel>(static_cast<int>(LogLevel::ERROR) - 1);
    FileOutputPolicy::Stream() = std::fopen("/dev/null", "we");
    // Without a buffer the streams drop what they are given.
    std::cerr.rdbuf(nullptr);
    std::clog.rdbuf(nullptr);
    std::cout.rdbuf(nullptr);
}
