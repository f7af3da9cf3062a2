// Instances living and working on different threads: the set of live environments, the
// search of a running instance across them, and logical instants of two instances at once.
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(EnvironmentThreads, InstancesComeAndGoWhileOthersSearchThem) {
    corvala_core home;
    // Owned by the home instance, which outlives all the threads: every search for this uid must
    // succeed, whatever the guests do meanwhile.
    SharedPtr<CorvTimer> exe(new CorvTimer(&home));
    const unsigned long uid = exe->uid();
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    // Two threads each create and destroy three instances in a row, so the set of live
    // environments changes while it is searched.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 3; ++i) {
                corvala_core guest;
                // Declared after the guest, so the lock is released before the guest is destroyed.
                ProtectEnv hold(&guest);
                guest.global_environment()->empty_logical_instant();
            }
        });
    threads.emplace_back([&] {
        // Searches without pause and only counts its failures; the test judges them once all
        // threads have ended.
        while (!stop.load()) {
            if (!GlobalEnvironment::exeuid_exist_in_some_object(uid)) ++misses;
            if (GlobalEnvironment::active_genvs_count() == 0) ++misses;
        }
    });
    // The guests are joined before the stop flag is set, which keeps the search running during all
    // their comings and goings.
    for (size_t t = 0; t < 2; ++t)
        threads[t].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(misses.load(), 0);
    // Drops the only reference held here; the search must no longer find the timer afterwards.
    exe = nullptr;
    EXPECT_FALSE(GlobalEnvironment::exeuid_exist_in_some_object(uid));
}

TEST(EnvironmentThreads, InstantsOfTwoInstancesShareNothing) {
    // The two functions capture this, so an Instance must not move; the vector below therefore
    // holds pointers.
    struct Instance {
        corvala_core core;
        double clock = 0;
        int messages = 0;
        Instance() {
            core.set_clock([this] { return clock; });
            core.global_environment()->editor_message = [this](const std::string&,
                                                               const std::vector<double>& v) {
                if (!v.empty()) ++messages;
            };
        }
    };
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < 2; ++i)
        instances.push_back(std::make_unique<Instance>());
    std::vector<std::thread> threads;
    // Each thread works on its own instance and takes only that instance's lock. The vector must
    // not change before the joins, as the threads refer to its elements.
    for (auto& in : instances)
        threads.emplace_back([&in] {
            GlobalEnvironment& genv = *in->core.global_environment();
            for (int k = 1; k <= 200; ++k) {
                ProtectEnv hold(&genv);
                in->clock = k;
                genv.rnow = k; // a position far enough ahead for $RNOW to move
                genv.start_logical_instant(nullptr, -1.0);
                genv.end_logical_instant();
            }
        });
    for (auto& t : threads)
        t.join();
    for (auto& in : instances) {
        EXPECT_EQ(in->core.global_environment()->instant_count(), 200);
        EXPECT_DOUBLE_EQ(in->core.global_environment()->now, 200.0);
    }
}

} // namespace
