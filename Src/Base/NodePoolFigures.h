// What the parts' pool holds apart from the heap, for the benchmarks that count what a
// score keeps: the pool's chunks come from the chunk reserve, which neither a count of
// `operator new` nor the heap's figures see.
#pragma once

#include <cstddef>

namespace node_pool {

// The bytes of the chunks that hold a block in use, their free room included (the one
// empty chunk a class keeps is left out).
std::size_t bytes_in_use();

} // namespace node_pool
