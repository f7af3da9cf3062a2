// A short list of trivially copied values kept inside its owner: the first N elements
// take no block of their own, and only a longer list moves to the heap, where it stays
// (a cleared list keeps its block). For the small lists an object of which a score makes
// thousands holds, when nearly all of them have a few elements: the in-place room and the
// heap block share their bytes, so the list itself costs N elements and two counts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>

template <class T, std::size_t N>
class InPlaceList {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    InPlaceList() = default;
    InPlaceList(std::span<const T> values) { assign(values.begin(), values.end()); }
    InPlaceList(const std::vector<T>& values) : InPlaceList(std::span<const T>(values)) {}
    InPlaceList(const InPlaceList& o) : InPlaceList(o.span()) {}
    InPlaceList(InPlaceList&& o) noexcept { take(o); }
    InPlaceList& operator=(const InPlaceList& o) {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    InPlaceList& operator=(InPlaceList&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~InPlaceList() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return on_heap() ? heap_ : in_place_; }
    const T* data() const { return on_heap() ? heap_ : in_place_; }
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
    std::vector<T> to_vector() const { return {begin(), end()}; }

    void push_back(const T& x) {
        if (size_ == capacity_) {
            const T kept = x; // `x` may be one of the elements moved below
            grow(2 * capacity_);
            data()[size_++] = kept;
            return;
        }
        data()[size_++] = x;
    }
    // The values held before are overwritten, so a block made here starts empty.
    template <class It>
    void assign(It first, It last) {
        const auto n = static_cast<std::uint32_t>(std::distance(first, last));
        if (n > capacity_) replace_block(n);
        std::copy(first, last, data());
        size_ = n;
    }
    void assign(std::size_t n, const T& value) {
        const T kept = value;
        if (n > capacity_) replace_block(static_cast<std::uint32_t>(n));
        std::fill_n(data(), n, kept);
        size_ = static_cast<std::uint32_t>(n);
    }
    void clear() { size_ = 0; }

    friend bool operator==(const InPlaceList& a, const InPlaceList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator<(const InPlaceList& a, const InPlaceList& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const InPlaceList& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr auto in_place = static_cast<std::uint32_t>(N);
    bool on_heap() const { return capacity_ > in_place; }
    void grow(std::uint32_t n) {
        T* block = new T[n];
        std::copy(begin(), end(), block);
        const std::uint32_t size = size_;
        release();
        heap_ = block;
        capacity_ = n;
        size_ = size;
    }
    void replace_block(std::uint32_t n) {
        T* block = new T[n];
        release();
        heap_ = block;
        capacity_ = n;
    }
    void release() {
        if (on_heap()) delete[] heap_;
        capacity_ = in_place;
        size_ = 0;
    }
    void take(InPlaceList& o) {
        if (o.on_heap()) {
            heap_ = o.heap_;
            capacity_ = o.capacity_;
            o.capacity_ = in_place;
        } else {
            std::copy(o.in_place_, o.in_place_ + o.size_, in_place_);
        }
        size_ = o.size_;
        o.size_ = 0;
    }

    union {
        T in_place_[N] = {};
        T* heap_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = in_place;
};
