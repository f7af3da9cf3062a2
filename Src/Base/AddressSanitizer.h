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
