// Adopting, retaining and counting across threads.
#include "Base/SharedPtr.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The counter sits outside the object, so it can still be read once the object is deleted. A
// return to 0 means that each construction was matched by a destruction.
struct Counted : SharedObject<Counted> {
    explicit Counted(std::atomic<int>* alive) : alive(alive) { ++*alive; }
    ~Counted() { --*alive; }
    std::atomic<int>* alive;
};

} // namespace

TEST(SharedPtr, AdoptRetainAndTheRefusals) {
    host_console::Capture capture;
    host_console::set_echo(false);
    std::atomic<int> alive{0};
    {
        SharedPtr<Counted> first(new Counted(&alive));
        SharedPtr<Counted> second = SharedPtr<Counted>::retain(first.get());
        EXPECT_EQ(first.use_count(), 2);
        // The temporary's share ends with this statement, so the count is back to 2 before the
        // next pointer raises it to 3.
        EXPECT_EQ(SharedPtr<Counted>::try_retain(first.get()).use_count(), 3);
        // Adopting an object already owned shares it instead of owning it twice.
        SharedPtr<Counted> again(first.get());
        EXPECT_EQ(first.use_count(), 3);
        EXPECT_EQ(reports::errors(capture).size(), 1u);
    }
    EXPECT_EQ(alive.load(), 0);
    {
        // An object nobody owns (on the stack) is never made owned by a shared pointer.
        Counted on_stack(&alive);
        EXPECT_FALSE(SharedPtr<Counted>::retain(&on_stack));
        EXPECT_FALSE(SharedPtr<Counted>::try_retain(&on_stack));
        EXPECT_EQ(on_stack.shared_count(), 0);
    }
    EXPECT_EQ(alive.load(), 0);
    // One error came from the adoption above; the two refusals together add just one.
    EXPECT_EQ(reports::errors(capture).size(), 2u);
    host_console::set_echo(true);
}

TEST(SharedPtr, CountsHoldWhenManyThreadsShareOneObject) {
    std::atomic<int> alive{0};
    SharedPtr<Counted> shared(new Counted(&alive));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&shared] {
            // Each pass takes two shares and drops both, so 8 threads make 8 * 20000 * 2 = 320000
            // increments and as many decrements. A lost update would show as a final count other
            // than 1.
            for (int k = 0; k < 20000; ++k) {
                SharedPtr<Counted> copy = shared;
                SharedPtr<Counted> more = SharedPtr<Counted>::try_retain(copy.get());
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared.use_count(), 1);
    shared.reset();
    EXPECT_EQ(alive.load(), 0);
}
