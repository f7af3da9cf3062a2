// The key of a syntactic position: its counters from the top-level action down, ordered
// lexicographically. Every action of a score has one, and nearly all are a few counters
// deep, so those counters are held in the key itself: a key costs no block of its own
// unless the actions nest deeper than that. The room in place and the pointer to a block
// share their words: a key is three words, its registry entry four.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

class SyntacticKey {
public:
    using value_type = std::uint32_t;
    using iterator = const value_type*;
    using const_iterator = const value_type*;
    static constexpr std::size_t in_place = 4;

    SyntacticKey() = default;
    SyntacticKey(std::initializer_list<value_type> counters)
        : SyntacticKey(counters.begin(), counters.end()) {}
    // Room is made for one counter more: a child's key is its parent's and one more.
    SyntacticKey(const value_type* from, const value_type* to) {
        reserve(static_cast<std::size_t>(to - from) + 1);
        std::copy(from, to, data());
        size_ = static_cast<std::uint32_t>(to - from);
    }
    // A child's key, written where it is kept: the parent's counters and one more.
    SyntacticKey(const value_type* from, const value_type* to, value_type last) {
        const auto n = static_cast<std::size_t>(to - from);
        reserve(n + 1);
        std::copy(from, to, data());
        data()[n] = last;
        size_ = static_cast<std::uint32_t>(n + 1);
    }
    SyntacticKey(const SyntacticKey& other) : SyntacticKey(other.begin(), other.end()) {}
    SyntacticKey(SyntacticKey&& other) noexcept { take(other); }
    SyntacticKey& operator=(const SyntacticKey& other) {
        if (this != &other) *this = SyntacticKey(other);
        return *this;
    }
    SyntacticKey& operator=(SyntacticKey&& other) noexcept {
        if (this != &other) {
            drop();
            take(other);
        }
        return *this;
    }
    ~SyntacticKey() { drop(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const value_type* begin() const { return data(); }
    const value_type* end() const { return data() + size_; }
    value_type operator[](std::size_t i) const { return data()[i]; }
    value_type& back() { return data()[size_ - 1]; }
    void push_back(value_type counter) {
        if (size_ == capacity_) reserve(2 * static_cast<std::size_t>(capacity_));
        data()[size_++] = counter;
    }

    // Whether this key sorts below the key of counters [from, to) and `last`, without
    // making that key.
    bool below(const value_type* from, const value_type* to, value_type last) const {
        const auto n = static_cast<std::size_t>(to - from);
        const value_type* mine = data();
        const std::size_t common = std::min<std::size_t>(size_, n);
        for (std::size_t i = 0; i < common; ++i)
            if (mine[i] != from[i]) return mine[i] < from[i];
        if (size_ <= n) return true;
        return mine[n] < last;
    }

    friend bool operator<(const SyntacticKey& a, const SyntacticKey& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const SyntacticKey& a, const SyntacticKey& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool on_heap() const { return capacity_ > in_place; }
    value_type* data() { return on_heap() ? heap_ : in_place_; }
    const value_type* data() const { return on_heap() ? heap_ : in_place_; }
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        auto* grown = new value_type[n];
        std::copy(begin(), end(), grown);
        drop();
        heap_ = grown;
        capacity_ = static_cast<std::uint32_t>(n);
    }
    void drop() {
        if (on_heap()) delete[] heap_;
        capacity_ = in_place;
    }
    // Leaves `other` empty, with its room in place.
    void take(SyntacticKey& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.on_heap())
            heap_ = other.heap_;
        else
            std::copy(other.in_place_, other.in_place_ + size_, in_place_);
        other.size_ = 0;
        other.capacity_ = in_place;
    }

    union {
        value_type in_place_[in_place] = {};
        value_type* heap_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = in_place;
};
