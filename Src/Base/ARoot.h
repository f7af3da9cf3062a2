// Root of the score-tree, type and function objects: a virtual printer and destructor,
// and the final-deallocation discipline that deletes an object reachable from several
// owners exactly once.
#pragma once

#include "Base/NodePool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>

class ARoot {
public:
    virtual std::ostream& show(std::ostream& os) const;
    virtual ~ARoot() = default;

    // Parts come from the pool of their size (`Base/NodePool.h`); the destructor is
    // virtual, so a part is given back with the size of what was made.
    static void* operator new(std::size_t size) { return node_pool::take(size); }
    static void operator delete(void* p, std::size_t size) noexcept { node_pool::give(p, size); }
    // A class that declares an allocation function hides the others: these keep building
    // in place and over-aligned parts as they were.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static void* operator new(std::size_t size, std::align_val_t alignment) {
        return ::operator new(size, alignment);
    }
    static void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
        ::operator delete(p, alignment);
    }

    std::string show() const;

    // Final-deallocation phases. The state is per thread: a phase is opened and closed
    // by the thread that loads, clears or destroys a score, and two instances working
    // on two threads must not see each other's deleted objects.
    static void start_final_deallocation();
    static unsigned long stop_final_deallocation();
    static void final_deallocate(const ARoot* p);
    static uint64_t final_asked();
    static uint64_t final_real();
    static int final_deallocation_depth();

    // The release rule for an owned sub-object: delete at once outside a phase, through
    // the deleted set inside one.
    static void release(const ARoot* owner, const ARoot* q);
};

// Ownership of tree parts. A part has one owner, which holds it in `Owned` (or in a
// container of them); a part that several owners hold on purpose is counted
// (`share_part`). Either way the part is freed through the release rule, so that inside a
// final-deallocation phase a part that was reachable twice is still deleted once.
struct ReleaseDeleter {
    void operator()(const ARoot* p) const { ARoot::release(nullptr, p); }
};
template <class T>
using Owned = std::unique_ptr<T, ReleaseDeleter>;

template <class T>
std::shared_ptr<T> share_part(T* part) {
    if (!part) return nullptr;
    return std::shared_ptr<T>(part, ReleaseDeleter(), node_pool::Allocator<T>());
}

// A copy of an owned part, or none.
template <class T>
Owned<T> clone_part(const Owned<T>& part) {
    return Owned<T>(part ? part->clone() : nullptr);
}

std::ostream& operator<<(std::ostream& os, const ARoot& r);
std::ostream& operator<<(std::ostream& os, const ARoot* r);
