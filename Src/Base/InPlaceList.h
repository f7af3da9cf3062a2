// A short list of trivially copied values kept inside its owner: the first N elements
// take no block of their own, and only a longer list moves to the heap, where it stays
// (a cleared list keeps its block). For the small lists an object of which a score makes
// thousands holds, when nearly all of them have one or two elements.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

template <class T, std::size_t N>
class InPlaceList {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return on_heap_ ? heap_.data() : in_place_; }
    const T* data() const { return on_heap_ ? heap_.data() : in_place_; }
    std::span<T> span() { return {data(), size_}; }
    std::span<const T> span() const { return {data(), size_}; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

    void push_back(const T& x) {
        if (!on_heap_ && size_ < N) {
            in_place_[size_++] = x;
            return;
        }
        if (!on_heap_) {
            heap_.assign(in_place_, in_place_ + size_);
            on_heap_ = true;
        }
        heap_.push_back(x);
        ++size_;
    }
    void clear() {
        heap_.clear();
        size_ = 0;
    }

private:
    T in_place_[N] = {};
    std::size_t size_ = 0;
    bool on_heap_ = false;
    std::vector<T> heap_;
};
