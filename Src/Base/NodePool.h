// Blocks for the parts of a score (every `ARoot`: expressions, values, actions, events,
// attributes, listening states), by size class. A load makes some forty parts an event,
// nearly all of them to last, into a heap whose free memory is scattered by the score
// freed before: each block took the allocator's slow road (its bins, about 160
// instructions a block) and landed wherever a free chunk was. Here a class carves its
// blocks in order from 64 KB chunks, so the parts of a load lie side by side as the
// grammar makes them, and a freed block is taken again first (a pointer in its first
// word). A chunk whose blocks are all free goes back to the heap at once, so the heap's
// own figures (`mallinfo2`) still count what a score keeps.
//
// Thread-safe: a load builds on its own thread, a score may be freed on another, and
// values are made on any thread but the audio one. Under the address sanitizer parts
// come from the heap, so that its reports of leaks and of uses after free see each one.
#pragma once

#include <cstddef>

#include "Base/AddressSanitizer.h"

namespace node_pool {

// Blocks up to this size come from the pool; larger ones from the heap.
inline constexpr std::size_t largest_pooled = 1024;
inline constexpr std::size_t chunk_bytes = std::size_t(64) << 10;

#ifdef CORVALA_ASAN
inline constexpr bool pooling = false;
#else
inline constexpr bool pooling = true;
#endif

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

// What the pool holds, for tests and figures: the blocks a thread keeps free for its
// next parts count as live.
std::size_t live_blocks();
std::size_t chunk_count();

} // namespace node_pool
