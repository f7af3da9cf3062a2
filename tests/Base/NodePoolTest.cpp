#include "Base/NodePool.h"
#include "Base/ARoot.h"
#include "Base/AddressSanitizer.h"
#include "Base/NodePoolFigures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#ifdef CORVALA_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Shape {
    std::size_t size;
    // The alignment any object of the size may need.
    std::size_t alignment;
    // The room a block of the size takes in its chunk.
    std::size_t block;
};

// Every block is aligned for any part of its size and has its whole size to itself, across
// chunks and sizes: each is filled with its own byte and read back after all were
// written. The blocks fill their chunks at their class's size: a list node of three
// words takes 24 bytes, not 32.
TEST(NodePool, BlocksAreAlignedAndApartAcrossChunks) {
    for (const Shape shape :
         {Shape{8, 16, 16}, Shape{24, 8, 24}, Shape{48, 16, 48}, Shape{328, 16, 336},
          Shape{node_pool::largest_pooled, 16, node_pool::largest_pooled},
          Shape{node_pool::largest_pooled + 8, 16, 0}}) {
        const std::size_t size = shape.size;
        const std::size_t count = 3 * node_pool::chunk_bytes / size;
        const std::size_t bytes_before = node_pool::bytes_in_use();
        std::vector<unsigned char*> blocks;
        for (std::size_t i = 0; i < count; ++i) {
            auto* p = static_cast<unsigned char*>(node_pool::take(size));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % shape.alignment, 0u) << size;
            std::memset(p, int(i % 251), size);
            blocks.push_back(p);
        }
        EXPECT_LE(node_pool::bytes_in_use() - bytes_before,
                  (count * shape.block / node_pool::chunk_bytes + 1) * node_pool::chunk_bytes)
            << size;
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
    EXPECT_GE(node_pool::live_blocks(), live_before + 100);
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

// The calling thread's kept blocks are not in use: a part made and freed leaves the count
// as it was, however many blocks the thread took from the shared lists to make it.
// The bytes the chunks hold count a chunk's free room: parts filling two chunks and a bit
// take three.
TEST(NodePool, TheCountsOfBlocksAndBytesInUseLeaveOutTheThreadsKeptBlocks) {
    const std::size_t before = node_pool::live_blocks();
    const std::size_t bytes_before = node_pool::bytes_in_use();
    const std::size_t per_chunk = node_pool::chunk_bytes / 224;
    const std::size_t count = 2 * per_chunk + per_chunk / 2;
    std::vector<ARoot*> parts;
    for (std::size_t i = 0; i < count; ++i)
        parts.push_back(new Part(int(i)));
    EXPECT_EQ(node_pool::live_blocks(), before + count);
    EXPECT_GE(node_pool::bytes_in_use(), bytes_before + 2 * node_pool::chunk_bytes);
    EXPECT_LE(node_pool::bytes_in_use(), bytes_before + 3 * node_pool::chunk_bytes);
    for (ARoot* p : parts)
        delete p;
    EXPECT_EQ(node_pool::live_blocks(), before);
    // The blocks the thread keeps for its next parts may hold a chunk of their own.
    EXPECT_LE(node_pool::bytes_in_use(), bytes_before + node_pool::chunk_bytes);
}

// Many threads make and free parts of the same classes at once, each freeing some of its
// own and some another made: every block is whole when freed and the count comes back.
TEST(NodePool, ThreadsSharingClassesKeepEveryBlockWhole) {
    const std::size_t before = node_pool::live_blocks();
    constexpr int threads = 4;
    constexpr int per_thread = 5000;
    std::vector<std::vector<Part*>> made(threads);
    {
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t)
            makers.emplace_back([&made, t] {
                for (int i = 0; i < per_thread; ++i) {
                    made[t].push_back(new Part(t * per_thread + i));
                    // Half of them freed at once by their maker, the blocks taken again.
                    if (i % 2 == 1) {
                        delete made[t].back();
                        made[t].pop_back();
                    }
                }
            });
        for (std::thread& m : makers)
            m.join();
    }
    std::vector<std::thread> freers;
    for (int t = 0; t < threads; ++t)
        freers.emplace_back([&made, t] {
            // Each frees the parts of the thread after it.
            for (Part* p : made[(t + 1) % threads]) {
                const int first = p->value;
                EXPECT_EQ(first % 2, 0);
                for (char c : p->room)
                    EXPECT_EQ(c, 0);
                delete p;
            }
        });
    for (std::thread& f : freers)
        f.join();
    EXPECT_EQ(node_pool::live_blocks(), before);
}

#ifdef CORVALA_ASAN
// The parts the death tests use after their end: through a volatile pointer, so that
// the compiler neither sees the fault nor takes the read away.
Part* volatile dangling = nullptr;

void read_freed_part() {
    dangling = new Part(1);
    delete dangling;
    // Read as bytes: a member read would first meet the undefined-behaviour check of the
    // object's dynamic type, which reports the freed part as no object at all.
    const volatile char* raw = reinterpret_cast<const volatile char*>(dangling);
    static_cast<void>(raw[0]);
}

void read_past_a_parts_end() {
    dangling = new Part(2);
    // A part's class rounds its size up: the room after the part is the block's own.
    const char* end = reinterpret_cast<const char*>(dangling) + sizeof(Part);
    EXPECT_EQ(*end, 0);
}

struct MisuseCase {
    const char* what;
    void (*misuse)();
};

const MisuseCase misuse_cases[] = {
    {"a part read after it was freed", read_freed_part},
    {"a part read past its end, in its block's room", read_past_a_parts_end},
};

TEST(NodePoolDeathTest, MisusedPooledBlocksAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static_assert((sizeof(Part) % 16) != 0, "the part must leave room in its block");
    for (const MisuseCase& c : misuse_cases)
        EXPECT_DEATH(c.misuse(), "use-after-poison") << c.what;
}

// Parts that fill chunks and that nothing reaches: no pointer to them is kept.
__attribute__((noinline)) void leak_parts(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        dangling = new Part(int(i));
    dangling = nullptr;
}

// A score leaked whole fills chunks that nothing reaches, which the leak checker reports
// as the heap's allocations; the same run without the leak is clean.
TEST(NodePoolDeathTest, PartsLeakedWholeChunksAtATimeAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::size_t three_chunks = 3 * node_pool::chunk_bytes / sizeof(Part);
    EXPECT_DEATH(
        {
            leak_parts(three_chunks);
            __lsan_do_leak_check();
        },
        "LeakSanitizer: detected memory leaks");
    EXPECT_EXIT(
        {
            std::vector<Part*> kept;
            for (std::size_t i = 0; i < three_chunks; ++i)
                kept.push_back(new Part(int(i)));
            std::exit(__lsan_do_recoverable_leak_check() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
