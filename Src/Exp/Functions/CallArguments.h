// The argument pack of one application, and the binding of its positions.
//
// A pack does not own its storage: the evaluator that builds it provides the cells
// (`pack_storage` below, inline for the usual small counts) so that an ordinary call
// allocates nothing on the heap for its arguments. Where only some positions are known
// (labeled arguments, defaults, partial application) the filled positions are recorded
// in a separate 64-bit mask, bit i for position i; binding through a mask is therefore
// limited to packs of at most 64 positions.
#pragma once

#include "Exp/Values/Values.h"

#include <bitset>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <vector>

class Expression;

class _param_t {
public:
    // Every cell of the caller's storage becomes Undef; the storage is not owned and is
    // not read beforehand.
    _param_t(size_t size, Value* storage) : size_(size), values_(storage) {
        for (size_t i = 0; i < size_; ++i)
            ::new (static_cast<void*>(values_ + i)) Value();
    }
    // Destroys the values, last first; the storage stays the caller's.
    ~_param_t() {
        for (size_t i = size_; i > 0; --i)
            values_[i - 1].~Value();
    }
    _param_t(const _param_t&) = delete;
    _param_t& operator=(const _param_t&) = delete;

    size_t size() const { return size_; }
    Value& operator[](size_t i) { return values_[i]; }
    const Value& operator[](size_t i) const { return values_[i]; }
    Value* values() const { return values_; }

private:
    size_t size_;
    Value* values_;
};

// Raw cells for a pack: up to N of them inside the object (so on the evaluator's stack),
// more on the heap. Kept small on purpose: a deep recursion holds one per nested call.
template <size_t N = 4>
class pack_storage {
public:
    explicit pack_storage(size_t size) {
        if (size > N) heap_.reset(new raw_cell[size]);
    }
    pack_storage(const pack_storage&) = delete;
    pack_storage& operator=(const pack_storage&) = delete;
    Value* cells() { return std::launder(reinterpret_cast<Value*>(heap_ ? heap_.get() : inline_)); }

private:
    struct alignas(Value) raw_cell {
        unsigned char bytes[sizeof(Value)];
    };
    raw_cell inline_[N];
    std::unique_ptr<raw_cell[]> heap_;
};

// A pack with its own cells, for the evaluators that make a fresh pack.
template <size_t N = 4>
class local_pack {
public:
    explicit local_pack(size_t size) : storage_(size), pack_(size, storage_.cells()) {}
    _param_t& operator*() { return pack_; }
    _param_t* operator->() { return &pack_; }
    _param_t& get() { return pack_; }

private:
    pack_storage<N> storage_;
    _param_t pack_;
};

using arg_mask_t = std::bitset<64>;

// Fills `target` from `source` (not longer than the target), then the trailing positions
// from the callee's default expressions (one per trailing position, may be null). True
// when every position of the target is filled.
bool init(_param_t& target, arg_mask_t& mask, const _param_t& source,
          const std::vector<Expression*>* defaults);
// Fills the free positions in order from the callback's expression of each position; stops
// at the first position without one. True when every position is filled.
bool init(_param_t& target, arg_mask_t& mask, const std::function<Expression*(int)>& default_of);
// The further arguments go, in order, to the free positions in increasing order.
bool complete(_param_t& target, arg_mask_t& mask, const _param_t& further);
// Further argument j, when present, goes to the free position of rank j of the entry mask.
bool complete(_param_t& target, arg_mask_t& mask, const _param_t& further,
              const arg_mask_t& present);
// The number of leading filled positions when they form a prefix; -1 otherwise.
int check_contiguity(const arg_mask_t& mask);
// The position of the free position of rank k among the first `count`; -1 when none.
int get_free_index(int count, const arg_mask_t& mask, int k);

// Whether every position of the pack is filled.
inline bool is_complete(const _param_t& target, const arg_mask_t& mask) {
    return mask.count() == target.size();
}
