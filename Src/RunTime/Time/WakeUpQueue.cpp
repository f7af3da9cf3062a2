#include "RunTime/Time/WakeUpQueue.h"

#include <algorithm>
#include <bit>
#include <utility>

struct WakeUpQueue::Rooms {
    std::vector<Slot> runs[run_count];
    std::vector<Slot> heap;
    std::vector<handle_t> position;
    std::size_t bytes() const {
        std::size_t slots = heap.capacity();
        for (const std::vector<Slot>& run : runs)
            slots += run.capacity();
        return slots * sizeof(Slot) + position.capacity() * sizeof(handle_t);
    }
};

namespace {
// A queue larger than this gives its rooms back with it: one burst of a huge score does
// not hold the thread's memory for the rest of its life.
constexpr std::size_t most_kept_bytes = std::size_t(16) << 20;

// Trivial, so that it stays readable after the thread's rooms are gone at its exit.
thread_local bool t_rooms_gone = false;
} // namespace

WakeUpQueue::Rooms* WakeUpQueue::kept_rooms() {
    if (t_rooms_gone) return nullptr;
    struct Kept {
        Rooms rooms;
        ~Kept() { t_rooms_gone = true; }
    };
    static thread_local Kept kept;
    return &kept.rooms;
}

void WakeUpQueue::swap_rooms(Rooms& rooms) {
    for (std::size_t r = 0; r < run_count; ++r)
        runs_[r].slots.swap(rooms.runs[r]);
    heap_.swap(rooms.heap);
    position_.swap(rooms.position);
}

void WakeUpQueue::take_kept_rooms() {
    Rooms* kept = kept_rooms();
    if (!kept || kept->runs[0].capacity() == 0) return;
    // On an empty queue's first registration: the handle just taken is all it holds.
    const std::vector<handle_t> taken = std::move(position_);
    swap_rooms(*kept);
    position_.assign(taken.begin(), taken.end());
}

WakeUpQueue::~WakeUpQueue() {
    Rooms* kept = kept_rooms();
    if (!kept) return;
    Rooms mine;
    swap_rooms(mine);
    const std::size_t bytes = mine.bytes();
    if (bytes > most_kept_bytes || bytes <= kept->bytes()) return;
    for (std::vector<Slot>& run : mine.runs)
        run.clear();
    mine.heap.clear();
    mine.position.clear();
    std::swap(*kept, mine);
}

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
    // A free handle is there at nearly every push: taken here, without the call.
    handle_t h = free_handle_;
    if (h != none)
        free_handle_ = position_[h];
    else
        h = new_handle();
    const Slot s{date, priority, h, creation, exe};
    // An empty queue (a lone scope, as a loop's, between its wake-ups) starts its first run
    // again without asking the others.
    if (live_ == 0 && live_runs_ == 0 && heap_.empty()) {
        Run& run = runs_[0];
        if (run.slots.capacity() == 0) take_kept_rooms();
        run.slots.clear();
        run.head = 0;
        locate(h, 0, 0);
        run.slots.push_back(s);
        live_runs_ = 1;
        latest_ = 0;
        top_ = 0;
        live_ = 1;
        window_at_ = window_end_ = 0;
        return h;
    }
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
    if (live_++ == 0 || before(s, top())) top_ = source;
    // Most waits go after the whole window: that case costs the test only.
    if (window_at_ != window_end_ && before(s, window_[window_end_ - 1])) window_push(s);
    return h;
}

void WakeUpQueue::pop() {
    // The last registration out (a lone scope's, at each of its wake-ups): everything is
    // empty again, with no run to settle and no front to look for.
    if (live_ == 1 && top_ != heap_source) {
        Run& run = runs_[top_];
        free_handle(run.slots[run.head].handle);
        run.slots.clear();
        run.head = 0;
        live_ = 0;
        live_runs_ = 0;
        latest_ = run_count;
        top_ = heap_source;
        window_at_ = window_end_ = 0;
        return;
    }
    --live_;
    // The earliest of all is the window's first whenever the window holds it.
    if (window_at_ != window_end_ && window_[window_at_].handle == top().handle) ++window_at_;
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
    const std::size_t source = position_[h] >> source_shift;
    const std::size_t at = position_[h] & index_mask;
    if (window_at_ != window_end_) window_erase(h);
    free_handle(h);
    --live_;
    if (source != heap_source) {
        runs_[source].slots[at].handle = none;
        settle(source);
    } else {
        const Slot last = heap_.back();
        heap_.pop_back();
        if (at < heap_.size()) fill_hole(at, last);
    }
    find_top();
}

void WakeUpQueue::clear() {
    for (std::size_t r = 0; r < run_count; ++r) {
        Run& run = runs_[r];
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
    window_at_ = window_end_ = 0;
}

void WakeUpQueue::fill_window() const {
    const Slot* at[run_count];
    const Slot* end[run_count];
    unsigned runs = live_runs_;
    for (unsigned left = runs; left != 0; left &= left - 1) {
        const auto r = static_cast<std::size_t>(std::countr_zero(left));
        at[r] = runs_[r].slots.data() + runs_[r].head;
        end[r] = runs_[r].slots.data() + runs_[r].slots.size();
    }
    const Slot* heap_front = heap_.empty() ? nullptr : &heap_.front();
    std::size_t count = 0;
    while (count < window_room) {
        const Slot* best = heap_front;
        std::size_t from = heap_source;
        for (unsigned left = runs; left != 0; left &= left - 1) {
            const auto r = static_cast<std::size_t>(std::countr_zero(left));
            while (at[r] != end[r] && at[r]->handle == none)
                ++at[r];
            if (at[r] == end[r]) {
                runs &= ~(1U << r);
                continue;
            }
            if (!best || before(*at[r], *best)) {
                best = at[r];
                from = r;
            }
        }
        if (!best) break;
        window_[count++] = *best;
        if (from == heap_source)
            heap_front = nullptr;
        else
            ++at[from];
    }
    window_at_ = 0;
    window_end_ = count;
}

void WakeUpQueue::window_push(const Slot& s) {
    if (!before(s, window_[window_end_ - 1])) return;
    if (window_end_ == window_room) {
        if (window_at_ == 0) {
            // Full: its last leaves, and what stays is still the order's beginning.
            --window_end_;
        } else {
            std::copy(window_ + window_at_, window_ + window_end_, window_);
            window_end_ -= window_at_;
            window_at_ = 0;
        }
    }
    std::size_t i = window_end_;
    while (i > window_at_ && before(s, window_[i - 1])) {
        window_[i] = window_[i - 1];
        --i;
    }
    window_[i] = s;
    ++window_end_;
}

void WakeUpQueue::window_erase(handle_t h) {
    for (std::size_t i = window_at_; i < window_end_; ++i) {
        if (window_[i].handle != h) continue;
        std::copy(window_ + i + 1, window_ + window_end_, window_ + i);
        --window_end_;
        return;
    }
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
    sift_up(at, s);
}

std::vector<WakeUpQueue::Slot> WakeUpQueue::in_order() const {
    WakeUpQueue copy = *this;
    std::vector<Slot> out;
    out.reserve(live_);
    while (!copy.empty()) {
        out.push_back(copy.top());
        copy.pop();
    }
    return out;
}
