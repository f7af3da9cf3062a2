// Blocks of one size carved in order from 2 MB chunks, for objects made by the thousand
// and read together later. A score's message actions then lie side by side as the grammar
// builds them, apart from the allocator's other blocks and without its header and
// alignment slack per block, and a chunk is offered to the kernel for a huge page: a
// wake-up that fires a message reads fewer lines and misses the TLB less. A freed block
// is taken again before any new one is carved. A chunk whose blocks are all free stays
// when it is the slab's only empty one, so that a message made and freed over and over
// does not take and give back a chunk each time; the others go back to the process's
// reserve of chunks (`ChunkReserve`), which keeps their pages for the next load of a score
// just freed, and `trim` gives back the one kept. Thread-safe: a load builds on its own
// thread and a score may be freed on another.
#pragma once

#include "Base/ChunkCarver.h"
#include "Base/LightLock.h"

#include <cstddef>

class BlockSlab {
    // Blocks past the chunk's header start on a line: a message, the slab's reason,
    // is aligned on one.
    using Carver = ChunkCarver<std::size_t(2) << 20, 1, PoisonGrain::block, 64>;

public:
    static constexpr std::size_t chunk_bytes = Carver::chunk_bytes;
    static constexpr std::size_t kept_empty = Carver::kept_empty;

    // `alignment` a power of two up to a line, `block_size` a multiple of it.
    BlockSlab(std::size_t block_size, std::size_t alignment);
    BlockSlab(const BlockSlab&) = delete;
    BlockSlab& operator=(const BlockSlab&) = delete;
    // Every block must have been given back.
    ~BlockSlab();

    // Throws std::bad_alloc when no chunk can be had.
    void* take();
    // A block this slab gave.
    void give(void* p) noexcept;
    // Gives the kept empty chunk back to the reserve.
    void trim() noexcept;
    // Gives back the pages of the room not yet carved in the chunks in use (`ChunkCarver`),
    // when at least `release_room_from` chunks are in use. Giving pages back breaks up the
    // chunk's huge page, and each of its blocks then costs a first touch of a small page
    // and misses the TLB more: where a few chunks are in use, the last one holds a large
    // part of the blocks (freeing a score of 10,000 messages cost twice as much), where
    // many are, its room is the larger part of what the slab holds beyond its blocks.
    static constexpr std::size_t release_room_from = 8;
    void release_room() noexcept;

    std::size_t block_size() const { return carver_.block_size(); }
    std::size_t chunk_count() const;
    // The bytes of the chunks that hold a block in use, their free room included but the
    // pages given back.
    std::size_t chunk_bytes_in_use() const;
    std::size_t live_count() const;

private:
    // Taken once for every message a load makes and again when it is freed, and nearly
    // always free: a light lock, not a call into the thread library both ways.
    mutable LightLock lock_;
    Carver carver_;
};
