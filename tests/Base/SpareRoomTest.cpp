#include "Base/SpareRoom.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// What a sequence still holds when it is given back goes at once; its block starts the
// next sequence, which comes out empty and with room for what it was asked.
TEST(SpareRoom, FreesWhatItHeldAndLendsItsBlockEmpty) {
    using Seq = std::vector<std::shared_ptr<int>>;
    Seq seq = SpareRoom<Seq>::take();
    EXPECT_GE(seq.capacity(), 4u);
    auto held = std::make_shared<int>(1);
    seq.push_back(held);
    seq.push_back(std::make_shared<int>(2));
    const auto* block = seq.data();
    SpareRoom<Seq>::give_back(seq);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(seq.empty());

    Seq next = SpareRoom<Seq>::take();
    EXPECT_EQ(next.data(), block);
    EXPECT_TRUE(next.empty());
    next.push_back(held);
    SpareRoom<Seq>::give_back(next);
    Seq wide = SpareRoom<Seq>::take(8);
    EXPECT_TRUE(wide.empty());
    EXPECT_GE(wide.capacity(), 8u);
    EXPECT_EQ(held.use_count(), 1);
}

// A block grown past a short sequence's size goes back to the allocator rather than
// staying with the thread; a block that was never made is not kept either.
TEST(SpareRoom, KeepsOnlyModestBlocks) {
    using Seq = std::vector<std::shared_ptr<long>>;
    Seq large;
    large.reserve(1000);
    SpareRoom<Seq>::give_back(large);
    Seq none;
    SpareRoom<Seq>::give_back(none);
    Seq next = SpareRoom<Seq>::take();
    EXPECT_GE(next.capacity(), 4u);
    EXPECT_LT(next.capacity(), 1000u);
}

} // namespace
