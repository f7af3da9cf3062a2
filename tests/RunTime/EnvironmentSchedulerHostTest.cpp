/*
 * Checks how the scheduler host runs due entries and from where their messages leave. In simulated
 * mode, advancing the clock fires Emitters; each records the state it ran in as a Step and adds a
 * message to the core's batch, which reaches the send_one_message hook once the environment lock
 * is free. In real mode, batches queued by the test thread must reach that hook on the timer
 * thread, in order. Both tests start the runtime before they build core, queue and host.
 */
#include "RunTime/Time/EnvironmentSchedulerHost.h"

#include "Base/Error.h"
#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/GlobalQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Conditions an Emitter saw while it ran, kept so that the test can check them after the wake-up
// is over.
struct Step {
    std::string name;
    double now;
    bool locked;
    bool scheduler_thread;
};

// Gives a queue key an entry with a priority; its callback has nothing to do.
struct NoAction : TimedEntry {
    using TimedEntry::TimedEntry;
    void callback() override {}
};

// A due entry that writes one outgoing message, as a fired action does.
struct Emitter : SchedulerExecutable {
    Emitter(GlobalQueue* q, corvala_core& core, std::string name, std::vector<Step>* steps)
        : SchedulerExecutable(q), core(core), name(std::move(name)), steps(steps) {}
    // The date is ignored and the entry does not insert itself again, so one insertion gives one
    // Step and one message. Writing to the batch instead of calling the hook leaves the sending to
    // the host.
    void run_until(double) override {
        const GlobalEnvironment& genv = *core.global_environment();
        steps->push_back(
            {name, genv.now, genv.env_lock_held(), core.current_thread_is_global_scheduler()});
        core.out_batch.push_back({name, {genv.now}});
    }
    corvala_core& core;
    std::string name;
    std::vector<Step>* steps;
};

} // namespace

TEST(EnvironmentSchedulerHost, WakeUpsRunInstantsUnderTheLockAndSendAfterIt) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::simulated);
    {
        corvala_core core;
        GlobalQueue queue;
        EnvironmentSchedulerHost host(core, queue);
        queue.init_now();
        std::vector<std::string> sent;
        bool sent_under_lock = false;
        core.send_one_message = [&](const message_t& m) {
            sent.push_back(m.receiver);
            sent_under_lock = sent_under_lock || core.global_environment()->env_lock_held();
        };
        std::vector<Step> steps;
        std::vector<std::unique_ptr<Emitter>> emitters;
        // Inserted out of order on purpose. The expected order is a, b, c, late: a and b share
        // date 1.0 and priority 0 goes before 1, while c is only 0.00005 later yet still follows
        // both.
        const struct {
            const char* name;
            double date;
            int prio;
        } entries[] = {{"late", 2.0, 0}, {"b", 1.0, 1}, {"a", 1.0, 0}, {"c", 1.00005, 0}};
        std::uint64_t n = 0;
        // A key names its entry without holding it.
        std::vector<entry_ptr> held;
        for (const auto& e : entries) {
            emitters.push_back(std::make_unique<Emitter>(&queue, core, e.name, &steps));
            held.push_back(entry_ptr(new NoAction(e.prio, ++n)));
            emitters.back()->key = {held.back().get(), e.date};
            queue.insert(emitters.back().get(), emitters.back()->key);
        }
        // The clock counts milliseconds and the dates seconds: 1500 covers 1.0 and 1.00005 but
        // leaves 2.0 waiting.
        host_runtime::advance_to(1500.0);
        EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c"}));
        host_runtime::advance_to(2500.0);
        EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c", "late"}));
        EXPECT_FALSE(sent_under_lock);
        ASSERT_EQ(steps.size(), 4u);
        for (const Step& s : steps) {
            EXPECT_TRUE(s.locked) << s.name;
            EXPECT_TRUE(s.scheduler_thread) << s.name;
        }
        // Each instant carries its entry's own date, not the 1.5 s or 2.5 s the clock was moved
        // to.
        EXPECT_DOUBLE_EQ(steps[0].now, 1.0);
        EXPECT_DOUBLE_EQ(steps[3].now, 2.0);
        EXPECT_FALSE(core.current_thread_is_global_scheduler());
    }
    // Called only once the block has destroyed the host, the queue and the core.
    host_runtime::stop();
    host_console::set_echo(true);
}

TEST(EnvironmentSchedulerHost, BatchesFromAnotherThreadLeaveFromTheTimerThreadInOrder) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::real);
    {
        corvala_core core;
        GlobalQueue queue;
        EnvironmentSchedulerHost host(core, queue);
        // Guards sent and both flags, since the hook writes them from another thread while this
        // one polls.
        std::mutex seen_lock;
        std::vector<std::string> sent;
        bool wrong_thread = false, under_lock = false;
        core.send_one_message = [&](const message_t& m) {
            std::lock_guard<std::mutex> hold(seen_lock);
            sent.push_back(m.receiver);
            wrong_thread = wrong_thread || !systhread_istimerthread();
            under_lock = under_lock || core.global_environment()->env_lock_held();
        };
        constexpr int batches = 50;
        for (int i = 0; i < batches; ++i) {
            ProtectEnv hold(core.global_environment());
            queue.send_at_timer_level(
                std::make_unique<MessageBatch>(MessageBatch{{std::to_string(i), {1.0}}}));
        }
        // Waits for at least two seconds in all before giving up. The mutex is freed before each
        // sleep, or the hook could not record anything.
        for (int spin = 0; spin < 2000; ++spin) {
            {
                std::lock_guard<std::mutex> hold(seen_lock);
                if (sent.size() == batches) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::unique_lock<std::mutex> hold(seen_lock);
        ASSERT_EQ(sent.size(), std::size_t(batches));
        for (int i = 0; i < batches; ++i)
            EXPECT_EQ(sent[i], std::to_string(i));
        EXPECT_FALSE(wrong_thread);
        EXPECT_FALSE(under_lock);
        hold.unlock();
        // No timer callback may run while the instance and its queue are taken apart.
        host_runtime::stop();
    }
    host_console::set_echo(true);
}
