// The analysis-window buffers of one object. Buffers are made only on the threads that
// may block (construction and `resize`); the audio thread only moves them between the
// free and in-use lists (list splices, no allocation), so a pool that runs dry answers
// null instead of growing on the audio thread. Sizing the pool for every window that can
// be in flight (the one being filled, a full queue, the one being analysed, the one
// replacing it) means it never runs dry.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

class AudioBufPool {
public:
    using Lock = std::recursive_mutex;

    // `count` buffers of `size` floats. `lock` (the DSP lock) guards the lists; it must
    // outlive the pool.
    AudioBufPool(Lock& lock, std::size_t count, std::size_t size);
    ~AudioBufPool();
    AudioBufPool(const AudioBufPool&) = delete;
    AudioBufPool& operator=(const AudioBufPool&) = delete;

    // A free buffer of at least `size` floats, null when none is free. The caller holds
    // the lock. Never allocates.
    float* get(std::size_t size);
    // Gives a buffer back; an array the pool does not hand out is reported and changes
    // nothing. Takes the lock.
    void release(const float* array);
    // The same, silent for an unknown array; whether the array was known.
    bool release_if_not(const float* array);

    struct Buffer {
        std::unique_ptr<float[]> data;
        std::size_t capacity = 0;
    };
    using List = std::list<Buffer>;

    // Buffers made ahead of a change of size, off the lock; after `install` they hold
    // the buffers it put aside, freed when the object goes (after the lock is released).
    class Prepared {
    public:
        Prepared() = default;

    private:
        friend class AudioBufPool;
        List buffers_;
        List old_;
        std::size_t size_ = 0;
    };
    static Prepared prepare(std::size_t count, std::size_t size);
    // Makes the prepared buffers the free ones, under the lock (it may already be held).
    // Buffers in use keep their size until they come back and are then kept aside, to be
    // freed by the next install or the destructor (never on the audio thread).
    void install(Prepared& prepared);
    // Both steps, for callers that do not hold the lock.
    void resize(std::size_t count, std::size_t size);

    std::size_t buffer_size() const;
    std::size_t free_count() const;
    std::size_t in_use_count() const;

private:
    static List make_buffers(std::size_t count, std::size_t size);
    bool give_back(const float* array);

    Lock& lock_;
    std::size_t size_;
    List free_;   // most recently returned first
    List in_use_; // most recently handed out first
    List retired_;
};
