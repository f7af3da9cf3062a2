/*
 * Checks clocks, which call a function at a date, mostly in simulated time that moves when the
 * test tells it to, and once in real time on the scheduler thread. A Tick owns a clock and logs
 * its name and the current date at each firing. The tests arm clocks, let time pass with advance,
 * advance_to_next or run_until_idle, then compare the log, which shows both order and dates.
 * Options on a Tick make its firing arm clocks, do other work, or run its next firings without
 * returning to the driver.
 */
#include "HostFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <thread>

namespace {

// A clock's owner: what each firing saw.
struct Tick {
    std::string name;
    t_clock* clock = nullptr;
    int repeats = 0; // re-arm itself this many more times
    double period = 0;
    Tick* chain = nullptr; // arm this one with no delay when firing
    // Borrowed, not owned: make points it at the fixture's log, and a test may redirect it.
    std::vector<std::string>* log = nullptr;
    bool runs_on = false; // runs its next firings itself when the driver lets it
    int ran_on = 0;
    std::function<void()> also; // more work at each firing
};

// Logs first, so a firing appears before whatever it causes. The loop goes round again when
// runs_on is set and take_next_firing grants the clock's next firing; the body then acts as that
// firing and ran_on counts it. With runs_on unset the driver is not even asked, and the function
// returns after one firing.
void tick(Tick* t) {
    do {
        t->log->push_back(t->name + "@" + host_atom::float_text(host_runtime::now_ms()));
        // The test comes before the decrement, so repeats = 3 arms three more times and gives four
        // firings in all.
        if (t->repeats-- > 0) clock_fdelay(t->clock, t->period);
        if (t->chain) clock_fdelay(t->chain->clock, 0);
        if (t->also) t->also();
    } while (t->runs_on && host_clock::take_next_firing(t->clock) && ++t->ran_on);
}

class Clocks : public HostTest {
protected:
    // The clock keeps the Tick's address. Holding the Ticks by unique_ptr leaves them in place
    // when the vector grows, so that address stays valid.
    Tick* make(const std::string& name) {
        auto t = std::make_unique<Tick>();
        t->name = name;
        t->log = &log;
        t->clock = clock_new(t.get(), tick);
        ticks.push_back(std::move(t));
        return ticks.back().get();
    }
    void TearDown() override {
        // The clocks go before the Ticks they point to and while the host is still up. A test that
        // frees a clock itself sets the pointer to null so that it is not freed again here.
        for (auto& t : ticks)
            if (t->clock) object_free(t->clock);
        HostTest::TearDown();
    }
    std::vector<std::unique_ptr<Tick>> ticks;
    std::vector<std::string> log;
};

TEST_F(Clocks, FireInDateOrderAndInArmingOrderAtOneDate) {
    clock_fdelay(make("a")->clock, 30);
    clock_fdelay(make("b")->clock, 10);
    clock_delay(make("c")->clock, 10);
    clock_fdelay(make("d")->clock, 20.5);
    host_runtime::advance(25);
    EXPECT_EQ(log, (std::vector<std::string>{"b@10.0", "c@10.0", "d@20.5"}));
    // Time ends at the date asked for, not at the last firing at 20.5.
    EXPECT_EQ(host_runtime::now_ms(), 25.0);
    host_runtime::advance(100);
    EXPECT_EQ(log.back(), "a@30.0");
    EXPECT_EQ(host_clock::armed_count(), 0u);
}

TEST_F(Clocks, ArmingAgainReplacesAndUnsetDisarms) {
    Tick* a = make("a");
    Tick* b = make("b");
    clock_fdelay(a->clock, 10);
    clock_fdelay(a->clock, 50);
    clock_fdelay(b->clock, 20);
    clock_unset(b->clock);
    // Unsetting a clock that is no longer armed must do nothing.
    clock_unset(b->clock);
    host_runtime::advance(100);
    EXPECT_EQ(log, std::vector<std::string>{"a@50.0"});
}

TEST_F(Clocks, CallbacksReArmTheirClockAndArmOthers) {
    Tick* a = make("a");
    Tick* b = make("b");
    // Clock a fires at 5 and, armed again three times, at 15, 25 and 35. Each time it arms b with
    // no delay, so b fires at the same date, after a and within the same advance.
    a->repeats = 3;
    a->period = 10;
    a->chain = b;
    clock_fdelay(a->clock, 5);
    host_runtime::advance(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"a@5.0", "b@5.0", "a@15.0", "b@15.0", "a@25.0",
                                             "b@25.0", "a@35.0", "b@35.0"}));
}

