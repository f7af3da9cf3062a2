#include "Base/NodePool.h"

#include "Base/AddressSanitizer.h"
#include "Base/ChunkCarver.h"
#include "Base/NodePoolFigures.h"

#include <mutex>
#include <new>

namespace node_pool {
namespace {

constexpr std::size_t granule = 16;
// One class a granule, and one of 24 bytes between the first two: the node of a list of
// pointers (a score's action lists, an event's attributes) is three words, and its
// block of 32 bytes left one empty for every action of a score. No block of 17 to 24
// bytes needs more than a word's alignment, since a size is a multiple of its alignment.
constexpr std::size_t class_count = largest_pooled / granule + 1;

std::size_t class_of(std::size_t size) {
    return size <= 24 ? std::size_t(size > 16) : (size + granule - 1) / granule;
}

constexpr std::size_t block_of(std::size_t c) {
    return c < 2 ? granule + c * (granule / 2) : c * granule;
}

// A block in a thread's list or a batch holds the next one in its first word, poisoned
// with the rest of the block: the pool opens the word for the one access it makes.
void* next_of(void* p) {
    asan_unpoison(p, sizeof(void*));
    void* next = *static_cast<void**>(p);
    asan_poison(p, sizeof(void*));
    return next;
}

void set_next(void* p, void* next) {
    asan_unpoison(p, sizeof(void*));
    *static_cast<void**>(p) = next;
    asan_poison(p, sizeof(void*));
}

// One size class, shared by every thread. A chunk left with no live block is kept when
// it is the class's only empty one, so that a part made and freed over and over (a value
// at run time) does not take and give back a chunk each time.
class SizeClass {
public:
    // Up to `wanted` blocks, linked through their first word; at least one.
    void* take(std::size_t wanted, std::size_t& got) {
        std::lock_guard<std::mutex> hold(mutex_);
        void* list = nullptr;
        got = 0;
        while (got < wanted) {
            void* p = carver_.take();
            set_next(p, list);
            list = p;
            ++got;
        }
        return list;
    }

    // A run of blocks side by side when the open chunk has room not yet carved and no
    // freed block (see `Cache`); null otherwise.
    char* take_run(std::size_t most, std::size_t& got) {
        std::lock_guard<std::mutex> hold(mutex_);
        return carver_.take_run(most, got);
    }

    // The blocks of a run not handed out, [from, to).
    void give_run(char* from, char* to, std::size_t size) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        for (; from != to; from += size)
            carver_.give(from);
    }

    // Blocks linked through their first word, `n` of them.
    void give(void* list, std::size_t n) noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        while (n-- > 0) {
            void* p = list;
            list = next_of(p);
            carver_.give(p);
        }
    }

    void set_size(std::size_t size) { carver_.set_block(size); }
    std::size_t live() {
        std::lock_guard<std::mutex> hold(mutex_);
        return carver_.live();
    }
    std::size_t chunks() {
        std::lock_guard<std::mutex> hold(mutex_);
        return carver_.chunks();
    }
    std::size_t chunks_in_use() {
        std::lock_guard<std::mutex> hold(mutex_);
        return carver_.chunks() - carver_.empty_chunks();
    }

private:
    std::mutex mutex_;
    ChunkCarver<chunk_bytes, 1, PoisonGrain::word, granule> carver_;
};

// Never destroyed: parts are freed by the destructors of statics and of threads, in any
// order.
SizeClass* classes() {
    static SizeClass* all = [] {
        auto* made = new SizeClass[class_count];
        for (std::size_t i = 0; i < class_count; ++i)
            made[i].set_size(block_of(i));
        return made;
    }();
    return all;
}

// Each thread keeps a few free blocks per class in front of the shared lists, taken and
// given back in batches, so that a load takes a class's lock once for `batch` parts, and
// a value made and freed at run time takes none. Plain thread-local words, read without
// the guard a thread-local object costs on each use; the object that gives the blocks
// back at the thread's end is made with the first batch.
constexpr std::size_t batch = 32;
constexpr std::size_t kept_most = 2 * batch;

