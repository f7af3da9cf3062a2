// Every allocation of the program is counted, so that a run can report its own.
// Replaces the global allocation functions: include it from one source file of a
// benchmark program only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

std::atomic<std::uint64_t> g_allocations{0};
// The bytes asked for, not the allocator's rounding: what the program chooses to make.
std::atomic<std::uint64_t> g_allocated_bytes{0};

// These stay out of line: inlined into one caller, the compiler would take the free of a
// block from our malloc-backed new for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
// Types aligned beyond the default (a message action starts a cache line) count too.
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    const std::size_t alignment = static_cast<std::size_t>(a);
    // The size of an aligned block is a multiple of its alignment.
    const std::size_t size = (n ? n + alignment - 1 : alignment) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
