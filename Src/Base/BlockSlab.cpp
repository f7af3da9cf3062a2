/*
 * Puts one lock around a `ChunkCarver`, which takes none itself, so blocks may be taken and given
 * back on different threads.
 */
#include "Base/BlockSlab.h"

#include <cassert>
#include <mutex>

BlockSlab::BlockSlab(std::size_t block_size, std::size_t alignment) {
    assert(alignment > 0 && (alignment & (alignment - 1)) == 0 && alignment <= Carver::alignment);
    assert(block_size % alignment == 0);
    // With `NDEBUG` the asserts vanish and nothing else uses the parameter.
    static_cast<void>(alignment);
    carver_.set_block(block_size);
}

BlockSlab::~BlockSlab() {
    assert(carver_.live() == 0);
    // Only chunks with no live block are released here, hence the assert.
    carver_.trim();
}

void* BlockSlab::take() {
    std::lock_guard<LightLock> hold(lock_);
    return carver_.take();
}

void BlockSlab::give(void* p) noexcept {
    // A null would be masked to a chunk header at address zero.
    if (!p) return;
    std::lock_guard<LightLock> hold(lock_);
    carver_.give(p);
}

void BlockSlab::trim() noexcept {
    std::lock_guard<LightLock> hold(lock_);
    carver_.trim();
}

void BlockSlab::release_room() noexcept {
    std::lock_guard<LightLock> hold(lock_);
    // Nine chunks with one empty count as eight, just enough.
    if (carver_.chunks() - carver_.empty_chunks() >= release_room_from) carver_.release_room();
}

std::size_t BlockSlab::chunk_count() const {
    std::lock_guard<LightLock> hold(lock_);
    return carver_.chunks();
}

std::size_t BlockSlab::chunk_bytes_in_use() const {
    std::lock_guard<LightLock> hold(lock_);
    // Both terms skip empty chunks, so the difference cannot wrap below zero.
    return (carver_.chunks() - carver_.empty_chunks()) * Carver::chunk_bytes -
           carver_.room_given_back();
}

std::size_t BlockSlab::live_count() const {
    std::lock_guard<LightLock> hold(lock_);
    return carver_.live();
}
