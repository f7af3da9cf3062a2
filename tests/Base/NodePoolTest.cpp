#include "Base/NodePool.h"
#include "Base/ARoot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Every block is aligned for any part and has its whole size to itself, across chunks and
// sizes: each is filled with its own byte and read back after all were written.
TEST(NodePool, BlocksAreAlignedAndApartAcrossChunks) {
    for (const std::size_t size : {std::size_t(8), std::size_t(48), std::size_t(328),
                                   node_pool::largest_pooled, node_pool::largest_pooled + 8}) {
        const std::size_t count = 3 * node_pool::chunk_bytes / size;
        std::vector<unsigned char*> blocks;
        for (std::size_t i = 0; i < count; ++i) {
            auto* p = static_cast<unsigned char*>(node_pool::take(size));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
            std::memset(p, int(i % 251), size);
            blocks.push_back(p);
        }
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t b = 0; b < size; ++b)
                ASSERT_EQ(blocks[i][b], i % 251) << size << " block " << i;
        for (unsigned char* p : blocks)
            node_pool::give(p, size);
    }
}

// Chunks whose blocks are all free go back to the heap, and a thread that ends gives
// back the blocks it kept: a score freed on one thread after a load on another leaves
// the pool as it found it.
TEST(NodePool, FreedScoreAndEndedThreadsGiveTheirMemoryBack) {
    const std::size_t live_before = node_pool::live_blocks();
    const std::size_t chunks_before = node_pool::chunk_count();
    std::vector<void*> blocks;
    std::thread loader([&] {
        for (int i = 0; i < 20000; ++i)
            blocks.push_back(node_pool::take(96));
    });
    loader.join();
    std::thread freer([&] {
        for (void* p : blocks)
            node_pool::give(p, 96);
    });
    freer.join();
    EXPECT_EQ(node_pool::live_blocks(), live_before);
    // One empty chunk a class is kept for the next part.
    EXPECT_LE(node_pool::chunk_count(), chunks_before + 1);
}

struct Part : ARoot {
    explicit Part(int v) : value(v) {}
    int value;
    char room[200] = {};
};

struct alignas(64) AlignedPart : ARoot {
    int value = 7;
};

// Parts made with `new` come from the pool and go back with the size they were made
// with; parts built in place and over-aligned parts are made as before.
TEST(NodePool, PartsKeepEveryFormOfConstruction) {
    const std::size_t live_before = node_pool::live_blocks();
    std::vector<ARoot*> parts;
    for (int i = 0; i < 100; ++i)
        parts.push_back(new Part(i));
    if (node_pool::pooling) {
        EXPECT_GE(node_pool::live_blocks(), live_before + 100);
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(static_cast<Part*>(parts[i])->value, i);
    for (ARoot* p : parts)
        delete p;

    alignas(Part) unsigned char room[sizeof(Part)];
    Part* in_place = new (room) Part(3);
    EXPECT_EQ(in_place->value, 3);
    in_place->~Part();

    auto* aligned = new AlignedPart;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
    EXPECT_EQ(aligned->value, 7);
    delete aligned;

    auto shared = share_part(new Part(5));
    EXPECT_EQ(shared->value, 5);
}

} // namespace
