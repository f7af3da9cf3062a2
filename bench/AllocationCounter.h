// Every allocation of the program is counted, so that a run can report its own.
// Replaces the global allocation functions: include it from one source file of a
// benchmark program only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#ifdef CORVALA_COUNT_LIVE_BYTES
#include <malloc.h>
#endif

std::atomic<std::uint64_t> g_allocations{0};
// The bytes asked for, not the allocator's rounding: what the program chooses to make.
std::atomic<std::uint64_t> g_allocated_bytes{0};

// With CORVALA_COUNT_LIVE_BYTES defined before the include: the bytes of the blocks made
// through `operator new` and not yet freed, as the allocator sized them (its rounding
// included, not its headers). A call more per allocation, so only the programs that
// report memory held pay it.
#ifdef CORVALA_COUNT_LIVE_BYTES
std::atomic<std::int64_t> g_live_bytes{0};
inline void* counted_live(void* p) {
    if (p)
        g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                               std::memory_order_relaxed);
    return p;
}
inline void* uncounted_live(void* p) {
    if (p)
        g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                               std::memory_order_relaxed);
    return p;
}
#else
inline void* counted_live(void* p) {
    return p;
}
inline void* uncounted_live(void* p) {
    return p;
}
#endif

// These stay out of line: inlined into one caller, the compiler would take the free of a
// block from our malloc-backed new for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return counted_live(p);
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(uncounted_live(p));
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(uncounted_live(p));
}
// Types aligned beyond the default (a message action starts a cache line) count too.
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    const std::size_t alignment = static_cast<std::size_t>(a);
    // The size of an aligned block is a multiple of its alignment.
    const std::size_t size = (n ? n + alignment - 1 : alignment) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, size)) return counted_live(p);
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
    std::free(uncounted_live(p));
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(uncounted_live(p));
}
