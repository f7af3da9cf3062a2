// The shape of a signal buffer and the ring of sample blocks a signal variable keeps when
// its two sides do not move blocks of the same shape (overlap, split).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Samples per block, samples shared by successive blocks, samples held by one buffer;
// (-1, 0, -1) is "not given".
struct buffer_type {
    std::int32_t size = -1;
    std::int32_t overlap = 0;
    std::int32_t length = -1;

    friend bool operator==(const buffer_type&, const buffer_type&) = default;
};

constexpr buffer_type untyped_buffer{-1, 0, -1};

// A declared type as the score's grammar delivers it.
using triplet = buffer_type;

// A ring of slots. Pushing into a full ring reuses the oldest slot: the writer is the
// graph's step, which keeps the two counts in step itself.
template <class T>
class circular_buffer {
public:
    explicit circular_buffer(std::size_t n = 0) : slot_count(n), slots(n) {}
    virtual ~circular_buffer() = default;
    circular_buffer(const circular_buffer&) = delete;
    circular_buffer& operator=(const circular_buffer&) = delete;

    virtual void resize(std::size_t n) {
        slot_count = n;
        slots.resize(n);
        in_index = 0;
        out_index = 1;
        popped = pushed = 0;
    }
    bool empty() const { return popped == pushed; }

    std::size_t slot_count = 0;
    std::vector<T> slots;
    std::int32_t popped = 0;
    std::int32_t pushed = 0;
    std::size_t in_index = 0;
    std::size_t out_index = 1;
};

// A ring that owns its blocks, each of `block_length` doubles, allocated when the ring is
// made or resized (never by the per-block step).
class DspCircularBuffer : public circular_buffer<double*> {
public:
    DspCircularBuffer(std::size_t n, std::size_t length);
    explicit DspCircularBuffer(std::size_t length = 0) : block_length(length) {}
    ~DspCircularBuffer() override;

    void resize(std::size_t n) override;
    // The next slot, counted as pushed, for writing.
    double* get_in_buffer_advance();
    // Forgets the oldest block; on an empty ring only says so on standard error.
    void pop();
    // The block read next and its slot; null with no slot.
    std::pair<double*, std::size_t> get_out_buffer() const;

    std::size_t block_length = 0;

private:
    void free_blocks();
};
