/*
 * Moves float buffers between lists by relinking nodes, so an array keeps its address for as long
 * as it is handed out. `get` takes from the free list, the two releases share one search of the
 * in-use list, and a change of size is split in two: `prepare` allocates without the lock,
 * `install` swaps the lists under it.
 */
#include "Dsp/AudioBufPool.h"

#include "Base/Error.h"

AudioBufPool::AudioBufPool(Lock& lock, std::size_t count, std::size_t size)
    : lock_(lock), size_(size), free_(make_buffers(count, size)) {}

AudioBufPool::~AudioBufPool() = default;

AudioBufPool::List AudioBufPool::make_buffers(std::size_t count, std::size_t size) {
    List buffers;
    for (std::size_t i = 0; i < count; ++i)
        buffers.push_back(Buffer{std::make_unique<float[]>(size), size});
    return buffers;
}

float* AudioBufPool::get(std::size_t size) {
    // Looking at the front suffices: the free list holds buffers of one size, since others are
    // retired on return.
    if (free_.empty() || free_.front().capacity < size) return nullptr;
    in_use_.splice(in_use_.begin(), free_, free_.begin());
    return in_use_.front().data.get();
}

bool AudioBufPool::give_back(const float* array) {
    std::lock_guard<Lock> hold(lock_);
    for (auto it = in_use_.begin(); it != in_use_.end(); ++it) {
        if (it->data.get() != array) continue;
        // After a resize from 4096 to 1024, a 4096 buffer still in flight is retired here.
        if (it->capacity == size_)
            free_.splice(free_.begin(), in_use_, it);
        else
            retired_.splice(retired_.begin(), in_use_, it);
        return true;
    }
    return false;
}

void AudioBufPool::release(const float* array) {
    if (!array || give_back(array)) return;
    CORVALA_ERROR("AudioBufPool: unknown audio buffer (a)");
    CORVALA_INTERNAL_ERROR();
}

bool AudioBufPool::release_if_not(const float* array) {
    return array && give_back(array);
}

AudioBufPool::Prepared AudioBufPool::prepare(std::size_t count, std::size_t size) {
    Prepared prepared;
    prepared.buffers_ = make_buffers(count, size);
    prepared.size_ = size;
    return prepared;
}

void AudioBufPool::install(Prepared& prepared) {
    std::lock_guard<Lock> hold(lock_);
    prepared.old_.splice(prepared.old_.end(), free_);
    prepared.old_.splice(prepared.old_.end(), retired_);
    // `free_` was emptied above, so the swap leaves nothing behind in `buffers_`.
    free_.swap(prepared.buffers_);
    size_ = prepared.size_;
}

void AudioBufPool::resize(std::size_t count, std::size_t size) {
    Prepared prepared = prepare(count, size);
    install(prepared);
}

std::size_t AudioBufPool::buffer_size() const {
    std::lock_guard<Lock> hold(lock_);
    return size_;
}

std::size_t AudioBufPool::free_count() const {
    std::lock_guard<Lock> hold(lock_);
    return free_.size();
}

std::size_t AudioBufPool::in_use_count() const {
    std::lock_guard<Lock> hold(lock_);
    return in_use_.size();
}