// Besides its freed blocks, a thread keeps a run of blocks carved at once, side by side
// and counted live in their chunk, which it hands out by moving a pointer: most parts of a
// load come from fresh room, and carving each apart under the lock cost more than the
// rest of a take.
struct Cache {
    void* head = nullptr;
    std::size_t count = 0;
    char* run = nullptr;
    char* run_end = nullptr;
};
thread_local Cache t_caches[class_count];
thread_local bool t_flusher_made = false;
// Set once the thread's blocks went back: later frees of its statics go to the shared lists.
thread_local bool t_gone = false;

struct Flusher {
    ~Flusher() {
        t_gone = true;
        for (std::size_t i = 0; i < class_count; ++i) {
            Cache& cache = t_caches[i];
            if (cache.count) classes()[i].give(cache.head, cache.count);
            if (cache.run != cache.run_end)
                classes()[i].give_run(cache.run, cache.run_end, block_of(i));
            cache = Cache{};
        }
    }
};

void make_flusher() {
    static thread_local Flusher flusher;
    t_flusher_made = true;
}

// The first block of a new run, or of a batch of freed blocks when the open chunk has
// some.
[[gnu::noinline]] void* refill(Cache& cache, std::size_t c) {
    if (!t_flusher_made) make_flusher();
    const std::size_t size = block_of(c);
    std::size_t got = 0;
    if (char* run = classes()[c].take_run(batch, got)) {
        cache.run = run + size;
        cache.run_end = run + got * size;
        return run;
    }
    void* p = classes()[c].take(batch, cache.count);
    cache.head = next_of(p);
    --cache.count;
    return p;
}

} // namespace

void* take(std::size_t size) {
    if (size > largest_pooled || size == 0) return ::operator new(size);
    const std::size_t c = class_of(size);
    void* p;
    if (t_gone) {
        std::size_t got = 0;
        p = classes()[c].take(1, got);
    } else {
        Cache& cache = t_caches[c];
        if (cache.head) {
            p = cache.head;
            cache.head = next_of(p);
            --cache.count;
        } else if (cache.run != cache.run_end) {
            p = cache.run;
            cache.run += block_of(c);
        } else {
            p = refill(cache, c);
        }
    }
    // The rest of the block, past the size asked for, stays poisoned.
    asan_unpoison(p, size);
    return p;
}

void give(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size > largest_pooled || size == 0) {
        ::operator delete(p);
        return;
    }
    const std::size_t c = class_of(size);
    asan_poison(p, block_of(c));
    if (t_gone) {
        set_next(p, nullptr);
        classes()[c].give(p, 1);
        return;
    }
    if (!t_flusher_made) make_flusher();
    Cache& cache = t_caches[c];
    set_next(p, cache.head);
    cache.head = p;
    if (++cache.count < kept_most) return;
    // The older half goes back: the newest blocks stay for the next parts, warm.
    void* cut = cache.head;
    for (std::size_t i = 1; i < batch; ++i)
        cut = next_of(cut);
    void* rest = next_of(cut);
    set_next(cut, nullptr);
    classes()[c].give(rest, cache.count - batch);
    cache.count = batch;
}

std::size_t live_blocks() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < class_count; ++i)
        n += classes()[i].live() -
             (t_gone ? 0
                     : t_caches[i].count +
                           static_cast<std::size_t>(t_caches[i].run_end - t_caches[i].run) /
                               block_of(i));
    return n;
}

std::size_t chunk_count() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < class_count; ++i)
        n += classes()[i].chunks();
    return n;
}

std::size_t bytes_in_use() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < class_count; ++i)
        n += classes()[i].chunks_in_use();
    return n * chunk_bytes;
}

} // namespace node_pool
