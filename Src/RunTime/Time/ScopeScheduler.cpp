#include "RunTime/Time/ScopeScheduler.h"

#include "Base/Error.h"
#include "Base/Prefetch.h"
#include "Base/SpareBlocks.h"
#include "Exp/Environment/TemporalScope.h"
#include "RunTime/Time/SchedulerHost.h"
#include "RunTime/Time/SyncScope.h"

#include <cmath>
#include <limits>

TS_scheduler::TS_scheduler(GlobalQueue& scheduler_, entry_ptr owner)
    : SchedulerExecutable(&scheduler_), owner_(std::move(owner)) {}

SyncScope& TS_scheduler::self() {
    return static_cast<SyncScope&>(*this);
}

TS_scheduler::~TS_scheduler() {
    clear();
    SpareRooms<Slot>::give(slots_);
    owner_.reset();
}

void TS_scheduler::start_waiting_first() {
    start_waiting_first(std::numeric_limits<double>::quiet_NaN(), 0.0);
}

void TS_scheduler::start_waiting_first(double known_beat, double known_date) {
    if (running_) return;
    if (key.entry) scheduler->remove(this);
    if (empty()) {
        key.entry = nullptr;
        return;
    }
    const Slot& first = slots_[head_];
    const double h = first.date;
    SchedulerHost* env = host();
    const double now = env ? env->now() : 0.0;
    SyncScope& scope = self();
    double s = scope.position_at(now) >= h ? now : h == known_beat ? known_date : scope.beat2sec(h);
    // An unusable date leaves the scope out until it is re-planned or something earlier
    // arrives; the key keeps its entry, as registration elsewhere expects.
    if (!std::isfinite(s)) return;
    if (s + RUN_WINDOW < now) s = now;
    // The slot carries the entry's key already: the entry itself is not read, but asked
    // for now, while the other scopes run, since its wake-up reads it first thing.
    key.entry = first.entry.get();
    prefetch_line(key.entry);
    key.date = s;
    key.priority = first.priority;
    key.creation = first.creation;
    scheduler->insert(this, key);
}

// Placed after the last slot it does not come before, unless the slot just before that
// place orders alike (the same entry waiting again), as an ordered set would do.
bool TS_scheduler::enqueue(entry_ptr& exe, double date, bool& first) {
    const std::int32_t priority = exe->priority;
    const std::uint64_t creation = exe->creation;
    if (empty()) {
        if (slots_.capacity() == 0) slots_ = SpareRooms<Slot>::take();
        slots_.clear();
        head_ = 0;
        slots_.emplace_back(date, priority, creation, std::move(exe));
        first = true;
        return true;
    }
    return insert_sorted(exe, date, first);
}

// Apart, so that the usual wait (the only entry of its scope) pays for none of it.
bool TS_scheduler::insert_sorted(entry_ptr& exe, double date, bool& first) {
    const std::int32_t priority = exe->priority;
    const std::uint64_t creation = exe->creation;
    const auto comes_before = [&](const Slot& b) {
        return date_priority_creation_less(date, priority, creation, b.date, b.priority,
                                           b.creation);
    };
    std::size_t at = slots_.size();
    if (comes_before(slots_.back())) {
        std::size_t lo = head_, hi = slots_.size() - 1;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (comes_before(slots_[mid]))
                hi = mid;
            else
                lo = mid + 1;
        }
        at = lo;
    }
    if (at > head_) {
        const Slot& b = slots_[at - 1];
        if (!date_priority_creation_less(b.date, b.priority, b.creation, date, priority, creation))
            return false;
    }
    first = at == head_;
    if (first && head_ > 0) {
        Slot& s = slots_[--head_];
        s.date = date;
        s.priority = priority;
        s.creation = creation;
        s.entry = std::move(exe);
        return true;
    }
    slots_.emplace(slots_.begin() + static_cast<std::ptrdiff_t>(at), date, priority, creation,
                   std::move(exe));
    return true;
}

