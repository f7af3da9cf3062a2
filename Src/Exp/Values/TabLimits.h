// The largest tab that growth by assignment or a comprehension may build. Both sizes
// come from values computed at run time: an absurd one must end in a report, not in the
// exhaustion of memory. 2^24 elements (about 400 MB of cells) is far beyond any score's
// need.
#pragma once

#include <cstddef>

constexpr std::size_t max_tab_size = std::size_t{1} << 24;
