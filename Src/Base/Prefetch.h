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

// Every line that `bytes` from `p` touch.
inline void prefetch_bytes(const void* p, std::size_t bytes) {
    const auto* c = static_cast<const char*>(p);
    const std::size_t skew = reinterpret_cast<std::uintptr_t>(c) % cache_line_bytes;
    for (std::size_t at = 0; at < bytes + skew; at += cache_line_bytes)
        prefetch_line(c - skew + at);
}

template <class T>
void prefetch_object(const T* p) {
    prefetch_bytes(p, sizeof(T));
}
