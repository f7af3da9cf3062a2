// The call tracer's lines: thread numbers, indentation and the break between threads.
#include "Base/Trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

namespace {

TEST(Trace, LinesAreIndentedPerThreadAndThreadsAreSeparated) {
    const uint16_t me = _TRACE::short_thread_name();
    const std::string pid = "pid:" + std::to_string(me) + " ";
    testing::internal::CaptureStderr();
    TRACE_M1("at depth 0");
    {
        _TRACE t("f");
        t.show_in() << "x=1";
        t.TraceProtect();
        // Depth 1 indents like depth 0.
        TRACE_M1("inside");
        uint16_t other = 0;
        std::thread([&] {
            other = _TRACE::short_thread_name();
            _TRACE g("g");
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

} // namespace
