#include "Parser/ValueCell.h"

namespace parse {

namespace {
constexpr std::size_t slots_per_block = 128;

struct Block {
    Block* next = nullptr;
    ValueSlot slots[slots_per_block];
};
} // namespace

// The blocks of one thread, freed when the thread ends.
struct PoolBlocks {
    Block* blocks = nullptr;

    ~PoolBlocks() {
        // A cell outliving its thread's pool would be a fault of the parser; its value is
        // freed all the same.
        while (Block* block = blocks) {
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
    auto* block = new Block;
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
