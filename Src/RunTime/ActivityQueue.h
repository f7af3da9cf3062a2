// A bounded hand-over queue between one producer that must never wait (the audio thread,
// a solver's wake-up) and one worker that waits for work. A full ring is never grown and
// never waited on: with a drop callback the whole backlog is returned and the new item
// kept (the newest work matters most), without one the new item is refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace activity_queue_detail {
// The overflow warning; the reporting road queues it when the caller is real-time.
void warn_overflow(std::size_t capacity, std::uint64_t overflow);
// A side used from a second thread: the ring stays consistent (it is guarded), but the
// caller breaks the one-producer, one-consumer contract its users rely on for ordering.
void report_second_thread(const char* side);
} // namespace activity_queue_detail

// P gives the item type, the capacity and the end marker:
//   using item_t = ...; static constexpr std::size_t capacity = ...;
//   static item_t end_marker(); static bool is_end(const item_t&);
template <typename P>
class ActivityQueue {
public:
    using item_t = typename P::item_t;
    using drop_fn = std::function<void(item_t&)>;

    explicit ActivityQueue(int warning_period = 1, drop_fn drop = {})
        : slots_(P::capacity), warning_period_(warning_period), drop_(std::move(drop)) {}
    ActivityQueue(const ActivityQueue&) = delete;
    ActivityQueue& operator=(const ActivityQueue&) = delete;
    // A consumer still blocked in pop wakes with the end marker.
    ~ActivityQueue() { stop(); }

    // True when the item was queued; false only without a drop callback, and the caller
    // then keeps the item.
    bool push(const item_t& item) {
        claim(producer_, "producer");
        std::unique_lock<std::mutex> hold(lock_);
        if (full()) {
            ++overflow_;
            if (warning_period_ > 0 && overflow_ % static_cast<std::uint64_t>(warning_period_) == 0)
                activity_queue_detail::warn_overflow(P::capacity, overflow_);
            if (!drop_) return false;
            dropped_ += drop_backlog();
        }
        put(item);
        hold.unlock();
        ready_.notify_one();
        return true;
    }

    item_t pop() {
        claim(consumer_, "consumer");
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return !empty_locked(); });
        item_t item = slots_[read_];
        read_ = (read_ + 1) % P::capacity;
        full_ = false;
        return item;
    }

    bool empty() const {
        std::lock_guard<std::mutex> hold(lock_);
        return empty_locked();
    }

    void clear() {
        if (!drop_) return;
        std::lock_guard<std::mutex> hold(lock_);
        dropped_ += drop_backlog();
    }

    // Leaves exactly the end marker in the ring; a second call does nothing.
    void stop() {
        if (must_stop_.exchange(true)) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (drop_)
                dropped_ += drop_backlog();
            else {
                if (full_) ++overflow_;
                dropped_ += queued();
            }
            read_ = 0;
            write_ = 0;
            full_ = false;
            put(P::end_marker());
        }
        ready_.notify_all();
    }

    bool must_stop() const { return must_stop_.load(); }
    bool must_stop(const item_t& item) const { return must_stop() || P::is_end(item); }

    // Pushes that found the ring full, and items lost to overflow, clear or stop.
    std::uint64_t overflow_count() const {
        std::lock_guard<std::mutex> hold(lock_);
        return overflow_;
    }
    std::uint64_t dropped_count() const {
        std::lock_guard<std::mutex> hold(lock_);
        return dropped_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> hold(lock_);
        return queued();
    }

private:
    bool empty_locked() const { return read_ == write_ && !full_; }
    bool full() const { return read_ == write_ && full_; }
    std::size_t queued() const {
        if (full_) return P::capacity;
        return (write_ + P::capacity - read_) % P::capacity;
    }

    void put(const item_t& item) {
        slots_[write_] = item;
        write_ = (write_ + 1) % P::capacity;
        full_ = write_ == read_;
    }

    std::uint64_t drop_backlog() {
        const std::size_t n = queued();
        for (std::size_t i = 0; i < n; ++i)
            drop_(slots_[(read_ + i) % P::capacity]);
        read_ = 0;
        write_ = 0;
        full_ = false;
        return n;
    }

    // The first thread to use a side owns it; another one is reported once.
    void claim(std::atomic<std::thread::id>& side, const char* name) {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id none{};
        if (side.compare_exchange_strong(none, me) || none == me) return;
        if (!misuse_reported_.exchange(true)) activity_queue_detail::report_second_thread(name);
    }

    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
    bool full_ = false;
    std::vector<item_t> slots_;
    std::uint64_t overflow_ = 0;
    std::uint64_t dropped_ = 0;
    int warning_period_;
    drop_fn drop_;
    std::atomic<bool> must_stop_{false};
    std::atomic<std::thread::id> producer_{};
    std::atomic<std::thread::id> consumer_{};
    std::atomic<bool> misuse_reported_{false};
};