// Many clocks armed out of order, some armed again (later or earlier) and some unset: they
// fire by date whatever the places their requests took and left in the queue.
TEST_F(Clocks, ManyClocksArmedOutOfOrderFireByDate) {
    constexpr int COUNT = 150;
    std::vector<std::pair<double, std::string>> expected;
    for (int i = 0; i < COUNT; ++i) {
        Tick* t = make("c" + std::to_string(i));
        // 37 and 150 have no common factor, so the remainders run through 0 to 149 once each: i =
        // 1 gives date 38 and i = 5 gives 36.
        double date = (i * 37) % COUNT + 1; // every date once, out of order
        clock_fdelay(t->clock, date);
        if (i % 5 == 0) {
            // For i = 10 the date moves from 71 to 271, for i = 5 from 36 to 35.5. Later dates all
            // lie above 200 and earlier ones end in a half, so no two clocks share a date and
            // sorting by date alone settles the order.
            date = i % 10 == 0 ? date + 200 : date - 0.5;
            clock_fdelay(t->clock, date);
        } else if (i % 7 == 0) {
            clock_unset(t->clock);
            continue;
        }
        expected.emplace_back(date, t->name);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> order;
    for (const auto& [date, name] : expected)
        order.push_back(name + "@" + host_atom::float_text(date));
    host_runtime::advance(1000);
    EXPECT_EQ(log, order);
    EXPECT_EQ(host_clock::armed_count(), 0u);
}

TEST_F(Clocks, AFreedClockNeverFires) {
    Tick* a = make("a");
    clock_fdelay(a->clock, 10);
    // The clock is still armed here, so freeing it must also withdraw its request.
    object_free(a->clock);
    a->clock = nullptr;
    host_runtime::advance(100);
    EXPECT_TRUE(log.empty());
}

TEST_F(Clocks, NegativeDelaysFireNowAndBadDelaysAreRefused) {
    host_runtime::advance(40);
    clock_fdelay(make("a")->clock, -5);
    clock_fdelay(make("b")->clock, std::nan(""));
    // Advancing by 0 fires what is due at the current date without moving time. The delay of -5
    // counts as 0 and fires at 40; the NaN leaves its clock unarmed and reports the one error.
    host_runtime::advance(0);
    EXPECT_EQ(log, std::vector<std::string>{"a@40.0"});
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(Clocks, ArmingFromOtherThreadsKeepsEachClocksLastRequest) {
    constexpr int THREADS = 4;
    std::vector<Tick*> mine;
    for (int i = 0; i < THREADS; ++i)
        mine.push_back(make(std::string("t").append(std::to_string(i))));
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 2000; ++k) {
                // These dates all lie at 1000 or later while the final ones are 100 to 130, so a
                // request that should have been replaced would show up as an extra line in the
                // log.
                clock_fdelay(mine[size_t(i)]->clock, 1000 + k);
                if (k % 3 == 0) clock_unset(mine[size_t(i)]->clock);
            }
            clock_fdelay(mine[size_t(i)]->clock, 100 + 10 * i);
        });
    // Time stays at 0, so none of the clocks is due yet and no callback touches the log while the
    // threads are arming.
    for (int round = 0; round < 50; ++round)
        host_runtime::advance(0); // drains meanwhile
    for (auto& t : threads)
        t.join();
    host_runtime::advance(5000);
    EXPECT_EQ(log, (std::vector<std::string>{"t0@100.0", "t1@110.0", "t2@120.0", "t3@130.0"}));
}

TEST_F(Clocks, RunUntilIdleStopsAtTheLimit) {
    Tick* a = make("a");
    a->repeats = 100;
    a->period = 10;
    clock_fdelay(a->clock, 10);
    host_runtime::run_until_idle(35);
    EXPECT_EQ(log, (std::vector<std::string>{"a@10.0", "a@20.0", "a@30.0"}));
    // Unlike advance, this leaves time at the last firing, 30, and not at the limit of 35; the
    // request for 40 stays armed.
    EXPECT_EQ(host_runtime::now_ms(), 30.0);
    double next = 0;
    ASSERT_TRUE(host_clock::next_date(&next));
    EXPECT_EQ(next, 40.0);
}

TEST_F(Clocks, AdvanceToNextFiresOnlyTheEarliestDateWithinTheLimit) {
    clock_fdelay(make("a")->clock, 20);
    clock_fdelay(make("b")->clock, 10);
    clock_fdelay(make("c")->clock, 10);
    // Nothing is due by 5, so the call answers false and time does not move, not even to the
    // limit.
    EXPECT_FALSE(host_clock::advance_to_next(5));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host_runtime::now_ms(), 0.0);
    EXPECT_TRUE(host_clock::advance_to_next(15));
    EXPECT_EQ(log, (std::vector<std::string>{"b@10.0", "c@10.0"}));
    EXPECT_EQ(host_runtime::now_ms(), 10.0);
    EXPECT_FALSE(host_clock::advance_to_next(15));
    EXPECT_TRUE(host_clock::advance_to_next(20));
    EXPECT_EQ(log.back(), "a@20.0");
    EXPECT_FALSE(host_clock::advance_to_next(1e9));
    EXPECT_EQ(host_runtime::now_ms(), 20.0);
}

