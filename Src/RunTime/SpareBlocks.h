// Freed blocks of one class, kept per thread for its next object: wake-up entries and
// group instances come and go with every wait and every group fired, so steady firing
// reaches the allocator only while the lists fill. A list keeps as many blocks as were
// free at once, up to `Most`, so a burst of instances that comes back finds its blocks
// the next time. A block freed on another thread joins that thread's list. For a final
// class only: a block of another size goes to the allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

template <class T, std::size_t Kept = 1024, std::size_t Most = 16 * Kept>
class SpareBlocks {
public:
    static void* take(std::size_t size) {
        if (size == sizeof(T) && !gone_) {
            std::vector<void*>& free = list().blocks;
            if (!free.empty()) {
                void* p = free.back();
                free.pop_back();
                return p;
            }
        }
        return ::operator new(size);
    }

    static void give(void* p, std::size_t size) noexcept {
        if (size == sizeof(T) && !gone_ && room()) {
            list().blocks.push_back(p);
            return;
        }
        ::operator delete(p);
    }

private:
    // The room grows by doubling, so keeping a block allocates only a few times in a
    // list's life, and never throws.
    static bool room() noexcept {
        std::vector<void*>& free = list().blocks;
        if (free.size() == free.capacity() && free.capacity() < Most) {
            try {
                free.reserve(free.capacity() == 0 ? Kept : std::min(Most, 2 * free.capacity()));
            } catch (...) {
            }
        }
        return free.size() < free.capacity();
    }

    struct List {
        std::vector<void*> blocks;
        ~List() {
            gone_ = true;
            for (void* p : blocks)
                ::operator delete(p);
        }
    };
    static List& list() {
        static thread_local List l;
        return l;
    }
    // Trivial, so it stays readable after the list is gone at thread exit.
    static inline thread_local bool gone_ = false;
};
