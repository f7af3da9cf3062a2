// The grammar's semantic value: a 16-byte cell that holds a scalar (number, flag, interned
// text) in place and any other value in a pooled slot it owns. A parser step moves cells
// as two words, with no switch on the symbol's kind and no destructor per kind; a value
// the parser drops (error recovery, an abandoned parse, an exception) is freed with its
// cell. Slots come from a per-thread pool, so a load allocates none once the parse
// stack has reached its depth.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Base/AddressSanitizer.h"

namespace parse {

// A slot of the pool: the destructor of the value it holds (null when free) and room
// for a value of up to 48 bytes. A larger value goes in a `Boxed`.
struct ValueSlot {
    void (*destroy)(ValueSlot*) = nullptr;
    ValueSlot* next_free = nullptr;
    alignas(16) unsigned char storage[48];

    template <class T>
    T* get() {
        return std::launder(reinterpret_cast<T*>(storage));
    }
};

// Free slots of the thread, in blocks that live as long as the thread. Every parser step
// that makes or drops a value takes or gives a slot, so the list's head is a plain
// thread-local word, read without the guard a thread-local object costs on each use; the
// blocks' owner is reached only when the list runs dry.
class ValuePool {
public:
    ValuePool() = delete;

    static ValueSlot* take() {
        ValueSlot* slot = free_;
        if (!slot) slot = grow();
        unpoison(slot);
        free_ = slot->next_free;
        return slot;
    }
    static void give_back(ValueSlot* slot) {
        slot->destroy(slot);
        slot->destroy = nullptr;
        slot->next_free = free_;
        free_ = slot;
        poison(slot);
    }

private:
    static ValueSlot* grow();

    // Under the address sanitizer a free slot's room is poisoned, so that a value read
    // after its cell let it go is reported as it would be on the heap.
    static void poison([[maybe_unused]] ValueSlot* slot) {
#ifdef CORVALA_ASAN
        ASAN_POISON_MEMORY_REGION(slot->storage, sizeof slot->storage);
#endif
    }
    static void unpoison([[maybe_unused]] ValueSlot* slot) {
#ifdef CORVALA_ASAN
        ASAN_UNPOISON_MEMORY_REGION(slot->storage, sizeof slot->storage);
#endif
    }

    friend struct PoolBlocks;
    static inline thread_local ValueSlot* free_ = nullptr;
};

class Cell {
public:
    Cell() = default;
    Cell(Cell&& that) noexcept : slot_(that.slot_) {
        copy_scalar(that);
        that.slot_ = nullptr;
    }
    Cell& operator=(Cell&& that) noexcept {
        if (this != &that) {
            release();
            slot_ = that.slot_;
            copy_scalar(that);
            that.slot_ = nullptr;
        }
        return *this;
    }
    // The parser copies the first value of a rule into its result before the rule's
    // action; the result starts empty instead, since every rule that hands a value on
    // does it in its action ("$$ = $1", written by the generator where a rule has none).
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) noexcept {
        release();
        return *this;
    }
    ~Cell() { release(); }

    template <class T>
    static constexpr bool in_place = std::is_trivially_copyable_v<T> && sizeof(T) <= 8;

    // The value as a T, made (value-initialised) when the cell has none yet.
    template <class T>
    T& as() {
        if constexpr (in_place<T>) {
            return *std::launder(reinterpret_cast<T*>(scalar_));
        } else {
            if (!slot_) make<T>();
            assert(slot_->destroy == &destroy_value<T>);
            return *slot_->get<T>();
        }
    }

    template <class T>
    const T& as() const {
        if constexpr (in_place<T>) {
            return *std::launder(reinterpret_cast<const T*>(scalar_));
        } else {
            // The parser's trace prints results that a rule left empty.
            static const T none{};
            if (!slot_) return none;
            assert(slot_->destroy == &destroy_value<T>);
            return *slot_->get<T>();
        }
    }

    // The same, in the form the grammar names the value of a symbol before the rule's
    // first one with ("$<as((T*)nullptr)>-1": its tags may not nest angle brackets).
    template <class T>
    T& as(T*) {
        return as<T>();
    }

    // The cell itself. A rule that hands a value on whole moves its cell
    // ("$<cell()>$ = std::move($<cell()>1)"): the slot changes hands, where "$$ = $1"
    // makes a value, moves the first into it and drops the emptied one.
    Cell& cell() { return *this; }

    template <class T, class... Args>
    T& emplace(Args&&... args) {
        if constexpr (in_place<T>) {
            return *::new (static_cast<void*>(scalar_)) T(std::forward<Args>(args)...);
        } else {
            release();
            return make<T>(std::forward<Args>(args)...);
        }
    }

    template <class T>
    void destroy() {
        if constexpr (!in_place<T>) release();
    }

private:
    template <class T>
    static void destroy_value(ValueSlot* slot) {
        slot->get<T>()->~T();
    }

    template <class T, class... Args>
    T& make(Args&&... args) {
        static_assert(sizeof(T) <= sizeof(ValueSlot::storage) && alignof(T) <= 16,
                      "a semantic value this large goes in a parse::Boxed");
        ValueSlot* slot = ValuePool::take();
        T* value = ::new (static_cast<void*>(slot->storage)) T(std::forward<Args>(args)...);
        slot->destroy = &destroy_value<T>;
        slot_ = slot;
        return *value;
    }

    void release() noexcept {
        if (slot_) {
            ValuePool::give_back(slot_);
            slot_ = nullptr;
        }
    }

    void copy_scalar(const Cell& that) noexcept {
        std::memcpy(scalar_, that.scalar_, sizeof scalar_);
    }

    ValueSlot* slot_ = nullptr;
    alignas(8) unsigned char scalar_[8] = {};
};

} // namespace parse
