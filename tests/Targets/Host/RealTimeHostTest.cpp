// The command-line host in real time: the layer's scheduler thread runs the object's
// clocks while the main thread takes the steps (built with ThreadSanitizer too).
#include "Targets/Host/CommandLineHost.h"

#include "../../Platform/TempDir.h"
#include "EchoObject.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace corvala_host;

namespace {

// Runs a script and a score on the echo object in wall-clock time, then checks the exit status and
// the dated lines. Both tests go through run, which returns the host's two streams as text. Dates
// are checked only from below, since a loaded machine may delay a step.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& args) {
    HostSetup setup;
    setup.class_name = host_test::echo_class();
    std::ostringstream out, err;
    const int status = run_host(args, out, err, setup);
    return {status, out.str(), err.str()};
}

TEST(CommandLineHost, InRealTimeStepsComeAtTheirDatesAndTheRunEnds) {
    TempDir dir;
    // "@" gives a date from the start and "+" a delay after the step before: the lists are due at
    // 0.05 and 0.1, the last message at 0.11.
    const std::string script =
        dir.write("rt.script", "new\n@0.05 list 1 2\n+0.05 list 3 4\n+0.01 nothing\n");
    Outcome r = run({"script", script, "--realtime", "--tail", "0.02"});
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    std::vector<std::pair<double, std::string>> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Splits a line at its first blank into the date and the rest.
        const std::size_t blank = line.find(' ');
        lines.emplace_back(std::stod(line.substr(0, blank)), line.substr(blank + 1));
    }
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1].second, "out[1] list 1 2");
    EXPECT_EQ(lines[2].second, "out[1] list 3 4");
    EXPECT_EQ(lines[3].second, "post \"got nothing\"");
    EXPECT_GE(lines[1].first, 0.05);
    EXPECT_GE(lines[2].first, 0.1);
    EXPECT_GE(lines[3].first, lines[2].first);
}

TEST(CommandLineHost, InRealTimeAPlayEndsWhenNothingIsLeftToDo) {
    TempDir dir;
    const std::string score = dir.write("piece.score", "NOTE C4 1\n");
    Outcome r = run({"play", score, "--realtime"});
    EXPECT_EQ(r.status, EXIT_OK) << r.err;
    EXPECT_NE(r.out.find("post \"end of the piece\""), std::string::npos) << r.out;
}

} // namespace
