// Blocks for the parts of a score (every `ARoot`: expressions, values, actions, events,
// attributes, listening states), by size class. A load makes some forty parts an event,
// nearly all of them to last, into a heap whose free memory is scattered by the score
// freed before: each block took the allocator's slow road (its bins, about 160
// instructions a block) and landed wherever a free chunk was. Here a class carves its
// blocks in order from 64 KB chunks, so the parts of a load lie side by side as the
// grammar makes them, and a freed block is taken again first (a pointer in its first
// word). A chunk whose blocks are all free goes back at once to the process's reserve of
// chunks (`ChunkReserve`), which keeps its pages for the next load; the chunks are mapped
// apart from the heap, so the heap's own figures (`mallinfo2`) do not count them:
// `bytes_in_use` (`NodePoolFigures.h`) does.
//
// Thread-safe: a load builds on its own thread, a score may be freed on another, and
// values are made on any thread but the audio one.
//
// Under the address sanitizer the pool runs as it does everywhere, so that the tests CI
// runs under it run the pool: a free block and the room of a chunk not yet carved are
// poisoned, and so is a block's room past the size asked for; a part used after it was
// freed, or read past its end, is reported where the heap would have reported it. The
// leak checker sees the chunks as the heap's allocations and reads them for pointers: a
// score leaked whole fills chunks that nothing reaches any more, which it reports with
// what they hold. It cannot tell a leaked part from a live one in a chunk they share, so
// the pool keeps an exact count of its blocks in use (`live_blocks`), which the tests
// that load and free scores check; a count is the one sound test at the granularity of a
// part, since a pool that hides chunks from the checker would hide what parts point to,
// and one heap block per part would no longer be the pool CI is meant to run.
#pragma once

#include <cstddef>

namespace node_pool {

// Blocks up to this size come from the pool; larger ones from the heap.
inline constexpr std::size_t largest_pooled = 1024;
inline constexpr std::size_t chunk_bytes = std::size_t(64) << 10;

// Throws std::bad_alloc when no memory can be had.
void* take(std::size_t size);
// A block `take(size)` gave, with the same size.
void give(void* p, std::size_t size) noexcept;

// For the blocks the library makes beside a part: the count block of a shared part, a
// shared text.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

// What the pool holds, for tests and figures: the blocks in use, less those the calling
// thread keeps free for its next parts (another thread's kept blocks count as in use).
std::size_t live_blocks();
std::size_t chunk_count();

} // namespace node_pool
