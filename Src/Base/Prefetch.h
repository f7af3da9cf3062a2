// Asks the processor to bring memory into its caches ahead of use. Only a hint: it never
// faults, so an address that has just become stale costs a wasted line and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t cache_line_bytes = 64;

inline void prefetch_line(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 0, 3);
#else
    (void)p;
#endif
}

// Every line that `bytes` from `p` touch. The addresses are computed as integers: the
// lines around an object may lie outside it.
inline void prefetch_bytes(const void* p, std::size_t bytes) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = at / cache_line_bytes * cache_line_bytes;
    for (std::uintptr_t line = first; line < at + bytes; line += cache_line_bytes)
        prefetch_line(reinterpret_cast<const void*>(line));
}

// The line before `p` and the `lines` from the one that holds it.
inline void prefetch_around(const void* p, std::size_t lines) {
    const auto at = reinterpret_cast<std::uintptr_t>(p) - cache_line_bytes;
    prefetch_bytes(reinterpret_cast<const void*>(at), (lines + 1) * cache_line_bytes);
}
