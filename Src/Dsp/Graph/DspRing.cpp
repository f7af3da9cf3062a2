/*
 * Keeps sample blocks in a ring of owned, zeroed arrays: a push advances the write slot, a pop the
 * read slot, and equal counts mean empty.
 */
#include "Dsp/Graph/DspRing.h"

#include <iostream>

DspCircularBuffer::DspCircularBuffer(std::size_t n, std::size_t length)
    : circular_buffer<double*>(n), block_length(length) {
    for (double*& b : slots)
        b = new double[block_length]();
}

DspCircularBuffer::~DspCircularBuffer() {
    free_blocks();
}

void DspCircularBuffer::free_blocks() {
    for (double*& b : slots) {
        delete[] b;
        b = nullptr;
    }
}

void DspCircularBuffer::resize(std::size_t n) {
    // The blocks go first: shrinking the vector would drop pointers still owning memory.
    free_blocks();
    circular_buffer<double*>::resize(n);
    for (double*& b : slots)
        b = new double[block_length]();
}

double* DspCircularBuffer::get_in_buffer_advance() {
    if (slot_count == 0) return nullptr;
    // Stepping before use puts the first push in slot 1, where out_index starts.
    in_index = (in_index + 1) % slot_count;
    ++pushed;
    return slots[in_index];
}

void DspCircularBuffer::pop() {
    if (empty()) {
        std::cerr << "Trying to remove from empty buffer" << std::endl;
        return;
    }
    out_index = (out_index + 1) % slot_count;
    ++popped;
}

std::pair<double*, std::size_t> DspCircularBuffer::get_out_buffer() const {
    if (slot_count == 0) return {nullptr, 0};
    // With one slot, the starting out_index of 1 wraps to 0.
    const std::size_t slot = out_index % slot_count;
    return {slots[slot], slot};
}
