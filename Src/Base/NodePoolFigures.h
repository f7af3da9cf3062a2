// What the parts' pool takes from the heap, for the benchmarks that count what a score
// keeps: the pool maps its chunks itself, which neither a count of `operator new` nor the
// heap's figures see.
#pragma once

#include <cstddef>

namespace node_pool {

// The bytes of the chunks that hold a block in use, their free room included (the one
// empty chunks a class keeps are left out, as the heap's figures leave out its free lists).
std::size_t bytes_in_use();

} // namespace node_pool
