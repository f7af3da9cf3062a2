// The call tracer's lines: thread numbers, indentation and the break between threads.
#include "Base/Trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Trace, LinesAreIndentedPerThreadAndThreadsAreSeparated) {
    const uint16_t me = Trace::short_thread_name();
    const std::string pid = "pid:" + std::to_string(me) + " ";
    testing::internal::CaptureStderr();
    TRACE_M1("at depth 0");
    {
        Trace t("f");
        t.show_in() << "x=1";
        t.TraceProtect();
        // Depth 1 indents like depth 0.
        TRACE_M1("inside");
        uint16_t other = 0;
        std::thread([&] {
            other = Trace::short_thread_name();
            Trace g("g");
            g.show_in();
            g.TraceProtect();
        }).join();
        EXPECT_NE(other, me);
        TRACE_M1("back");
        t.show_out() << "done";
        t.TraceProtect();
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(pid + "    at depth 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(pid + "--> f x=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find(pid + "    inside\n"), std::string::npos) << out;
    // A line of another thread than the last one is preceded by an empty line.
    EXPECT_NE(out.find("\n\n" + pid + "    back\n"), std::string::npos) << out;
    EXPECT_NE(out.find(pid + "<-- f done\n"), std::string::npos) << out;
}

TEST(Trace, CheckedDoublesSayWhenTheyAreNotFinite) {
    testing::internal::CaptureStderr();
    debug_double d(INFINITY);
    debug_double n(1.0);
    n += debug_double(NAN);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::isinf(static_cast<double>(d)));
    // The NaN is seen when built and again when added.
    EXPECT_EQ(out, "## infinite double\n## nan double\n## nan double\n");
}

TEST(BuildMode, AUnitInTheSameModePassesSilently) {
    testing::internal::CaptureStderr();
    CheckConsistencyFlag_NDEBUG same(CORVALA_DEBUG_MODE, "same-mode unit");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BuildModeDeathTest, AUnitInTheOtherModeListsTheUnitsThenAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The units started before, the base module among them, then the culprit.
    EXPECT_DEATH(CheckConsistencyFlag_NDEBUG(!CORVALA_DEBUG_MODE, "other-mode unit"),
                 "-- init: [^\n]*Trace\\.cpp\n(.*\n)*-- init: other-mode unit\n");
}

TEST(Trace, TrackedInstancesSeenTwiceOrNeverAreReported) {
    static long made = 0, gone = 0;
    testing::internal::CaptureStderr();
    {
        RegisterCountingInstances probes("Probe", &made, &gone, true);
        // Instances live on any thread: distinct ones tracked at once are no fault.
        std::vector<std::thread> threads;
        static int slots[4][256];
        for (auto& row : slots)
            threads.emplace_back([&probes, &row] {
                for (int& cell : row)
                    probes.add(&cell);
                for (int& cell : row)
                    probes.rem(&cell);
            });
        for (std::thread& t : threads)
            t.join();
        int one = 0;
        probes.add(&one);
        probes.add(&one);
        probes.rem(&one);
        probes.rem(&one);
        made = 2;
        gone = 1;
        probes.show_counters("> ");
    }
    const std::string out = testing::internal::GetCapturedStderr();
    const auto count = [&out](const std::string& text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Bad: creation of a Probe already registered "), 1u) << out;
    EXPECT_EQ(count("Bad: deletion of a Probe not registered "), 1u) << out;
    EXPECT_NE(out.find("> Probe: 2 creations  and  1 destructions\n"), std::string::npos) << out;
    // The last registration to go prints the totals.
    EXPECT_NE(out.find("\nCounting instances creations and deletions\n" + std::string(42, '-') +
                       "\n\t  1 remaining from    2 creations and    1 destructions of: Probe\n"),
              std::string::npos)
        << out;
}

} // namespace
