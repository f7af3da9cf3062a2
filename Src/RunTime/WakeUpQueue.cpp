/*
 * Carries out the queue's changes over its sorted runs and its heap. push chooses a place by the
 * runs' last slots, while pop and erase give the handle back, then mark the slot in a run or close
 * the gap in the heap. Both end in find_top, since top_ must name the earliest front before it is
 * read again. Slots that move have their new place written to position_, which is how erase finds
 * them.
 */
#include "RunTime/WakeUpQueue.h"

#include <bit>

// The last freed number is given out first, so a handle must not be used once its registration is
// gone: the next push may give it to another.
WakeUpQueue::handle_t WakeUpQueue::new_handle() {
    if (free_handle_ != none) {
        const handle_t h = free_handle_;
        free_handle_ = position_[h];
        return h;
    }
    position_.push_back(none);
    return static_cast<handle_t>(position_.size() - 1);
}

WakeUpQueue::handle_t WakeUpQueue::push(double date, std::int32_t priority, std::uint64_t creation,
                                        SchedulerExecutable* exe) {
    const handle_t h = new_handle();
    const Slot s{date, priority, h, creation, exe};
    // Behind the run that ends latest before it (the runs stay tight), else in an empty one.
    // Behind the latest of all when it comes after it, as nearly every wait does.
    std::size_t best = run_count;
    if (latest_ != run_count && !before(s, runs_[latest_].slots.back())) {
        best = latest_;
    } else {
        std::size_t latest = run_count, empty = run_count;
        for (std::size_t r = 0; r < run_count; ++r) {
            if (!live(r)) {
                if (empty == run_count) empty = r;
                continue;
            }
            const Slot& back = runs_[r].slots.back();
            // With runs ending at 10, 20 and 30, a date of 25 joins the one ending at 20. A last
            // slot already taken out still counts, as it keeps its key.
            if (!before(s, back) && (best == run_count || before(runs_[best].slots.back(), back)))
                best = r;
            if (latest == run_count || before(runs_[latest].slots.back(), back)) latest = r;
        }
        // Placed behind a run, it comes after every run that ends before it; the runs that
        // end after it keep the latest one.
        if (best == run_count && empty != run_count) {
            best = empty;
            runs_[best].slots.clear();
            runs_[best].head = 0;
            live_runs_ |= 1U << best;
        }
        latest_ = latest;
        if (best != run_count &&
            (latest == run_count || latest == best || !before(s, runs_[latest].slots.back())))
            latest_ = best;
    }
    std::size_t source = heap_source;
    if (best != run_count) {
        std::vector<Slot>& slots = runs_[best].slots;
        locate(h, best, slots.size());
        slots.push_back(s);
        source = best;
    } else {
        heap_.push_back(s);
        sift_up(heap_.size() - 1, s);
    }
    // In a queue that was empty there is no earlier top to compare with, so the count is tested
    // first.
    if (live_++ == 0 || before(s, top())) top_ = source;
    return h;
}

void WakeUpQueue::pop() {
    --live_;
    if (top_ != heap_source) {
        Slot& front = runs_[top_].slots[runs_[top_].head];
        free_handle(front.handle);
        front.handle = none;
        settle(top_);
    } else {
        free_handle(heap_.front().handle);
        const Slot last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) fill_hole(0, last);
    }
    find_top();
}

void WakeUpQueue::erase(handle_t h) {
    // Both parts are read before free_handle, which overwrites position_[h] with the link to the
    // next free handle.
    const std::size_t source = position_[h] >> source_shift;
    const std::size_t at = position_[h] & index_mask;
    free_handle(h);
    --live_;
    if (source != heap_source) {
        runs_[source].slots[at].handle = none;
        settle(source);
    } else {
        const Slot last = heap_.back();
        heap_.pop_back();
        // When the slot taken out was the heap's last, pop_back has already removed it and no hole
        // is left.
        if (at < heap_.size()) fill_hole(at, last);
    }
    find_top();
}

void WakeUpQueue::clear() {
    for (std::size_t r = 0; r < run_count; ++r) {
        Run& run = runs_[r];
        // Slots marked `none` gave their handle back when taken out; freeing it twice would
        // corrupt the chain.
        if (live(r))
            for (std::size_t i = run.head; i < run.slots.size(); ++i)
                if (run.slots[i].handle != none) free_handle(run.slots[i].handle);
        run.slots.clear();
        run.head = 0;
    }
    for (const Slot& s : heap_)
        free_handle(s.handle);
    heap_.clear();
    live_ = 0;
    top_ = heap_source;
    live_runs_ = 0;
    latest_ = run_count;
}

void WakeUpQueue::find_top() {
    top_ = heap_source;
    const Slot* earliest = heap_.empty() ? nullptr : &heap_.front();
    for (unsigned bits = live_runs_; bits != 0; bits &= bits - 1) {
        const std::size_t r = static_cast<std::size_t>(std::countr_zero(bits));
        const Slot& front = runs_[r].front();
        if (!earliest || before(front, *earliest)) {
            earliest = &front;
            top_ = r;
        }
    }
}

void WakeUpQueue::settle(std::size_t r) {
    Run& run = runs_[r];
    const std::size_t n = run.slots.size();
    std::size_t head = run.head;
    while (head < n && run.slots[head].handle == none)
        ++head;
    run.head = head;
    if (head == n) {
        live_runs_ &= ~(1U << r);
        if (latest_ == r) latest_ = run_count;
        return;
    }
    // Slots are moved only when at least half lie before the head: of 3000, at a head of 1500 but
    // not 1499. No more are moved than were passed.
    if (head < 1024 || 2 * head < n) return;
    // Its last slot may be one taken out: the run may end earlier now.
    if (latest_ == r) latest_ = run_count;
    std::size_t to = 0;
    for (std::size_t from = head; from < n; ++from) {
        if (run.slots[from].handle == none) continue;
        run.slots[to] = run.slots[from];
        locate(run.slots[to].handle, r, to);
        ++to;
    }
    run.slots.resize(to);
    run.head = 0;
}

void WakeUpQueue::sift_up(std::size_t at, Slot s) {
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!before(s, heap_[parent])) break;
        place(at, heap_[parent]);
        at = parent;
    }
    place(at, s);
}

void WakeUpQueue::fill_hole(std::size_t at, const Slot& s) {
    const std::size_t n = heap_.size();
    for (std::size_t child = 2 * at + 1; child < n; child = 2 * at + 1) {
        if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
        place(at, heap_[child]);
        at = child;
    }
    // `s` may come from another branch and belong above where the hole began; the rise can go on
    // up to the root.
    sift_up(at, s);
}

std::vector<WakeUpQueue::Slot> WakeUpQueue::in_order() const {
    // Popping a copy leaves this queue as it was, and the handles listed are still its own.
    WakeUpQueue copy = *this;
    std::vector<Slot> out;
    out.reserve(live_);
    while (!copy.empty()) {
        out.push_back(copy.top());
        copy.pop();
    }
    return out;
}
