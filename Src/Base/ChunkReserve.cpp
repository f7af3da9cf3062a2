#include "Base/ChunkReserve.h"

#include "Base/AddressSanitizer.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace chunk_reserve {
namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr unsigned smallest_shift = std::countr_zero(smallest_chunk);
constexpr std::size_t size_count = std::countr_zero(region_bytes) - smallest_shift + 1;

// A free chunk holds the next one of its list in its first word.
struct FreeChunk {
    FreeChunk* next;
};

struct SizeLists {
    // Chunks whose pages stay, the last given first: its pages are the likeliest still
    // in the caches.
    FreeChunk* warm = nullptr;
    // Chunks whose pages went back, held apart from them so that no page is touched again
    // to link them: a chunk of a huge page's size gets a whole one again at its next use.
    // Room is made for every chunk of a region when the region is mapped, so a chunk goes
    // on it without an allocation.
    std::vector<void*> cold;
    // The room of the size's region not yet carved.
    char* next = nullptr;
    char* end = nullptr;
};

struct Reserve {
    std::mutex mutex;
    SizeLists sizes[size_count];
    Figures figures;
};

// Never destroyed: parts are freed by the destructors of statics and of threads, in any
// order.
Reserve& reserve() {
    static Reserve* made = new Reserve;
    return *made;
}

SizeLists& lists_of(Reserve& r, std::size_t bytes) {
    assert(bytes >= smallest_chunk && bytes <= region_bytes && std::has_single_bit(bytes));
    return r.sizes[std::countr_zero(bytes) - smallest_shift];
}

void push(FreeChunk*& list, void* chunk) noexcept {
    asan_unpoison(chunk, sizeof(FreeChunk));
    auto* c = static_cast<FreeChunk*>(chunk);
    c->next = list;
    list = c;
}

void* pop(FreeChunk*& list) noexcept {
    FreeChunk* c = list;
    list = c->next;
    return c;
}

#if defined(__linux__) && !defined(CORVALA_ASAN)
// A region aligned on a huge page, the ends of a wider mapping cut off. Its pages are
// only reserved: each is made at its first touch.
char* map_region() {
    constexpr std::size_t wide = region_bytes + huge_page;
    void* mapped = ::mmap(nullptr, wide, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* start = static_cast<char*>(mapped);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
    char* aligned = start + ((huge_page - (at & (huge_page - 1))) & (huge_page - 1));
    if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    char* end = aligned + region_bytes;
    if (end != start + wide) ::munmap(end, static_cast<std::size_t>(start + wide - end));
    return aligned;
}

void let_pages_go(void* chunk, std::size_t bytes) noexcept {
    (void)::madvise(chunk, bytes, MADV_DONTNEED);
}
#endif

std::size_t kept_bound(const Figures& f) noexcept {
    return f.most_out < kept_bytes_least  ? kept_bytes_least
           : f.most_out > kept_bytes_most ? kept_bytes_most
                                          : f.most_out;
}

} // namespace

void* take(std::size_t chunk_bytes) {
    Reserve& r = reserve();
    void* chunk = nullptr;
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        SizeLists& lists = lists_of(r, chunk_bytes);
        if (lists.warm) {
            chunk = pop(lists.warm);
            r.figures.kept -= chunk_bytes;
        } else if (!lists.cold.empty()) {
            chunk = lists.cold.back();
            lists.cold.pop_back();
        } else {
#if defined(__linux__) && !defined(CORVALA_ASAN)
            if (lists.next == lists.end) {
                lists.cold.reserve(lists.cold.capacity() + region_bytes / chunk_bytes);
                lists.next = map_region();
                lists.end = lists.next + region_bytes;
                // Only advice: where the kernel has no huge page to give, the chunks keep
                // small ones.
                if (chunk_bytes >= huge_page)
                    (void)::madvise(lists.next, region_bytes, MADV_HUGEPAGE);
            }
            chunk = lists.next;
            lists.next += chunk_bytes;
#else
            chunk = std::aligned_alloc(chunk_bytes, chunk_bytes);
            if (!chunk) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            if (chunk_bytes >= huge_page) (void)::madvise(chunk, chunk_bytes, MADV_HUGEPAGE);
#endif
#endif
            r.figures.carved += chunk_bytes;
        }
        r.figures.out += chunk_bytes;
        if (r.figures.out > r.figures.most_out) r.figures.most_out = r.figures.out;
    }
    asan_unpoison(chunk, chunk_bytes);
    return chunk;
}

void give(void* chunk, std::size_t chunk_bytes, bool pages_whole) noexcept {
    Reserve& r = reserve();
    asan_poison(chunk, chunk_bytes);
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        r.figures.out -= chunk_bytes;
        if (pages_whole && r.figures.kept + chunk_bytes <= kept_bound(r.figures)) {
            r.figures.kept += chunk_bytes;
            push(lists_of(r, chunk_bytes).warm, chunk);
            return;
        }
#ifdef CORVALA_ASAN
        r.figures.carved -= chunk_bytes;
#endif
    }
#if defined(__linux__) && !defined(CORVALA_ASAN)
    let_pages_go(chunk, chunk_bytes);
    std::lock_guard<std::mutex> hold(r.mutex);
    lists_of(r, chunk_bytes).cold.push_back(chunk);
#else
    asan_unpoison(chunk, chunk_bytes);
    std::free(chunk);
#endif
}

void trim() noexcept {
    Reserve& r = reserve();
    for (std::size_t i = 0; i < size_count; ++i) {
        const std::size_t bytes = smallest_chunk << i;
        FreeChunk* warm;
        {
            std::lock_guard<std::mutex> hold(r.mutex);
            warm = r.sizes[i].warm;
            r.sizes[i].warm = nullptr;
            for (FreeChunk* c = warm; c; c = c->next) {
                r.figures.kept -= bytes;
#ifdef CORVALA_ASAN
                r.figures.carved -= bytes;
#endif
            }
        }
        // Off the lists, the chunks are this call's alone.
        while (warm) {
            void* chunk = pop(warm);
#if defined(__linux__) && !defined(CORVALA_ASAN)
            let_pages_go(chunk, bytes);
            std::lock_guard<std::mutex> hold(r.mutex);
            r.sizes[i].cold.push_back(chunk);
#else
            asan_unpoison(chunk, bytes);
            std::free(chunk);
#endif
        }
    }
}

Figures figures() {
    Reserve& r = reserve();
    std::lock_guard<std::mutex> hold(r.mutex);
    return r.figures;
}

} // namespace chunk_reserve
