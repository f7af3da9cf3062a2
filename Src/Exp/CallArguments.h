// The argument pack of one application.
// STAND-IN: the pack itself (its cells, their construction and destruction); the
// functions subsystem adds the binding operations through masks.
#pragma once

#include "Exp/Values.h"

#include <cstddef>
#include <new>

class _param_t {
public:
    // Every cell of the caller's storage becomes Undef; the storage is not owned.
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

private:
    size_t size_;
    Value* values_;
};
