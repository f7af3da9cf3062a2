#include "Base/ChunkReserve.h"
#include "Base/AddressSanitizer.h"
#include "Base/BlockSlab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t sizes[] = {chunk_reserve::smallest_chunk, std::size_t(2) << 20};

std::vector<unsigned char*> take_filled(std::size_t bytes, std::size_t n) {
    std::vector<unsigned char*> chunks;
    for (std::size_t i = 0; i < n; ++i) {
        auto* c = static_cast<unsigned char*>(chunk_reserve::take(bytes));
        std::memset(c, int(i + 1), bytes);
        chunks.push_back(c);
    }
    return chunks;
}

// Chunks are aligned to their size and whole to themselves; chunks given back are taken
// again, their pages kept or given back by a trim, before any new room is carved: taking
// and giving back as many chunks again, as a score loaded again after it was freed does,
// leaves the reserve as it was.
TEST(ChunkReserve, ChunksGivenBackAreTakenAgainBeforeNewRoom) {
    for (const std::size_t bytes : sizes) {
        const std::size_t n = 5;
        const auto before = chunk_reserve::figures();
        auto chunks = take_filled(bytes, n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(chunks[i]) % bytes, 0u) << bytes;
            EXPECT_TRUE(std::all_of(chunks[i], chunks[i] + bytes,
                                    [&](unsigned char c) { return c == i + 1; }))
                << bytes << " chunk " << i;
        }
        const auto taken = chunk_reserve::figures();
        EXPECT_EQ(taken.out, before.out + n * bytes) << bytes;
        for (unsigned char* c : chunks)
            chunk_reserve::give(c, bytes);
        const auto freed = chunk_reserve::figures();
        EXPECT_EQ(freed.out, before.out) << bytes;
        EXPECT_EQ(freed.kept, taken.kept + n * bytes) << bytes;

        for (int round = 0; round < 2; ++round) {
            auto again = take_filled(bytes, n);
            if (round == 0) {
                // The chunks given back last, with their pages.
                std::vector<unsigned char*> sorted = again;
                std::sort(sorted.begin(), sorted.end());
                std::sort(chunks.begin(), chunks.end());
                EXPECT_EQ(sorted, chunks) << bytes;
            }
            for (unsigned char* c : again)
                chunk_reserve::give(c, bytes);
            // Under the address sanitizer a trim gives the chunks back to the allocator,
            // which is carved room no more.
            EXPECT_LE(chunk_reserve::figures().carved, freed.carved) << bytes;
            if (round == 0) {
                EXPECT_EQ(chunk_reserve::figures().carved, freed.carved) << bytes;
            }
            // The second round finds the chunks with their pages given back.
            chunk_reserve::trim();
            EXPECT_EQ(chunk_reserve::figures().kept, 0u) << bytes;
        }
    }
}

// Threads take and give chunks at once, some given back by another thread than the one
// that took them: no chunk is handed out twice and the counts come back.
TEST(ChunkReserve, ThreadsTakeAndGiveAtOnce) {
    const std::size_t out_before = chunk_reserve::figures().out;
    constexpr int threads = 4;
    std::vector<std::vector<unsigned char*>> handed(threads);
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t) {
        all.emplace_back([&handed, t] {
            const std::size_t bytes = chunk_reserve::smallest_chunk;
            for (int round = 0; round < 20; ++round) {
                std::vector<unsigned char*> mine;
                for (int i = 0; i < 8; ++i) {
                    auto* c = static_cast<unsigned char*>(chunk_reserve::take(bytes));
                    std::memset(c, t + 1, bytes);
                    mine.push_back(c);
                }
                for (unsigned char* c : mine)
                    ASSERT_TRUE(
                        std::all_of(c, c + bytes, [&](unsigned char b) { return b == t + 1; }));
                for (std::size_t i = 0; i < mine.size(); i += 2)
                    chunk_reserve::give(mine[i], bytes);
                if (round % 4 == 0) chunk_reserve::trim();
                for (std::size_t i = 1; i < mine.size(); i += 2)
                    handed[t].push_back(mine[i]);
            }
        });
    }
    for (std::thread& t : all)
        t.join();
    all.clear();
    for (int t = 0; t < threads; ++t)
        all.emplace_back([&handed, t] {
            for (unsigned char* c : handed[(t + 1) % threads])
                chunk_reserve::give(c, chunk_reserve::smallest_chunk);
        });
    for (std::thread& t : all)
        t.join();
    EXPECT_EQ(chunk_reserve::figures().out, out_before);
}

// Once a load ends, the slab gives back the pages of its last chunk's room when many
// chunks are in use, and counts them out of what it holds; carving goes on into that room,
// which holds its pages again. Where few chunks are in use it gives nothing back.
TEST(ChunkReserve, TheSlabGivesBackItsLastChunksRoomWhereManyChunksAreInUse) {
    struct Case {
        std::size_t chunks;
        bool gives_back;
    };
    for (const Case c : {Case{2, false}, Case{BlockSlab::release_room_from, true}}) {
        const std::size_t block = std::size_t(64) << 10;
        BlockSlab slab(block, 64);
        std::vector<unsigned char*> blocks;
        // Full chunks and one block in the next.
        while (slab.chunk_count() < c.chunks + 1) {
            blocks.push_back(static_cast<unsigned char*>(slab.take()));
            std::memset(blocks.back(), int(blocks.size() % 251), block);
        }
        const std::size_t whole = slab.chunk_count() * BlockSlab::chunk_bytes;
        EXPECT_EQ(slab.chunk_bytes_in_use(), whole) << c.chunks;
        slab.release_room();
#ifndef CORVALA_ASAN
        if (c.gives_back)
            EXPECT_LE(slab.chunk_bytes_in_use(), whole - BlockSlab::chunk_bytes + 2 * block)
                << c.chunks;
        else
            EXPECT_EQ(slab.chunk_bytes_in_use(), whole) << c.chunks;
#endif
        // Carved again to the chunk's end: every block whole.
        while (slab.chunk_count() == c.chunks + 1) {
            blocks.push_back(static_cast<unsigned char*>(slab.take()));
            std::memset(blocks.back(), int(blocks.size() % 251), block);
        }
        EXPECT_GE(slab.chunk_bytes_in_use(), whole) << c.chunks;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            ASSERT_TRUE(std::all_of(blocks[i], blocks[i] + block,
                                    [&](unsigned char b) { return b == (i + 1) % 251; }))
                << c.chunks << " block " << i;
        for (unsigned char* p : blocks)
            slab.give(p);
    }
}

} // namespace
