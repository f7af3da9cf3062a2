#include "Parser/ValueCell.h"

namespace parse {

namespace {
constexpr std::size_t slots_per_block = 128;
} // namespace

// Named outside the anonymous namespace: `PoolBlocks`, the pool's friend, holds them, and
// a type of the anonymous namespace inside it is flagged when units are built together.
struct ValueSlotBlock {
    ValueSlotBlock* next = nullptr;
    ValueSlot slots[slots_per_block];
};

// The blocks of one thread, freed when the thread ends.
struct PoolBlocks {
    ValueSlotBlock* blocks = nullptr;

    ~PoolBlocks() {
        // A cell outliving its thread's pool would be a fault of the parser; its value is
        // freed all the same.
        while (ValueSlotBlock* block = blocks) {
            for (ValueSlot& slot : block->slots) {
                ValuePool::unpoison(&slot);
                if (slot.destroy) slot.destroy(&slot);
            }
            blocks = block->next;
            delete block;
        }
        ValuePool::free_ = nullptr;
    }

    static PoolBlocks& of_thread() {
        static thread_local PoolBlocks owner;
        return owner;
    }
};

ValueSlot* ValuePool::grow() {
    PoolBlocks& owner = PoolBlocks::of_thread();
    auto* block = new ValueSlotBlock;
    block->next = owner.blocks;
    owner.blocks = block;
    for (ValueSlot& slot : block->slots) {
        slot.next_free = free_;
        free_ = &slot;
        poison(&slot);
    }
    return free_;
}

} // namespace parse
