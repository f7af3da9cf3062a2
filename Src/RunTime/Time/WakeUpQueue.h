// The registrations of a global queue, earliest first, in small slots that carry their
// whole ordering key, so that ordering them reads no entry and no executable. Thousands of
// scopes take their registration out and put it back at every wake-up, each a whole delay
// after the date it just ran at: those dates come in order, so most slots join the end of
// one of a few sorted runs and leave from its front, each in constant time. A slot that
// fits behind no run goes to a binary heap beside them; the earliest is the earliest of
// the fronts. No node is allocated: the arrays keep their room. A registration is named
// by a handle that stays valid while its slot moves, so that one can be taken out from
// anywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class SchedulerExecutable;

// Dates closer than this are one date; the order then falls to priority and creation.
constexpr double DATE_EPSILON = 2.220446049250313e-11;

// Date (within DATE_EPSILON), then priority, then creation number.
inline bool date_priority_creation_less(double da, std::int32_t pa, std::uint64_t ca, double db,
                                        std::int32_t pb, std::uint64_t cb) {
    if (db - da > DATE_EPSILON) return true;
    if (da - db > DATE_EPSILON) return false;
    if (pa != pb) return pa < pb;
    return ca < cb;
}

class WakeUpQueue {
public:
    using handle_t = std::uint32_t;
    static constexpr handle_t none = ~handle_t(0);

    struct Slot {
        double date;
        std::int32_t priority;
        // `none` in a slot of the run whose registration was taken out.
        handle_t handle;
        std::uint64_t creation;
        SchedulerExecutable* exe;
    };

    static bool before(const Slot& a, const Slot& b) {
        return date_priority_creation_less(a.date, a.priority, a.creation, b.date, b.priority,
                                           b.creation);
    }

    WakeUpQueue() = default;
    ~WakeUpQueue();
    WakeUpQueue(const WakeUpQueue&) = default;
    WakeUpQueue& operator=(const WakeUpQueue&) = default;

    bool empty() const { return live_ == 0; }
    std::size_t size() const { return live_; }
    // The earliest; the queue is not empty.
    const Slot& top() const { return top_ == heap_source ? heap_.front() : runs_[top_].front(); }
    bool is_top(handle_t h) const { return !empty() && top().handle == h; }

    // The new registration's handle. Allocates only while the queue grows past the room it
    // ever had.
    handle_t push(double date, std::int32_t priority, std::uint64_t creation,
                  SchedulerExecutable* exe);
    // Takes the earliest out; the queue is not empty.
    void pop();
    void erase(handle_t h);
    void clear();
    // Calls `f(slot, k)` for the next `n` registrations (at most `window_room`) in the
    // order they will be taken, k from 0 for the earliest, as far as the runs tell it: of
    // the heap only its earliest takes part. The answer comes from a window of the next
    // registrations kept as the queue changes, merged from the runs again only when it
    // runs short, so that a registration asked for at each of the wake-ups before its own
    // is merged once.
    template <class F>
    void ahead(std::size_t n, F&& f) const;
    static constexpr std::size_t window_room = 32;
    // The registrations in the order they would be taken, for listings.
    std::vector<Slot> in_order() const;

private:
    static constexpr std::size_t run_count = 4;
    static constexpr unsigned source_shift = 29;
    static constexpr handle_t index_mask = (handle_t(1) << source_shift) - 1;
    static constexpr std::size_t heap_source = run_count;

    // Sorted: slots[head] onwards, taken-out slots among them (their handle is `none`).
    struct Run {
        std::vector<Slot> slots;
        std::size_t head = 0;
        const Slot& front() const { return slots[head]; }
    };
    bool live(std::size_t r) const { return live_runs_ >> r & 1U; }

    // Free handles are chained through their own place in `position_`, last freed first.
    handle_t new_handle();
    void free_handle(handle_t h) {
        position_[h] = free_handle_;
        free_handle_ = h;
    }
    void locate(handle_t h, std::size_t source, std::size_t index) {
        position_[h] = static_cast<handle_t>(source << source_shift | index);
    }
    // Which front is the earliest, after a change.
    void find_top();
    // Past the slots taken out at the run's front; the run moves back to the start of its
    // array once its front is past the middle, so the room is never outgrown.
    void settle(std::size_t r);
    void place(std::size_t at, const Slot& s) {
        heap_[at] = s;
        locate(s.handle, heap_source, at);
    }
    void sift_up(std::size_t at, Slot s);
    // The window, merged again from the runs' fronts and the heap's earliest.
    void fill_window() const;
    // A new registration that comes before the window's last joins it in order; one
    // after it leaves the window a true beginning of the order as it is.
    void window_push(const Slot& s);
    void window_erase(handle_t h);
    // Fills the heap's hole at `at` with `s` (its last slot, taken off): the hole sinks to
    // a leaf along the earlier child, then `s` rises from there, mostly not far.
    void fill_hole(std::size_t at, const Slot& s);

    // A queue's first registration takes the rooms the last queue freed on its thread left
    // there, and a queue freed leaves its own when they are larger: an object made after
    // another was freed neither grows the arrays again in its first burst, copying what
    // they hold at each doubling, nor pays the first touch of their pages. Taken at the
    // first registration rather than when made, so that they go to a queue that runs, not
    // to whichever was made first.
    struct Rooms;
    static Rooms* kept_rooms();
    void swap_rooms(Rooms& rooms);
    void take_kept_rooms();

    Run runs_[run_count];
    std::vector<Slot> heap_;
    std::size_t live_ = 0;
    // A run's index, or heap_source.
    std::size_t top_ = heap_source;
    // Bit r: run r holds a slot from its head on.
    unsigned live_runs_ = 0;
    // The live run whose last slot comes latest of all, or run_count when not known: a
    // registration that comes after it joins it at once, without comparing the others.
    std::size_t latest_ = run_count;
    // Where each handle's slot stands: its source above `source_shift`, its index below;
    // for a free handle, the next free one.
    std::vector<handle_t> position_;
    handle_t free_handle_ = none;
    // The look-ahead's window: live registrations in order, from `window_at_` to
    // `window_end_`, the earliest among them first. Every registration taken out leaves
    // it, so it never names one that is gone; empty while nobody looks ahead.
    mutable Slot window_[window_room];
    mutable std::size_t window_at_ = 0;
    mutable std::size_t window_end_ = 0;
};

template <class F>
void WakeUpQueue::ahead(std::size_t n, F&& f) const {
    if (n == 0 || empty()) return;
    if (n > window_room) n = window_room;
    // A registration that came out of the heap behind its front may have become the
    // earliest without the window knowing it.
    if (window_end_ - window_at_ < n || window_[window_at_].handle != top().handle) fill_window();
    const std::size_t count = std::min(n, window_end_ - window_at_);
    for (std::size_t k = 0; k < count; ++k)
        f(window_[window_at_ + k], k);
}
