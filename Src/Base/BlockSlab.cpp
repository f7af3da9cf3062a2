#include "Base/BlockSlab.h"

#include "Base/AddressSanitizer.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Lies at the start of its chunk, so that a block finds its chunk by masking its address.
struct BlockSlab::Chunk {
    Chunk* prev = nullptr;
    Chunk* next = nullptr;
    // Freed blocks, each holding the next one in its first word.
    void* free = nullptr;
    std::size_t live = 0;
    std::size_t carved = 0;
    bool open = false;
};

namespace {
std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

BlockSlab::BlockSlab(std::size_t block_size, std::size_t alignment)
    : block_size_(block_size), first_(round_up(sizeof(Chunk), alignment)),
      per_chunk_((chunk_bytes - first_) / block_size) {
    assert(alignment > 0 && (alignment & (alignment - 1)) == 0);
    assert(block_size >= sizeof(void*) && block_size % alignment == 0);
    assert(per_chunk_ > 0);
}

BlockSlab::~BlockSlab() {
    assert(live_ == 0);
    while (open_)
        release(open_);
}

BlockSlab::Chunk* BlockSlab::new_chunk() {
    void* memory = std::aligned_alloc(chunk_bytes, chunk_bytes);
    if (!memory) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where the kernel has no huge page to give, the chunk keeps small ones.
    (void)madvise(memory, chunk_bytes, MADV_HUGEPAGE);
#endif
    ++chunks_;
    return new (memory) Chunk;
}

void BlockSlab::link(Chunk* c) {
    c->open = true;
    c->prev = nullptr;
    c->next = open_;
    if (open_) open_->prev = c;
    open_ = c;
}

void BlockSlab::unlink(Chunk* c) {
    if (c->prev)
        c->prev->next = c->next;
    else
        open_ = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->open = false;
}

void* BlockSlab::take() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open_)
        link(new_chunk());
    else if (open_->live == 0)
        --empty_;
    Chunk* c = open_;
    void* p;
    if (c->free) {
        p = c->free;
        asan_unpoison(p, block_size_);
        c->free = *static_cast<void**>(p);
    } else {
        p = reinterpret_cast<char*>(c) + first_ + c->carved * block_size_;
        ++c->carved;
    }
    ++c->live;
    ++live_;
    if (!c->free && c->carved == per_chunk_) unlink(c);
    return p;
}

void BlockSlab::give(void* p) noexcept {
    if (!p) return;
    auto* c = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(p) & ~(chunk_bytes - 1));
    std::lock_guard<std::mutex> hold(mutex_);
    assert(c->live > 0);
    *static_cast<void**>(p) = c->free;
    c->free = p;
    asan_poison(p, block_size_);
    --c->live;
    --live_;
    if (!c->open) link(c);
    if (c->live != 0) return;
    if (empty_ < kept_empty) {
        ++empty_;
        return;
    }
    release(c);
}

void BlockSlab::release(Chunk* c) noexcept {
    unlink(c);
    asan_unpoison(c, chunk_bytes);
    c->~Chunk();
    std::free(c);
    --chunks_;
}

void BlockSlab::trim() noexcept {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Chunk* c = open_; c;) {
        Chunk* next = c->next;
        if (c->live == 0) {
            release(c);
            --empty_;
        }
        c = next;
    }
}

std::size_t BlockSlab::chunk_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return chunks_;
}

std::size_t BlockSlab::live_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return live_;
}
