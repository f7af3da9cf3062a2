// The pitches of one pitch class. A score makes three pitch classes per note (the
// aggregate state and its two parts), and notes and chords of four pitches or fewer are
// nearly all of them: those are held inside the class, where a vector took a block each;
// a longer set takes one block. The aligner's table compares them on every frame, which
// then reads no second cache line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class PitchValues {
public:
    using value_type = float;
    using iterator = float*;
    using const_iterator = const float*;
    static constexpr std::uint32_t in_place = 4;

    PitchValues() = default;
    PitchValues(std::span<const float> values) { assign(values.begin(), values.end()); }
    PitchValues(const std::vector<float>& values) : PitchValues(std::span<const float>(values)) {}
    PitchValues(const PitchValues& o) : PitchValues(o.span()) {}
    PitchValues(PitchValues&& o) noexcept { take(o); }
    PitchValues& operator=(const PitchValues& o) {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    PitchValues& operator=(PitchValues&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~PitchValues() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    float* data() { return on_heap() ? heap_ : local_; }
    const float* data() const { return on_heap() ? heap_ : local_; }
    float* begin() { return data(); }
    float* end() { return data() + size_; }
    const float* begin() const { return data(); }
    const float* end() const { return data() + size_; }
    float& operator[](std::size_t i) { return data()[i]; }
    const float& operator[](std::size_t i) const { return data()[i]; }
    float front() const { return data()[0]; }
    float back() const { return data()[size_ - 1]; }
    std::span<const float> span() const { return {data(), size_}; }
    std::vector<float> to_vector() const { return {begin(), end()}; }

    template <class It>
    void assign(It first, It last) {
        const auto n = static_cast<std::uint32_t>(std::distance(first, last));
        reserve(n);
        std::copy(first, last, data());
        size_ = n;
    }
    void assign(std::size_t n, float value) {
        reserve(static_cast<std::uint32_t>(n));
        std::fill_n(data(), n, value);
        size_ = static_cast<std::uint32_t>(n);
    }
    void clear() { size_ = 0; }

    friend bool operator==(const PitchValues& a, const PitchValues& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator<(const PitchValues& a, const PitchValues& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const PitchValues& a, const std::vector<float>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool on_heap() const { return capacity_ > in_place; }
    // Keeps the values already held only when no block is made: callers overwrite them.
    void reserve(std::uint32_t n) {
        if (n <= capacity_) return;
        float* block = new float[n];
        release();
        heap_ = block;
        capacity_ = n;
    }
    void release() {
        if (on_heap()) delete[] heap_;
        capacity_ = in_place;
        size_ = 0;
    }
    void take(PitchValues& o) {
        if (o.on_heap()) {
            heap_ = o.heap_;
            capacity_ = o.capacity_;
            o.capacity_ = in_place;
        } else {
            std::copy(o.local_, o.local_ + o.size_, local_);
        }
        size_ = o.size_;
        o.size_ = 0;
    }

    union {
        float local_[in_place] = {};
        float* heap_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = in_place;
};