// A task that runs its clock's next firings itself sees them at the dates, and in the order
// with other clocks and deferred calls, that the driver's own firings have.
TEST_F(Clocks, ATaskRunningItsNextFiringsItselfChangesNothingSeen) {
    struct Case {
        const char* what;
        double other_at; // another clock's date, or none
        bool defers;     // the task queues a deferred call at 20 ms
        double arms_at;  // at 20 ms, once armed again, the task arms another clock this late
        bool whole_advance;
        int ran_on; // of the task's five firings, run by itself
    };
    // The task fires at 10, 20, 30, 40 and 50. Alone, the driver starts the first and the task
    // runs the other four. With another clock at 25, the firing at 30 has to go back to the driver
    // so that 25 comes first, which leaves three: 20, 40 and 50.
    const Case cases[] = {
        {"alone", -1, false, 0, false, 4},
        {"another clock in between", 25, false, 0, false, 3},
        {"another clock armed first for the same date", 20, false, 0, false, 3},
        {"a deferred call in between", -1, true, 0, false, 3},
        {"the task arms another clock before its next date", -1, false, 5, false, 3},
        {"the task arms another clock for its next date", -1, false, 10, false, 3},
        {"a whole advance", -1, false, 0, true, 4},
        {"a whole advance, another clock in between", 25, false, 0, true, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen[2];
        // The same scene runs twice: first with the driver making every firing, which sets the
        // reference, then with the task running on.
        for (int runs_on = 0; runs_on < 2; ++runs_on) {
            host_runtime::start(host_runtime::TimeMode::simulated);
            log.clear();
            Tick* a = make("a");
            a->repeats = 4;
            a->period = 10;
            a->runs_on = runs_on == 1;
            Tick* b = c.arms_at > 0 ? make("b") : nullptr;
            a->also = [this, &c, b] {
                if (host_runtime::now_ms() != 20) return;
                if (c.defers)
                    host_defer::post(nullptr, [this] {
                        log.push_back("d@" + host_atom::float_text(host_runtime::now_ms()));
                    });
                // This runs after tick has armed a again for 30. A delay of 5 puts b at 25, ahead
                // of a; a delay of 10 puts it at 30 too, but behind a, which was armed first.
                if (b) clock_fdelay(b->clock, c.arms_at);
            };
            clock_fdelay(a->clock, 10);
            if (c.other_at > 0) clock_fdelay(make("b")->clock, c.other_at);
            if (c.whole_advance)
                host_runtime::advance_to(100);
            else
                host_runtime::run_until_idle(100);
            seen[runs_on] = log;
            if (runs_on == 1) {
                EXPECT_EQ(a->ran_on, c.ran_on) << c.what;
            }
        }
        EXPECT_EQ(seen[1], seen[0]) << c.what;
        // Five firings of the task, plus one line for each extra clock or deferred call in the
        // case; the conditions count as 0 or 1.
        EXPECT_EQ(seen[0].size(), 5u + (c.other_at > 0) + c.defers + (c.arms_at > 0)) << c.what;
    }
}

TEST_F(Clocks, AClockArmedWithoutDelayForeverIsStopped) {
    Tick* a = make("a");
    // A clock armed again with no delay never lets the date move on, so the driver has to break
    // the chain itself and report one error. The large but finite count still ends the test if it
    // does not.
    a->repeats = 200000;
    a->period = 0;
    clock_fdelay(a->clock, 0);
    std::vector<std::string> quiet;
    // Keeps the flood of lines out of the fixture's log. It is local to the test, so the clock is
    // freed before it goes out of scope.
    a->log = &quiet;
    host_runtime::advance(1);
    EXPECT_EQ(errors().size(), 1u);
    object_free(a->clock);
    a->clock = nullptr;
}

// Real time: callbacks on the layer's scheduler thread; a free waits for a callback
// that runs on it.
struct Slow {
    // The mutex guards started and thread; the two atomics can be read without it.
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    std::atomic<bool> finished{false};
    std::atomic<bool> on_timer_thread{false};
    std::thread::id thread;
};

void slow_task(Slow* s) {
    {
        // The lock is released before the notification and the sleep, so the test can wake while
        // the callback is still running.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->started = true;
        s->thread = std::this_thread::get_id();
        s->on_timer_thread = systhread_istimerthread();
    }
    s->cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s->finished = true;
}

TEST_F(Clocks, RealTimeCallbacksRunOnTheSchedulerThreadAndFreeWaitsForThem) {
    host_runtime::start(host_runtime::TimeMode::real);
    Slow s;
    t_clock* c = clock_new(&s, slow_task);
    clock_fdelay(c, 2);
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // The condition also covers a callback that started before the wait began, whose
        // notification would otherwise be missed.
        ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.started; }));
    }
    // The callback has started and sleeps for 50 ms before it sets finished, so the free has to
    // block until it returns. The callback uses s, which lives on this test's stack.
    object_free(c);
    EXPECT_TRUE(s.finished.load());
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_TRUE(s.on_timer_thread.load());
    EXPECT_FALSE(systhread_istimerthread());
    host_runtime::stop();
}

} // namespace