// The taken slots are dropped once they are half the array, so the room is never outgrown.
entry_ptr TS_scheduler::take_front() {
    entry_ptr exe = std::move(slots_[head_].entry);
    if (++head_ == slots_.size()) {
        slots_.clear();
        head_ = 0;
    } else if (head_ >= 64 && 2 * head_ >= slots_.size()) {
        slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return exe;
}

void TS_scheduler::schedule_in(double delay, duration_type unit, const entry_ptr& exe) {
    entry_ptr kept = exe;
    schedule_in(delay, unit, std::move(kept));
}

void TS_scheduler::schedule_in(double delay, duration_type unit, entry_ptr&& exe) {
    if (unit == ABSOLUTE && physical_scope && physical_scope != this) {
        exe->waiting_in_physical_time = true;
        physical_scope->schedule_in(delay, unit, std::move(exe));
        return;
    }
    const double date = self().real_beat_position() + delay;
    bool first = false;
    if (enqueue(exe, date, first) && first) start_waiting_first();
}

void TS_scheduler::remove(const entry_ptr& exe) {
    for (std::size_t i = head_; i < slots_.size(); ++i) {
        if (slots_[i].entry.get() != exe.get()) continue;
        if (i == head_)
            (void)take_front();
        else
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
        if (key.entry == exe.get()) start_waiting_first();
        return;
    }
}

void TS_scheduler::clear() {
    if (key.entry) {
        scheduler->remove(this);
        key.entry = nullptr;
    }
    // The entries go after the queue is empty: an instance they free may wait here again.
    std::vector<Slot> gone;
    gone.swap(slots_);
    head_ = 0;
    for (std::size_t i = 0; i < gone.size(); ++i)
        gone[i].entry.reset();
    if (slots_.capacity() == 0) {
        gone.clear();
        slots_.swap(gone);
    } else {
        SpareRooms<Slot>::give(gone);
    }
}

void TS_scheduler::clear_current_actions(bool report) {
    if (key.entry) {
        if (report) CORVALA_ERROR("Some temporal scope is stuck");
        scheduler->remove(this);
        key.entry = nullptr;
    }
    SchedulerHost* env = host();
    const double bound = sec2beat((env ? env->now() : 0.0) + 2 * RUN_WINDOW);
    while (!empty() && slots_[head_].date <= bound) {
        entry_ptr exe = take_front();
        if (report) {
            const std::string name = exe->action_name();
            CORVALA_WARNING("canceling action %s", name.c_str());
        }
        exe->terminate();
    }
}

void TS_scheduler::cancel_pass() {
    CORVALA_ERROR("Problematic discontinuity in beat2sec conversion");
    CORVALA_INTERNAL_ERROR();
    clear_current_actions(true);
}

void TS_scheduler::run_until(double x) {
    SyncScope& scope = self();
    SharedPtr<TemporalScope> hold = scope.as_temporal_scope();
    SchedulerHost* env = host();
    const double now = env ? env->now() : 0.0;
    // The position of the instant, until a callback or a new instant may have moved it.
    double position = scope.position_at(now);
    bool position_current = true;
    const double limit = x < 0 ? now + RUN_WINDOW : x;
    const double bound = scope.sec2beat(limit);
    if (empty()) {
        if (key.entry) {
            CORVALA_WARNING("Potential problem: mismatch in scheduler queue. ry to recover");
            key.entry = nullptr;
        }
        return;
    }
    if (key.entry) {
        scheduler->remove(this);
        key.entry = nullptr;
    }
    panic_count = 0;
    running_ = true;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{running_};
    int count = 0;
    double prev = -1.0;
    // The wake-up was armed at the date the beat-to-second map gives the first entry; the
    // two maps of an eased prediction are inverses only within their sampling, so the
    // position may still read a little short of the entry then. That entry is due all the
    // same: left waiting, it would be registered at the very same date again and again.
    // The entry that ends the pass is registered at the date found for it here.
    double converted_beat = std::numeric_limits<double>::quiet_NaN();
    double converted_date = 0.0;
    const auto due = [&](double h) {
        if (h <= bound) return true;
        if (!std::isfinite(h)) return false;
        converted_beat = h;
        converted_date = scope.beat2sec(h);
        return converted_date <= limit;
    };
    while (!empty() && due(slots_[head_].date)) {
        // A callback may re-plan the scope: a date converted before it is not used.
        converted_beat = std::numeric_limits<double>::quiet_NaN();
        const double h = slots_[head_].date;
        if (scope.take_stop_request()) break;
        if (std::isinf(h)) {
            double s = scope.beat2sec(h);
            if (std::isinf(s)) s = scope.beat2sec_left(h);
            if (std::isinf(s)) s = scope.beat2sec_left(h - 5e-4);
            if (std::isinf(s)) {
                if (count > 0) break;
                cancel_pass();
                return;
            }
            if (s > limit) break;
        }
        if (x > 0 && count > 0 && h >= prev + RUN_WINDOW && env) {
            env->empty_logical_instant();
            position = scope.position_at(env->now());
            position_current = true;
        }
        entry_ptr exe = take_front();
        if (count == PASS_LIMIT) {
            ++panic_count;
            CORVALA_ERROR("PANIC (ts): too much activities (%d) without time progression (%li in "
                          "a row): abort some activities",
                          PASS_LIMIT, static_cast<long>(panic_count));
            exe->terminate();
            break;
        }
        if (!position_current) position = scope.position_at(env ? env->now() : 0.0);
        exe->beat_position = position;
        exe->due_position = h;
        position_current = false;
        exe->callback();
        ++count;
        panic_count = 0;
        prev = h;
        if (env && env->killall_activated()) {
            clear();
            return;
        }
    }
    running_ = false;
    start_waiting_first(converted_beat, converted_date);
}

void TS_scheduler::warm(int hops) const {
    // A scope's own links are one or two hops from it: further on, only its entry's.
    if (hops <= 2) warm_own(hops);
    if (empty()) return;
    const Slot& front = slots_[head_];
    if (hops == 1)
        prefetch_line(&front);
    else if (hops == 2)
        prefetch_bytes(front.entry.get(), sizeof(TimedEntry) + sizeof(void*));
    else if (front.entry)
        front.entry->warm(hops - 2);
}

void TS_scheduler::show(std::ostream& os) const {
    os << "Scheduler: \n";
    for (std::size_t i = head_; i < slots_.size(); ++i) {
        const TimedEntry& exe = *slots_[i].entry;
        os << ' ' << slots_[i].date << " => " << exe.action_name() << '\'' << exe.creation
           << " prio:" << exe.priority << '\n';
    }
}

bool TS_scheduler::take_stop_request() {
    const bool stop = stop_request;
    stop_request = false;
    return stop;
}
