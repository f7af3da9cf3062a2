// A semantic value held on the heap. A slot of the parser's value pool holds 48 bytes,
// so the few larger records (the ODE parts) live behind a pointer.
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
