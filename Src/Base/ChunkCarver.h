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

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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
            if (c->held_to) hold_carved(c);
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
        if (c->held_to) hold_carved(c);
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

    // Gives the pages of the room not yet carved in the open chunks that hold a block back
    // to the system, once a load ends: the last chunk a load opened is mostly left empty,
    // a whole huge page where the kernel gave one. The room stays the chunk's, paged in
    // again as it is carved; it is marked for small pages first, so that no huge page is
    // put together over it again behind the carver's back.
    void release_room() noexcept {
#if defined(__linux__) && !defined(CORVALA_ASAN)
        for (Chunk* c = open_; c; c = c->next) {
            if (c->live == 0) continue;
            const std::size_t from = carved_end(c);
            const std::size_t to = c->held_to ? c->held_to : ChunkBytes;
            if (from >= to) continue;
            char* at = reinterpret_cast<char*>(c) + from;
            (void)::madvise(at, to - from, MADV_NOHUGEPAGE);
            (void)::madvise(at, to - from, MADV_DONTNEED);
            c->held_to = static_cast<std::uint32_t>(from);
        }
#endif
    }

    // The bytes of the room `release_room` gave back in the chunks that hold a block.
    std::size_t room_given_back() const {
        std::size_t n = 0;
        for (const Chunk* c = open_; c; c = c->next)
            if (c->held_to && c->live) n += ChunkBytes - c->held_to;
        return n;
    }

    std::size_t block_size() const {
        return block_size_;
    }
    std::size_t chunks() const {
        return chunks_;
    }
    std::size_t empty_chunks() const {
        return empty_;
    }
    std::size_t live() const {
        return live_;
    }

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
        // Where the pages given back start; zero when the chunk holds all of them.
        std::uint32_t held_to = 0;
        bool open = false;
    };
    // Offset of the first block after the chunk's header.
    static constexpr std::size_t first_ = (sizeof(Chunk) + Alignment - 1) / Alignment * Alignment;

    static Chunk* chunk_of(void* p) {
        return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(ChunkBytes - 1));
    }

    static std::size_t page_bytes() noexcept {
#if defined(__linux__)
        return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#else
        return 4096;
#endif
    }

    // The end of the carved blocks, up to a page.
    std::size_t carved_end(const Chunk* c) const {
        static const std::size_t page = page_bytes();
        const std::size_t end = first_ + c->carved * block_size_;
        const std::size_t rounded = (end + page - 1) / page * page;
        return rounded < ChunkBytes ? rounded : ChunkBytes;
    }

    // Carving went into room given back: its pages are held again.
    [[gnu::noinline]] void hold_carved(Chunk* c) noexcept {
        const std::size_t end = carved_end(c);
        if (end <= c->held_to) return;
        c->held_to = end == ChunkBytes ? 0 : static_cast<std::uint32_t>(end);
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
        const bool pages_whole = c->held_to == 0;
#if defined(__linux__) && !defined(CORVALA_ASAN)
        // The next holder of the chunk may have a huge page over the room again.
        if (!pages_whole && ChunkBytes >= (std::size_t(2) << 20))
            (void)::madvise(reinterpret_cast<char*>(c) + c->held_to, ChunkBytes - c->held_to,
                            MADV_HUGEPAGE);
#endif
        unlink(c);
        c->~Chunk();
        chunk_reserve::give(c, ChunkBytes, pages_whole);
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
