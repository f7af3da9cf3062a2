#include "Base/BlockSlab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Shape {
    std::size_t size;
    std::size_t alignment;
};

// Every block is aligned and has its whole size to itself, across chunks: each is
// filled with its own byte and read back after all were written.
TEST(BlockSlab, BlocksAreAlignedAndApartAcrossChunks) {
    for (const Shape shape : {Shape{64, 64}, Shape{640, 64}, Shape{48, 16}, Shape{8, 8}}) {
        BlockSlab slab(shape.size, shape.alignment);
        const std::size_t per_chunk = BlockSlab::chunk_bytes / shape.size;
        std::vector<unsigned char*> blocks;
        for (std::size_t i = 0; i < per_chunk + per_chunk / 2; ++i) {
            auto* p = static_cast<unsigned char*>(slab.take());
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % shape.alignment, 0u) << shape.size;
            std::memset(p, int(i % 251), shape.size);
            blocks.push_back(p);
        }
        EXPECT_EQ(slab.chunk_count(), 2u) << shape.size;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const unsigned char* p = blocks[i];
            ASSERT_TRUE(
                std::all_of(p, p + shape.size, [&](unsigned char c) { return c == i % 251; }))
                << shape.size << " block " << i;
        }
        for (unsigned char* p : blocks)
            slab.give(p);
        EXPECT_EQ(slab.live_count(), 0u);
    }
}

// A freed block is taken again before any new one is carved, and blocks taken one after
// the other lie one after the other.
TEST(BlockSlab, TakesFreedBlocksFirstAndCarvesInOrder) {
    BlockSlab slab(640, 64);
    char* a = static_cast<char*>(slab.take());
    char* b = static_cast<char*>(slab.take());
    char* c = static_cast<char*>(slab.take());
    EXPECT_EQ(b - a, 640);
    EXPECT_EQ(c - b, 640);
    slab.give(b);
    EXPECT_EQ(slab.take(), b);
    char* d = static_cast<char*>(slab.take());
    EXPECT_EQ(d - c, 640);
    for (char* p : {a, b, c, d})
        slab.give(p);
    EXPECT_EQ(slab.live_count(), 0u);
}

// Chunks whose blocks are all free stay, up to `kept_empty`, for the next load of a score
// just freed; the others go back. A load again takes the kept chunks before asking for
// more, and trimming gives back only the chunks with no block taken.
TEST(BlockSlab, KeepsEmptyChunksUpToItsBoundAndTrimsThem) {
    // Large blocks, so that filling dozens of chunks takes few calls.
    BlockSlab slab(std::size_t(64) << 10, 64);
    std::vector<void*> blocks;
    while (slab.chunk_count() < 2)
        blocks.push_back(slab.take());
    const std::size_t per_chunk = blocks.size() - 1;
    const std::size_t chunks = BlockSlab::kept_empty + 3;
    while (blocks.size() < chunks * per_chunk)
        blocks.push_back(slab.take());
    EXPECT_EQ(slab.chunk_count(), chunks);
    for (void* p : blocks)
        slab.give(p);
    EXPECT_EQ(slab.chunk_count(), BlockSlab::kept_empty);
    EXPECT_EQ(slab.live_count(), 0u);
    blocks.clear();
    for (std::size_t i = 0; i < BlockSlab::kept_empty * per_chunk; ++i)
        blocks.push_back(slab.take());
    EXPECT_EQ(slab.chunk_count(), BlockSlab::kept_empty);
    void* last = blocks.back();
    blocks.pop_back();
    for (void* p : blocks)
        slab.give(p);
    slab.trim();
    EXPECT_EQ(slab.chunk_count(), 1u);
    slab.give(last);
    slab.trim();
    EXPECT_EQ(slab.chunk_count(), 0u);
}

// A load on one thread and frees on others: nothing is lost or given twice.
TEST(BlockSlab, ThreadsTakeAndGiveAtOnce) {
    BlockSlab slab(128, 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&slab, t] {
            std::vector<void*> mine;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 200; ++i) {
                    void* p = slab.take();
                    std::memset(p, t, 128);
                    mine.push_back(p);
                }
                for (std::size_t i = 0; i < mine.size(); i += 2)
                    slab.give(mine[i]);
                std::vector<void*> kept;
                for (std::size_t i = 1; i < mine.size(); i += 2)
                    kept.push_back(mine[i]);
                mine.swap(kept);
            }
            for (void* p : mine)
                slab.give(p);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(slab.live_count(), 0u);
    EXPECT_LE(slab.chunk_count(), BlockSlab::kept_empty);
}

} // namespace
