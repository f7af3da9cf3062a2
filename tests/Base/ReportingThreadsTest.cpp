// Reports from several threads: per-object counts, real-time threads through the queue,
// listeners that report or throw.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Base/ReportQueue.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using host_console::Capture;
using host_console::LineKind;

namespace {

struct FakeObject : ReportContext {
    explicit FakeObject(int n)
        : object(reinterpret_cast<t_object*>(static_cast<uintptr_t>(n * 16))) {}
    t_object* report_host_object() const override { return object; }
    t_object* object;
};

class ReportingThreads : public ::testing::Test {
protected:
    ReportingThreads() { host_console::set_echo(false); }
    ~ReportingThreads() override { host_console::set_echo(true); }
    long lines_for(t_object* o) {
        long n = 0;
        for (const auto& l : capture.lines())
            if (l.object == o && l.kind == LineKind::error) ++n;
        return n;
    }
    Capture capture;
};

} // namespace

TEST_F(ReportingThreads, TwoObjectsReportingFromFourThreadsEachKeepTheirOwnCounts) {
    struct Case {
        bool real_time;
        int per_thread;
    } cases[] = {{false, 200}, {true, 30}};
    // The count runs since the process started: a test that floods the queue may have run
    // before this one (a repeated or shuffled run).
    const std::uint64_t dropped_before = dropped_report_count();
    for (const Case& c : cases) {
        capture.clear();
        FakeObject a(1), b(2);
        std::vector<std::thread> threads;
        for (FakeObject* o : {&a, &b})
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([o, &c] {
                    std::optional<RealTimeThreadScope> rt;
                    if (c.real_time) rt.emplace();
                    ReportContextGuard guard(o);
                    for (int k = 0; k < c.per_thread; ++k)
                        CORVALA_ERROR("failure %d", k);
                });
        for (auto& t : threads)
            t.join();
        drain_queued_reports();
        for (FakeObject* o : {&a, &b}) {
            EXPECT_EQ(o->error_counter.load(), 4 * c.per_thread) << c.real_time;
            EXPECT_EQ(lines_for(o->object), 4 * c.per_thread) << c.real_time;
        }
    }
    EXPECT_EQ(dropped_report_count() - dropped_before, 0u);
}

TEST_F(ReportingThreads, ARealTimeThreadNeverWritesTheConsoleItself) {
    FakeObject a(3);
    // Atomic: a drainer started by an earlier test may call the listener while it is set.
    std::atomic<std::thread::id> rt_id;
    std::atomic<int> on_rt_thread{0};
    int watcher = host_console::add_listener([&](const host_console::Line&) {
        if (std::this_thread::get_id() == rt_id.load()) ++on_rt_thread;
    });
    std::thread rt([&] {
        rt_id.store(std::this_thread::get_id());
        RealTimeThreadScope marked;
        ReportContextGuard guard(&a);
        CORVALA_WARNING("late by %d ms", 3);
        post_on_reporting_objectf("posted %d", 4);
    });
    rt.join();
    // The drainer may already run (signal processing starts it); drain what is left.
    for (int k = 0; k < 200 && capture.lines().size() < 2; ++k) {
        drain_queued_reports();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host_console::remove_listener(watcher);
    EXPECT_EQ(on_rt_thread.load(), 0);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, LineKind::warning);
    EXPECT_EQ(lines[0].text, "late by 3 ms");
    EXPECT_EQ(lines[0].object, a.object);
    EXPECT_EQ(lines[1].text, "posted 4");
}

TEST_F(ReportingThreads, AFullQueueDropsAndSaysHowMany) {
    const std::uint64_t before = dropped_report_count();
    const std::size_t total = report_queue_capacity + 10;
    std::thread rt([&] {
        RealTimeThreadScope marked;
        for (std::size_t k = 0; k < total; ++k)
            post_on_reporting_objectf("line %zu", k);
    });
    rt.join();
    const std::uint64_t dropped = dropped_report_count() - before;
    // Without a drainer running exactly the overflow is lost; with one, at most that.
    EXPECT_LE(dropped, 10u);
    // A drainer that ran while the thread posted may have told part of the loss already; the
    // warnings together tell all of it. The last one follows the last post on the drainer's
    // thread, so both are waited for.
    auto told = [&] {
        std::uint64_t sum = 0;
        for (const auto& w : capture.texts(LineKind::warning))
            sum += std::stoull(w);
        return sum;
    };
    for (int k = 0; k < 200 && (capture.texts(LineKind::post).size() < total - dropped ||
                                told() < dropped);
         ++k) {
        drain_queued_reports();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(capture.texts(LineKind::post).size(), total - dropped);
    for (const auto& w : capture.texts(LineKind::warning))
        EXPECT_EQ(w, std::to_string(std::stoull(w)) + " reports of real-time threads were lost");
    EXPECT_EQ(told(), dropped);
}

TEST_F(ReportingThreads, ListenersMayReportAndAThrowingListenerIsNamed) {
    std::atomic<int> seen{0};
    // A drainer left by an earlier test may still post; only this test's lines count.
    int reporting = host_console::add_listener([&](const host_console::Line& line) {
        if (line.text == "first" || line.text == "second") ++seen;
        if (line.text == "first") CORVALA_ERROR("second");
    });
    int throwing = host_console::add_listener([](const host_console::Line& line) {
        if (line.text == "second") throw std::runtime_error("listener broke");
    });
    const long failures = host_console::listener_failures();
    std::thread other([] { CORVALA_ERROR("first"); });
    other.join();
    host_console::remove_listener(reporting);
    host_console::remove_listener(throwing);
    EXPECT_EQ(seen.load(), 2);
    EXPECT_EQ(capture.texts(LineKind::error), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(host_console::listener_failures() - failures, 1);
}
