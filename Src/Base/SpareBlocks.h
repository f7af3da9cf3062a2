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

// Emptied arrays of one element type, kept per thread with their room: an object made and
// freed for every group fired (a scope and its queue), or a short-lived list of the
// grammar, takes the room its predecessor had instead of growing an array of its own.
// Only small rooms are kept, up to `Most` of them.
template <class T, std::size_t Most = 16384, std::size_t Largest = 64>
class SpareRooms {
public:
    // An empty array, with room when one was kept, and for `first_room` elements at least.
    static std::vector<T> take(std::size_t first_room = 0) {
        std::vector<T> room;
        if (!gone_) {
            std::vector<std::vector<T>>& free = list().rooms;
            if (!free.empty()) {
                room = std::move(free.back());
                free.pop_back();
            }
        }
        if (room.capacity() < first_room) room.reserve(first_room);
        return room;
    }

    // Empties `room` (destroying what it still holds) and keeps it when it is small and
    // the list has space.
    static void give(std::vector<T>& room) noexcept {
        room.clear();
        if (gone_ || room.capacity() == 0 || room.capacity() > Largest) return;
        std::vector<std::vector<T>>& free = list().rooms;
        if (free.size() == free.capacity() && free.capacity() < Most) {
            try {
                free.reserve(free.capacity() == 0 ? std::min<std::size_t>(Most, 1024)
                                                  : std::min(Most, 2 * free.capacity()));
            } catch (...) {
            }
        }
        if (free.size() < free.capacity()) free.push_back(std::move(room));
    }

private:
    struct List {
        std::vector<std::vector<T>> rooms;
        ~List() { gone_ = true; }
    };
    static List& list() {
        static thread_local List l;
        return l;
    }
    static inline thread_local bool gone_ = false;
};
