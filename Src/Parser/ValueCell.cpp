#include "Parser/ValueCell.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVALA_POISON_SLOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALA_POISON_SLOTS 1
#endif
#endif
#ifdef CORVALA_POISON_SLOTS
#include <sanitizer/asan_interface.h>
#endif

namespace parse {

namespace {
constexpr std::size_t slots_per_block = 128;
}

struct ValuePool::Block {
    Block* next = nullptr;
    ValueSlot slots[slots_per_block];
};

ValuePool::~ValuePool() {
    // A cell outliving its thread's pool would be a fault of the parser; its value is
    // freed all the same.
    while (Block* block = blocks_) {
        for (ValueSlot& slot : block->slots) {
            unpoison(&slot);
            if (slot.destroy) slot.destroy(&slot);
        }
        blocks_ = block->next;
        delete block;
    }
}

void ValuePool::grow() {
    auto* block = new Block;
    block->next = blocks_;
    blocks_ = block;
    for (ValueSlot& slot : block->slots) {
        slot.next_free = free_;
        free_ = &slot;
        poison(&slot);
    }
}

// Under the address sanitizer a free slot's room is poisoned, so that a value read
// after its cell let it go is reported as it would be on the heap.
void ValuePool::poison([[maybe_unused]] ValueSlot* slot) {
#ifdef CORVALA_POISON_SLOTS
    ASAN_POISON_MEMORY_REGION(slot->storage, sizeof slot->storage);
#endif
}

void ValuePool::unpoison([[maybe_unused]] ValueSlot* slot) {
#ifdef CORVALA_POISON_SLOTS
    ASAN_UNPOISON_MEMORY_REGION(slot->storage, sizeof slot->storage);
#endif
}

} // namespace parse
