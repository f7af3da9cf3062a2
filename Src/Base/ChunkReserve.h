// The aligned chunks the pools carve their blocks from (`ChunkCarver`: the parts' size
// classes, the message slab), mapped apart from the heap and kept, once given back, for
// the next load. The heap served a chunk's alignment by mapping twice its size and
// counted the half before the chunk as in use, so a chunk held twice what it was worth;
// a chunk mapped for each load and unmapped when its score went cost every load the
// first touch of all its pages and every free a call to the kernel a chunk. Here chunks
// are carved in order from large regions reserved once, aligned to their size, and a
// chunk given back goes on a free list of its size, its pages kept, to be taken first by
// the next load: a score loaded again after it was freed touches no new page. Past a
// bound on the free chunks' bytes (below), a chunk's pages go back to the system and its
// address stays on a list of its own, to be paged in again when it is taken.
//
// Process-wide, shared by every thread that makes or frees parts: one lock guards
// the lists, held for a few instructions per chunk (a chunk holds hundreds of parts);
// the pages of a chunk are given back outside it. Nothing is ever unmapped, so an
// address a chunk had stays readable: a pool masks a block's address to find its chunk.
//
// Under the address sanitizer the chunks come from the allocator, as before, so that the
// leak checker still reads them for pointers; a free chunk on the list is poisoned whole
// but for the word that links it.
#pragma once

#include <cstddef>

namespace chunk_reserve {

// Chunks are powers of two from 64 KB to `region_bytes`, aligned to their size.
inline constexpr std::size_t smallest_chunk = std::size_t(64) << 10;
inline constexpr std::size_t region_bytes = std::size_t(32) << 20;
// Free chunks whose pages stay, over every size: as many bytes as were ever taken at
// once (a score loaded again is most often the size of one loaded before), at least
// `kept_bytes_least` and at most `kept_bytes_most`.
inline constexpr std::size_t kept_bytes_least = std::size_t(64) << 20;
inline constexpr std::size_t kept_bytes_most = std::size_t(1) << 30;

// Throws std::bad_alloc when no address space can be had.
void* take(std::size_t chunk_bytes);
// A chunk `take(chunk_bytes)` gave, with the same size; its content is lost. Without
// `pages_whole` (some of its pages were given back, so a huge page over it was broken
// up), its pages all go back, so that its next use may have a huge page again.
void give(void* chunk, std::size_t chunk_bytes, bool pages_whole = true) noexcept;
// Gives the pages of every free chunk back to the system, as `malloc_trim` does for the
// heap.
void trim() noexcept;

struct Figures {
    // Chunks taken and not given back.
    std::size_t out = 0;
    // Free chunks whose pages stay.
    std::size_t kept = 0;
    // The most chunk bytes ever out at once.
    std::size_t most_out = 0;
    // Address space carved into chunks so far: it never shrinks, and grows only when no
    // free chunk of the size is left.
    std::size_t carved = 0;
};
Figures figures();

} // namespace chunk_reserve
