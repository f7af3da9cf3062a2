// The instance's own global queue: bound to its environment from construction, driven by
// the host layer's clocks in simulated and in real time.
#include "RunTime/Core/SchedulerFacet.h"

#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Supplies the entry a queue key points to, with its priority and creation number. The visible
// work is done by the Emitter inserted under that key, so the callback has nothing to do.
struct NoAction : TimedEntry {
    using TimedEntry::TimedEntry;
    void callback() override {}
};

// A due entry that writes one outgoing message dated by its instant, as a fired action does.
struct Emitter : SchedulerExecutable {
    Emitter(corvala_core& core, std::string name)
        : SchedulerExecutable(&core.global_scheduler()), core(core), name(std::move(name)) {}
    // The time bound is ignored: the message takes its date from the environment's current
    // instant. The flag is sticky, so one call made without the environment lock or off the
    // scheduler's thread leaves it false for good. The message only joins the outgoing batch here
    // and reaches the test later, through send_one_message.
    void run_until(double) override {
        const GlobalEnvironment& genv = *core.global_environment();
        locked = locked && genv.env_lock_held() && core.current_thread_is_global_scheduler();
        core.out_batch.push_back({name, {genv.now}});
    }
    corvala_core& core;
    std::string name;
    bool locked = true;
};

struct Sent {
    std::string name;
    double date;
};

} // namespace

TEST(SchedulerFacet, TheInstanceQueueRunsItsEntriesInSimulatedTime) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::simulated);
    {
        corvala_core core;
        Global_scheduler& queue = core.global_scheduler();
        queue.init_now();
        std::vector<Sent> sent;
        bool under_lock = false;
        // Stands in for the real output. It keeps the receiver and the first argument, which must
        // exist because at(0) throws otherwise, and remembers whether any send happened while the
        // environment lock was held.
        core.send_one_message = [&](const message_t& m) {
            sent.push_back({m.receiver, m.args.at(0)});
            under_lock = under_lock || core.global_environment()->env_lock_held();
        };
        const struct {
            const char* name;
            double date;
            // Neither the dates nor the priorities are in running order. The two entries at 1.0
            // can only be told apart by priority, so "a" (0) must pass "b" (1) although it is
            // inserted after it, and "c" lies 50 microseconds behind them.
            int prio;
        } entries[] = {{"late", 2.0, 0}, {"b", 1.0, 1}, {"a", 1.0, 0}, {"c", 1.00005, 0}};
        // A key names its entry without holding it.
        std::vector<entry_ptr> held;
        std::vector<std::unique_ptr<Emitter>> emitters;
        std::uint64_t n = 0;
        for (const auto& e : entries) {
            emitters.push_back(std::make_unique<Emitter>(core, e.name));
            held.push_back(entry_ptr(new NoAction(e.prio, ++n)));
            emitters.back()->key = {held.back().get(), e.date};
            queue.insert(emitters.back().get(), emitters.back()->key);
        }
        EXPECT_TRUE(queue.has_pending());
        // The host clock counts milliseconds and the keys count seconds: 1500 is 1.5 s, which
        // covers the dates 1.0 and 1.00005 and leaves "late" at 2.0 waiting.
        host_runtime::advance_to(1500.0);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].name, "a");
        EXPECT_EQ(sent[1].name, "b");
        EXPECT_EQ(sent[2].name, "c");
        EXPECT_DOUBLE_EQ(sent[0].date, 1.0) << "the instant is dated by the wake-up";
        host_runtime::advance_to(2500.0);
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[3].name, "late");
        EXPECT_DOUBLE_EQ(sent[3].date, 2.0);
        EXPECT_DOUBLE_EQ(core.GetExternalTime(), 2.5) << "the instance reads the host's time";
        EXPECT_FALSE(under_lock);
        EXPECT_FALSE(queue.has_pending());
        for (const auto& e : emitters)
            EXPECT_TRUE(e->locked) << e->name;
    }
    host_runtime::stop();
    host_console::set_echo(true);
}

TEST(SchedulerFacet, BatchesOfOtherThreadsLeaveFromTheTimerThreadInRealTime) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::real);
    {
        corvala_core core;
        // The hook runs on another thread than the test body, so the list is guarded by this mutex
        // and the two flags are atomic.
        std::mutex seen_lock;
        std::vector<std::string> sent;
        std::atomic<bool> wrong_thread{false}, under_lock{false};
        core.send_one_message = [&](const message_t& m) {
            std::lock_guard<std::mutex> hold(seen_lock);
            sent.push_back(m.receiver);
            if (!systhread_istimerthread()) wrong_thread = true;
            if (core.global_environment()->env_lock_held()) under_lock = true;
        };
        constexpr int batches = 20;
        std::thread producer([&] {
            for (int i = 0; i < batches; ++i) {
                // The lock is taken anew for each message, so the producer makes twenty separate
                // holds of the environment and not one long one.
                ProtectEnv hold(core.global_environment());
                core.out_batch.push_back({std::to_string(i), {1.0}});
            }
        });
        producer.join();
        // Joining the producer only proves that the messages were queued, since they leave later
        // from another thread. The poll gives them about two seconds (2000 turns of 1 ms), and
        // drops the mutex before sleeping so that the hook can append.
        for (int spin = 0; spin < 2000; ++spin) {
            {
                std::lock_guard<std::mutex> hold(seen_lock);
                if (sent.size() == batches) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard<std::mutex> hold(seen_lock);
            ASSERT_EQ(sent.size(), std::size_t(batches));
            // The names are the producer's loop counters, so equality at each index means that no
            // message was lost, doubled or overtaken.
            for (int i = 0; i < batches; ++i)
                EXPECT_EQ(sent[i], std::to_string(i));
        }
        EXPECT_FALSE(wrong_thread);
        EXPECT_FALSE(under_lock);
        EXPECT_EQ(core.global_scheduler().immediate_count(), 0u);
        // The host is stopped inside the block, while the core and the locals captured by its hook
        // still exist.
        host_runtime::stop();
    }
    host_console::set_echo(true);
}

TEST(SchedulerFacet, AnInstanceGoneWithEntriesLeftNeverWakesAgain) {
    host_console::set_echo(false);
    host_runtime::start(host_runtime::TimeMode::simulated);
    std::vector<std::string> sent;
    {
        auto core = std::make_unique<corvala_core>();
        core->send_one_message = [&](const message_t& m) { sent.push_back(m.receiver); };
        const entry_ptr held(new NoAction(0, 1));
        auto e = std::make_unique<Emitter>(*core, "never");
        e->key = {held.get(), 1.0};
        core->global_scheduler().insert(e.get(), e->key);
        // The instance is destroyed while its queue still holds the entry due at 1.0 s.
        core.reset();
        // The emitter outlives the queue it was built with, so its pointer to it is dropped before
        // the emitter itself is destroyed at the end of the block.
        e->scheduler = nullptr;
    }
    // 2000 ms lies beyond the entry's date of 1.0 s, so a wake-up left behind in the host would
    // come due here.
    host_runtime::advance_to(2000.0);
    EXPECT_TRUE(sent.empty());
    host_runtime::stop();
    host_console::set_echo(true);
}
