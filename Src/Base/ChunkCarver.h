// Blocks of one size carved in order from aligned chunks, a freed block taken again before
// any new one is carved, for the pools that keep a score's objects side by side (the
// parts' size classes, the message slab). What the pools differ in is a parameter: the
// size of a chunk (`ChunkReserve` offers a chunk of a huge page's size to the kernel for
// one), how many chunks with no live block the pool keeps for itself before they go back
// to the reserve, and how finely a free block is
// poisoned under the address sanitizer. The carver takes no lock: its pool holds its own
// around every call, so that a pool that hands blocks out in batches locks once a batch.
// A template in a header, so that a pool's parameters are constants in its paths and a
// take or a give costs no call and no test more than a carver written for that pool.
#pragma once

#include "Base/AddressSanitizer.h"
#include "Base/ChunkReserve.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>

enum class PoisonGrain {
    // Everything the carver holds stays poisoned, the room not yet carved included: it
    // opens a free block's first word for the one access it makes, and the pool opens
    // the size it hands out.
    word,
    // A block is poisoned whole when it is given back and opened whole when taken again;
    // the room not yet carved stays open.
    block,
};

// Blocks start `Alignment` bytes apart at least and on a multiple of it past the chunk's
// header, so that a block of a size that is a multiple of any power of two up to it is
// aligned to that power.
template <std::size_t ChunkBytes, std::size_t KeptEmpty, PoisonGrain Grain, std::size_t Alignment>
class ChunkCarver {
    static_assert((ChunkBytes & (ChunkBytes - 1)) == 0, "a block finds its chunk by a mask");
    static_assert(Alignment > 0 && (Alignment & (Alignment - 1)) == 0);

public:
    static constexpr std::size_t chunk_bytes = ChunkBytes;
    static constexpr std::size_t kept_empty = KeptEmpty;
    static constexpr std::size_t alignment = Alignment;

    ChunkCarver() = default;
    ChunkCarver(const ChunkCarver&) = delete;
    ChunkCarver& operator=(const ChunkCarver&) = delete;

    // Before the first block.
    void set_block(std::size_t block_size) {
        assert(block_size >= sizeof(void*));
        block_size_ = block_size;
        per_chunk_ = (ChunkBytes - first_) / block_size;
        assert(per_chunk_ > 0);
    }

    // Throws std::bad_alloc when no chunk can be had.
    void* take() {
        if (!open_)
            link(new_chunk());
        else if (open_->live == 0)
            --empty_;
        Chunk* c = open_;
        void* p;
        if (c->free) {
            p = c->free;
            c->free = pop_link(p);
        } else {
            p = reinterpret_cast<char*>(c) + first_ + c->carved * block_size_;
            ++c->carved;
        }
        ++c->live;
        ++live_;
        if (!c->free && c->carved == per_chunk_) unlink(c);
        return p;
    }

    // Up to `most` blocks side by side from the first open chunk, counted live at once,
    // for a pool that hands them out itself one by one: a load makes its parts in a
    // run, and carving each of them apart cost a test of the chunk's free list, its
    // counts and a link written into the block. Null, with `got` zero, when that chunk
    // has freed blocks, which go first.
    char* take_run(std::size_t most, std::size_t& got) {
        got = 0;
        if (open_ && open_->free) return nullptr;
        if (!open_)
            link(new_chunk());
        else if (open_->live == 0)
            --empty_;
        Chunk* c = open_;
        const std::size_t left = per_chunk_ - c->carved;
        got = most < left ? most : left;
        char* p = reinterpret_cast<char*>(c) + first_ + c->carved * block_size_;
        c->carved += static_cast<std::uint32_t>(got);
        c->live += static_cast<std::uint32_t>(got);
        live_ += got;
        if (c->carved == per_chunk_) unlink(c);
        return p;
    }

    // A block this carver gave.
    void give(void* p) noexcept {
        Chunk* c = chunk_of(p);
        assert(c->live > 0);
        push_link(p, c->free);
        c->free = p;
        --c->live;
        --live_;
        if (!c->open) link(c);
        if (c->live != 0) return;
        if (empty_ < KeptEmpty) {
            ++empty_;
            return;
        }
        release(c);
    }

    // Gives the kept empty chunks back to the system.
    void trim() noexcept {
        for (Chunk* c = open_; c;) {
            Chunk* next = c->next;
            if (c->live == 0) {
                release(c);
                --empty_;
            }
            c = next;
        }
    }

    std::size_t block_size() const { return block_size_; }
    std::size_t chunks() const { return chunks_; }
    std::size_t empty_chunks() const { return empty_; }
    std::size_t live() const { return live_; }

private:
    // Lies at the start of its chunk, so that a block finds its chunk by masking its
    // address.
    struct Chunk {
        Chunk* prev = nullptr;
        Chunk* next = nullptr;
        // Freed blocks, each holding the next one in its first word.
        void* free = nullptr;
        std::uint32_t live = 0;
        std::uint32_t carved = 0;
        bool open = false;
    };
    // Offset of the first block after the chunk's header.
    static constexpr std::size_t first_ = (sizeof(Chunk) + Alignment - 1) / Alignment * Alignment;

    static Chunk* chunk_of(void* p) {
        return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(ChunkBytes - 1));
    }

    void* pop_link(void* p) const {
        if constexpr (Grain == PoisonGrain::word) {
            asan_unpoison(p, sizeof(void*));
            void* next = *static_cast<void**>(p);
            asan_poison(p, sizeof(void*));
            return next;
        } else {
            asan_unpoison(p, block_size_);
            return *static_cast<void**>(p);
        }
    }

    void push_link(void* p, void* next) const {
        if constexpr (Grain == PoisonGrain::word) {
            asan_unpoison(p, sizeof(void*));
            *static_cast<void**>(p) = next;
            asan_poison(p, sizeof(void*));
        } else {
            *static_cast<void**>(p) = next;
            asan_poison(p, block_size_);
        }
    }

    Chunk* new_chunk() {
        void* memory = chunk_reserve::take(ChunkBytes);
        ++chunks_;
        if constexpr (Grain == PoisonGrain::word)
            asan_poison(static_cast<char*>(memory) + first_, ChunkBytes - first_);
        return ::new (memory) Chunk;
    }

    void link(Chunk* c) {
        c->open = true;
        c->prev = nullptr;
        c->next = open_;
        if (open_) open_->prev = c;
        open_ = c;
    }

    void unlink(Chunk* c) {
        if (c->prev)
            c->prev->next = c->next;
        else
            open_ = c->next;
        if (c->next) c->next->prev = c->prev;
        c->prev = c->next = nullptr;
        c->open = false;
    }

    void release(Chunk* c) noexcept {
        unlink(c);
        c->~Chunk();
        chunk_reserve::give(c, ChunkBytes);
        --chunks_;
    }

    // Chunks with a free block or room still to carve.
    Chunk* open_ = nullptr;
    std::size_t block_size_ = 0;
    std::size_t per_chunk_ = 0;
    std::size_t chunks_ = 0;
    std::size_t empty_ = 0;
    std::size_t live_ = 0;
};
