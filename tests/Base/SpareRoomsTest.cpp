#include "Base/SpareBlocks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// What a sequence still holds when it is given back goes at once; its block starts the
// next sequence, which comes out empty and with room for what it was asked.
TEST(SpareRooms, FreesWhatItHeldAndLendsItsBlockEmpty) {
    using Seq = std::vector<std::shared_ptr<int>>;
    using Spare = SpareRooms<std::shared_ptr<int>, 16>;
    Seq seq = Spare::take(4);
    EXPECT_GE(seq.capacity(), 4u);
    auto held = std::make_shared<int>(1);
    seq.push_back(held);
    seq.push_back(std::make_shared<int>(2));
    const auto* block = seq.data();
    Spare::give(seq);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(seq.empty());

    Seq next = Spare::take(4);
    EXPECT_EQ(next.data(), block);
    EXPECT_TRUE(next.empty());
    next.push_back(held);
    Spare::give(next);
    Seq wide = Spare::take(8);
    EXPECT_TRUE(wide.empty());
    EXPECT_GE(wide.capacity(), 8u);
    EXPECT_EQ(held.use_count(), 1);
}

// A block grown past a short sequence's size goes back to the allocator rather than
// staying with the thread; a block that was never made is not kept either.
TEST(SpareRooms, KeepsOnlyModestBlocks) {
    using Seq = std::vector<std::shared_ptr<long>>;
    using Spare = SpareRooms<std::shared_ptr<long>, 16>;
    Seq large;
    large.reserve(1000);
    Spare::give(large);
    Seq none;
    Spare::give(none);
    Seq next = Spare::take(4);
    EXPECT_GE(next.capacity(), 4u);
    EXPECT_LT(next.capacity(), 1000u);
}

} // namespace
