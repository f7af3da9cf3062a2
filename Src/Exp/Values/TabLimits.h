// The largest tab that growth by assignment or a comprehension may build. Both sizes
// come from values computed at run time: an absurd one must end in a report, not in the
// exhaustion of memory. 2^24 elements (about 400 MB of cells) is far beyond any score's
// need.
#pragma once

#include <algorithm>
#include <cstddef>

constexpr std::size_t max_tab_size = std::size_t{1} << 24;

// Room for `wanted` elements. A tab built one index at a time (`$t[$k] := $k` in a
// loop) would otherwise copy itself at every step: the capacity at least doubles, up to
// `max_tab_size` (never below `wanted`).
template <class Vector>
void reserve_for_growth(Vector& v, std::size_t wanted) {
    if (v.capacity() >= wanted) return;
    const std::size_t doubled = std::min(2 * v.capacity(), max_tab_size);
    v.reserve(std::max(wanted, doubled));
}
