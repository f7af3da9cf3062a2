// A semantic value held on the heap. The parser's value cell is as large as its largest
// kind and every symbol made zeroes the whole cell, so the few large records (the ODE
// parts) live behind a pointer and keep the cell small for every other token.
#pragma once

#include <memory>
#include <utility>

namespace parse {

template <class T>
class Boxed {
public:
    Boxed() : value_(std::make_unique<T>()) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed(const Boxed&) = delete;
    Boxed& operator=(const Boxed&) = delete;

    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    // A value handed on by a rule gives its record away.
    T&& operator*() && { return std::move(*value_); }

private:
    std::unique_ptr<T> value_;
};

} // namespace parse
