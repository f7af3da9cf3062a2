// The bounded hand-over queue between a producer that must never wait (the audio
// thread) and one worker that waits for work. A full ring is not overwritten slot by
// slot: the whole backlog is dropped, so the worker resumes on the freshest item.
//
// Dropped items go through the drop callback only after the queue's mutex is released:
// the audio road takes the DSP lock before this mutex, and the callback takes the DSP
// lock, so calling it under the mutex would invert that order on the worker's thread and
// deadlock a stop under load. The mutex is therefore a leaf lock. Every operation holds
// it, so the queue stays sound even if a second producer or consumer ever used it (a host
// may restart its audio on a new thread); nothing here assumes one thread per side.
#pragma once

#include "Base/Error.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

template <typename T, std::size_t Capacity>
class ActivityQueue {
    static_assert(Capacity > 0);

public:
    using DropCallback = std::function<void(T&)>;

    // `end_marker` is the item that tells the worker to end; it never reaches the drop
    // callback. A warning is posted on every `warning_period`-th overflow (never when 0).
    ActivityQueue(T end_marker, int warning_period, DropCallback drop)
        : end_marker_(end_marker), warning_period_(warning_period), drop_(std::move(drop)) {}
    ~ActivityQueue() { stop(); }
    ActivityQueue(const ActivityQueue&) = delete;
    ActivityQueue& operator=(const ActivityQueue&) = delete;

    static constexpr std::size_t capacity() { return Capacity; }

    // Never waits for the worker. False when the ring is full and there is no drop
    // callback: the item is not queued and the caller keeps it.
    bool push(const T& item) {
        std::array<T, Capacity> dropped;
        std::size_t dropped_count = 0;
        std::uint64_t overflow = 0;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (full_) {
                overflow = ++overflow_count_;
                if (!drop_) {
                    hold.unlock();
                    warn_overflow(overflow);
                    return false;
                }
                dropped_count = take_all(dropped);
                dropped_count_ += dropped_count;
            }
            slots_[write_] = item;
            write_ = (write_ + 1) % Capacity;
            full_ = write_ == read_;
            wake_.notify_one();
        }
        if (overflow) warn_overflow(overflow);
        drop_each(dropped, dropped_count);
        return true;
    }

    // Waits while the ring is empty; once the producer has finished and the ring is
    // drained, gives the end marker.
    T pop() {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return full_ || read_ != write_ || finished_; });
        if (!full_ && read_ == write_) return end_marker_;
        T item = slots_[read_];
        read_ = (read_ + 1) % Capacity;
        full_ = false;
        return item;
    }

    bool empty() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return !full_ && read_ == write_;
    }

    // Drops every queued item; without a drop callback the queue is left as it is.
    void clear() {
        if (!drop_) return;
        std::array<T, Capacity> dropped;
        std::size_t count;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            count = take_all(dropped);
        }
        drop_each(dropped, count);
    }

    // The producer will push nothing more: what is queued is still given, then the end
    // marker. Unlike `stop`, nothing already queued is lost.
    void finish() {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
        wake_.notify_all();
    }

    // Leaves only the end marker queued and wakes every waiter; once only.
    void stop() {
        if (must_stop_.exchange(true)) return;
        std::array<T, Capacity> dropped;
        std::size_t count;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (full_) ++overflow_count_;
            count = take_all(dropped);
            slots_[0] = end_marker_;
            read_ = 0;
            write_ = 1 % Capacity;
            full_ = write_ == read_;
            wake_.notify_all();
        }
        if (drop_) drop_each(dropped, count);
    }

    bool must_stop() const { return must_stop_.load(std::memory_order_acquire); }
    bool must_stop(const T& item) const { return must_stop() || item == end_marker_; }
    bool is_end_marker(const T& item) const { return item == end_marker_; }

    std::uint64_t overflow_count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return overflow_count_;
    }
    // Items lost to overflows (a refused push loses nothing: its caller keeps the item).
    std::uint64_t dropped_count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return dropped_count_;
    }

private:
    // Under the mutex: moves the queued items out, oldest first, and empties the ring.
    std::size_t take_all(std::array<T, Capacity>& out) {
        std::size_t count = full_ ? Capacity : (write_ + Capacity - read_) % Capacity;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = slots_[(read_ + i) % Capacity];
        read_ = write_ = 0;
        full_ = false;
        return count;
    }

    void drop_each(std::array<T, Capacity>& items, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!(items[i] == end_marker_)) drop_(items[i]);
    }

    void warn_overflow(std::uint64_t overflow) {
        if (warning_period_ > 0 && overflow % static_cast<std::uint64_t>(warning_period_) == 0)
            CORVALA_WARNING("ActivityQueue overflow (size=%i, #overflow=%lu): result in loss of "
                            "operations",
                            static_cast<int>(Capacity), static_cast<unsigned long>(overflow));
    }

    const T end_marker_;
    const int warning_period_;
    const DropCallback drop_;
    std::atomic<bool> must_stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::array<T, Capacity> slots_{};
    std::uint64_t dropped_count_ = 0;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
    bool full_ = false;
    bool finished_ = false;
    std::uint64_t overflow_count_ = 0;
};
