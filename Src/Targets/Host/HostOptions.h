// The command line of the command-line host: a mode, the file it works on and the
// options, checked as a whole before anything runs, so that a mistake costs one line of
// error and no half-made run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvala_host {

enum class HostMode { play, follow, script, help };

struct SetVar {
    std::string name;
    std::vector<std::string> values;
};

struct HostOptions {
    HostMode mode = HostMode::help;
    std::string file; // the score, or the script

    // play
    std::string from_label, to_label;
    std::optional<double> from_beat, to_beat;

    // follow
    std::string midi, audio;
    std::optional<long> track;   // from 1
    std::optional<long> channel; // from 1

    bool realtime = false;
    std::vector<std::string> include_dirs;
    std::optional<long> verbosity;
    std::vector<SetVar> setvars;
    std::vector<std::string> receivers;
    // Outlet kinds added to the object's outlets ("MIDIOUT", "TRACE", ...).
    std::vector<std::string> outlets;
    std::string output;
    bool strict = false;
    // Simulated time goes on this long after the last input, for the score's remaining
    // actions; a run never goes past `limit` seconds.
    double tail = 10;
    double limit = 3600;
};

struct ParsedOptions {
    HostOptions options;
    std::string error; // empty when the line is good

    bool ok() const { return error.empty(); }
};

// `args` without the program name.
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string usage_text();

// A decimal number as the command line and scripts write it, whatever the locale;
// nothing for anything else, inf and NaN included.
std::optional<double> parse_number(const std::string& text);
std::optional<long> parse_count(const std::string& text);

} // namespace corvala_host
