// Whether this build runs under AddressSanitizer, for the pools that poison the blocks
// they keep, so that a use after free still reports as it would with the allocator.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CORVALA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALA_ASAN 1
#endif
#endif
#ifdef CORVALA_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <cstddef>

// Without the sanitizer these are nothing.
inline void asan_poison(void* p, std::size_t n) {
#ifdef CORVALA_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline void asan_unpoison(void* p, std::size_t n) {
#ifdef CORVALA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}
