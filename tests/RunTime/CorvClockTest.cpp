/*
 * Drives CorvClock against a simulated host timer and a fake scheduler host, in normal mode, where
 * host time moves the clock, and in simulated mode, where time jumps from one wake-up to the next.
 * The fixture hands note_wake to the clock as both callbacks, and the tests compare the dates it
 * stored with the clock's time at each call. Host time is set in milliseconds, clock time is read
 * in seconds.
 */
#include "RunTime/Time/CorvClock.h"

#include "Base/Error.h"
#include "FakeSchedulerHost.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::vector<double> woken;
std::vector<double> woken_at;
// note_wake gets no pointer to the fixture, so it reads the clock through this global, which is
// null outside a test.
CorvClock* running_clock = nullptr;

void note_wake(GlobalQueue*, double date, bool) {
    woken.push_back(date);
    woken_at.push_back(running_clock ? running_clock->GetExternalTime() : -1);
}

class CorvClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_console::set_echo(false);
        host_runtime::start(host_runtime::TimeMode::simulated);
        woken.clear();
        woken_at.clear();
        clock = std::make_unique<CorvClock>(nullptr, note_wake, note_wake);
        running_clock = clock.get();
        clock->set_env(&host);
        // Makes the present time zero, so host_runtime::advance_to(2000.0) later reads as 2.0 on
        // the clock.
        clock->init_now();
    }
    void TearDown() override {
        running_clock = nullptr;
        clock.reset();
        host_runtime::stop();
        host_console::set_echo(true);
        reset_global_error_counter();
    }

    GlobalQueue unused;
    FakeSchedulerHost host{unused};
    std::unique_ptr<CorvClock> clock;
};

} // namespace

TEST(ClockEnd, EndDatesAreLoweredByOneMillisecondUnlessExact) {
    struct Case {
        double date, position;
        bool exact;
        double want_date, want_position;
    };
    // A date of 0.0005 is kept, as taking 0.001 off would make it negative; the exact flag also
    // lets -1 through unchanged.
    const Case cases[] = {
        {10, 20, false, 9.999, 19.999},
        {0.0005, 0.0005, false, 0.0005, 0.0005},
        {-1, -1, true, -1, -1},
        {10, 20, true, 10, 20},
    };
    for (const Case& c : cases) {
        VirtualClock v(nullptr, nullptr, "v");
        v.end_date(c.date, c.position, c.exact);
        EXPECT_DOUBLE_EQ(v.end_time, c.want_date);
        EXPECT_DOUBLE_EQ(v.end_position, c.want_position);
    }
    VirtualClock v(nullptr, nullptr, "v");
    EXPECT_TRUE(std::isnan(v.next)) << "nothing pending at first";
    v.SetTime(3);
    v.delay(0.5);
    EXPECT_DOUBLE_EQ(v.next, 3.5);
}

TEST_F(CorvClockTest, HostWakeUpsCarryTheDateAskedForAndReadTheLayersTime) {
    host_runtime::advance_to(2000.0);
    EXPECT_NEAR(clock->GetExternalTime(), 2.0, 1e-12) << "the host layer's time, not wall time";
    clock->Wait(2.5);
    clock->Reset();
    EXPECT_DOUBLE_EQ(clock->pending(), -1.0);
    clock->Reset();
    clock->Wait(3.25);
    host_runtime::advance_to(10000.0);
    // The jump to 10 s still calls back at the due date, 3.25, and the cancelled 2.5 leaves no
    // trace.
    ASSERT_EQ(woken, (std::vector<double>{3.25}));
    EXPECT_NEAR(woken_at[0], 3.25, 1e-9);
    EXPECT_DOUBLE_EQ(clock->pending(), -1.0);
}

TEST_F(CorvClockTest, ModeSwitchesKeepTimeContinuousAndMoveThePendingWakeUp) {
    host_runtime::advance_to(1000.0);
    clock->Wait(5.0);
    const double before = clock->GetExternalTime();
    clock->set_simul_mode();
    EXPECT_NEAR(clock->GetExternalTime(), before, 1e-12);
    host_runtime::advance_to(20000.0);
    EXPECT_TRUE(woken.empty()) << "the host timer no longer serves the wake-up";
    EXPECT_NEAR(clock->GetExternalTime(), before, 1e-12) << "simulated time stands still";
    clock->run_virtual_time();
    ASSERT_EQ(woken, (std::vector<double>{5.0}));
    EXPECT_DOUBLE_EQ(woken_at[0], 5.0);

    clock->Wait(7.0);
    // The host stands at 20 s while virtual time is 5, so the clock has to go on from 5: 1500 ms
    // later it shows 6.5, short of 7, and 600 ms more bring 7.1.
    clock->set_normal_mode();
    EXPECT_NEAR(clock->GetExternalTime(), 5.0, 1e-12) << "host time goes on from virtual time";
    host_runtime::advance(1500.0);
    EXPECT_TRUE(woken.size() == 1);
    host_runtime::advance(600.0);
    ASSERT_EQ(woken.size(), 2u);
    EXPECT_DOUBLE_EQ(woken[1], 7.0);
}

TEST_F(CorvClockTest, InitNowRebasesBothModes) {
    host_console::Capture capture;
    host_runtime::advance_to(4000.0);
    clock->init_now();
    EXPECT_NEAR(clock->GetExternalTime(), 0.0, 1e-12);
    clock->Wait(1.0);
    // The wake-up set for 1.0 is still pending here, so the second init_now reports an error yet
    // sets the time to zero.
    clock->set_simul_mode();
    clock->init_now();
    EXPECT_EQ(clock->GetExternalTime(), 0.0);
    EXPECT_EQ(reports::errors(capture).size(), 2u)
        << "a pending wake-up is an internal error (its report and the site)";
}

TEST_F(CorvClockTest, AVirtualRunEndsAtItsEndPositionAndClosesTheInstant) {
    clock->set_simul_mode();
    clock->end_virtual_time(-1, -1, true);
    // Position 0 is already past the end position -1, so the run stops without a wake-up and only
    // closes the instant.
    host.position = 0.0;
    const int instants = host.instants;
    clock->run_virtual_time();
    EXPECT_TRUE(woken.empty());
    EXPECT_EQ(clock->GetExternalTime(), 0.0);
    EXPECT_EQ(host.instants, instants + 1);

    clock->run_virtual_time();
    EXPECT_EQ(woken, (std::vector<double>{-1.0})) << "nothing pending: one immediate call back";
}

TEST_F(CorvClockTest, ATempoChangeThatOverpassesTheEndIsReported) {
    host_console::Capture capture;
    clock->set_simul_mode();
    clock->Wait(6.0);
    clock->run_virtual_time();
    clock->end_virtual_time(8.0, 8.0, true);
    clock->recompute_end_date();
    EXPECT_TRUE(capture.texts().empty()) << "at 60 BPM beat 8 is still ahead";
    // Beat 8 now falls at 8 * 60 / 120 = 4 s, behind the 6 s already reached.
    host.bpm = 120.0;
    clock->recompute_end_date();
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Change of tempo map leads to overpass 6 current end time 4"),
              std::string::npos)
        << texts[0];
}
