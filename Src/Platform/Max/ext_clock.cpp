#include "Platform/Max/ext_clock.h"

#include "Base/ExecutionState.h"
#include "Base/ReportQueue.h"
#include "Base/ThreadStart.h"
#include "Platform/Max/ext_class.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/ext_defer.h"
#include "Platform/Max/ext_object.h"
#include "Platform/Max/ext_time.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace host_clock {
namespace {

constexpr double UNSET = std::numeric_limits<double>::quiet_NaN();

// A clock of the binding. The owner's handle, a place in the list of pending changes
// and a place in the date queue each hold a reference, so a clock freed while the
// scheduler still sees it is deleted only when the scheduler lets it go.
struct Clock : t_object {
    host_call::Callable fn;
    DirectTask direct = nullptr;
    void* owner = nullptr;
    std::atomic<int> refs{1};

    // The last request (a date, or UNSET) and its stamp, written together by arm and
    // unset under the spin flag; the stamp orders requests across all clocks.
    std::atomic_flag spin;
    double requested = UNSET;
    std::uint64_t stamp = 0;
    std::atomic<std::uint64_t> current_stamp{0};

    std::atomic<bool> queued{false};
    std::atomic<bool> dead{false};
    std::atomic<bool> firing{false};
    std::atomic<std::thread::id> firing_thread{};
    Clock* next_changed = nullptr;

    // Owned by whoever runs the queue (the driver lock).
    bool in_queue = false;
    double queue_date = 0;
    std::uint64_t queue_stamp = 0;
};

struct Entry {
    double date;
    std::uint64_t stamp;
    Clock* clock;
    bool operator<(const Entry& o) const {
        return std::tie(date, stamp) < std::tie(o.date, o.stamp);
    }
};

// The armed clocks in date order, the earliest at `head_`. A clock that fires re-arms for
// a later date, which nearly always joins the end: a wake-up takes the front and appends,
// with neither a node nor a rebalancing of a tree. The taken places are dropped once they
// are half the array, so the room is never outgrown.
class DateQueue {
public:
    // The room the dropping of taken places keeps it to, with a few dozen armed clocks: a
    // steady run then allocates nothing.
    DateQueue() { entries_.reserve(2 * kept_taken); }

    bool empty() const { return head_ == entries_.size(); }
    std::size_t size() const { return entries_.size() - head_; }
    const Entry& front() const { return entries_[head_]; }
    const Entry* begin() const { return entries_.data() + head_; }
    const Entry* end() const { return entries_.data() + entries_.size(); }

    void pop_front() {
        if (++head_ == entries_.size()) {
            entries_.clear();
            head_ = 0;
        } else if (head_ >= kept_taken && 2 * head_ >= entries_.size()) {
            entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(head_));
            head_ = 0;
        }
    }
    // Entries never tie: every request has a stamp of its own.
    [[gnu::always_inline]] void insert(const Entry& e) {
        if (empty()) {
            entries_.clear();
            head_ = 0;
        }
        if (entries_.empty() || !(e < entries_.back())) {
            entries_.push_back(e);
            return;
        }
        const auto at =
            std::upper_bound(entries_.begin() + std::ptrdiff_t(head_), entries_.end(), e);
        if (at == entries_.begin() + std::ptrdiff_t(head_) && head_ > 0) {
            entries_[--head_] = e;
            return;
        }
        entries_.insert(at, e);
    }
    // Takes out the entry of that date and stamp, when it is there.
    void erase(const Entry& e) {
        const auto first = entries_.begin() + std::ptrdiff_t(head_);
        const auto at = std::lower_bound(first, entries_.end(), e);
        if (at == entries_.end() || e < *at) return;
        if (at == first)
            pop_front();
        else
            entries_.erase(at);
    }
    void clear() {
        entries_.clear();
        head_ = 0;
    }

private:
    static constexpr std::size_t kept_taken = 64;
    std::vector<Entry> entries_;
    std::size_t head_ = 0;
};

struct Scheduler {
    std::atomic<Clock*> changed{nullptr};
    std::atomic<std::uint64_t> next_stamp{1};
    std::recursive_mutex driver; // a callback may look at the queue
    DateQueue queue;             // under the driver lock
    sem_t wake;
    pthread_t thread{};
    std::atomic<bool> thread_running{false};
    std::atomic<bool> stopping{false};
    std::mutex thread_mutex; // start and stop of the thread
    std::mutex idle_mutex;   // the hook's setting and its calls
    std::function<void()> idle_hook;

    // Under the driver lock. A host loop's advance that lets a task run its clock's next
    // firing itself (`take_next_firing`) says up to when, and how many rounds of its own
    // loop it still has; null otherwise.
    long* rounds_left = nullptr;
    double run_on_limit = 0;
    // The running task's request of its clock while it would come first and may run in
    // place: not in the queue until something else reads or changes the queue, which
    // places it first (`place_kept`); null clock when none.
    Entry kept{0, 0, nullptr};

    Scheduler() { sem_init(&wake, 0, 0); }
};

[[gnu::always_inline]] inline Scheduler& scheduler() {
    static Scheduler* s = new Scheduler; // clocks may be freed during static destruction
    return *s;
}

// Stops the scheduler thread before the statics it uses are destroyed.
struct ThreadStopper {
    ~ThreadStopper() { stop_thread(); }
} thread_stopper;

thread_local bool on_scheduler = false;

// Runs more than this many callbacks at one date and a clock that re-arms itself with
// no delay would hold simulated time still for ever.
constexpr long MAX_FIRINGS_AT_ONE_DATE = 100000;

void release(Clock* c) {
    if (c->refs.fetch_sub(1) == 1) delete c;
}

// Held for a few stores at most; a thread that keeps losing lets the holder run.
void lock_spin(Clock* c) {
    for (int tries = 0; c->spin.test_and_set(std::memory_order_acquire); ++tries) {
        if (tries < 64)
            __builtin_ia32_pause();
        else
            std::this_thread::yield();
    }
}

void unlock_spin(Clock* c) {
    c->spin.clear(std::memory_order_release);
}

void push_change(Clock* c) {
    if (c->queued.exchange(true)) return;
    Scheduler& s = scheduler();
    c->refs.fetch_add(1);
    Clock* head = s.changed.load();
    do {
        c->next_changed = head;
    } while (!s.changed.compare_exchange_weak(head, c));
    if (!head && s.thread_running.load()) sem_post(&s.wake);
}

// The kept request goes into the queue as its request would have, unless the clock was
// asked for something else since. Driver lock held; the firing in progress still holds
// the clock.
[[gnu::noinline]] void place_kept(Scheduler& s) {
    const Entry e = s.kept;
    s.kept.clock = nullptr;
    Clock* c = e.clock;
    if (c->current_stamp.load() != e.stamp || c->dead.load()) return;
    s.queue.insert(e);
    c->in_queue = true;
    c->queue_date = e.date;
    c->queue_stamp = e.stamp;
    c->refs.fetch_add(1);
}

inline void settle_kept(Scheduler& s) {
    if (s.kept.clock) place_kept(s);
}

// Whether the firing task's new request may wait outside the queue: the driver offers to
// let it run in place, it would be the queue's first, and nothing is pending to go before.
bool may_keep(const Scheduler& s, const Clock* c, double date) {
    return s.rounds_left && *s.rounds_left > 0 && c->firing.load() && !s.kept.clock &&
           !c->in_queue && !c->dead.load() && !s.changed.load(std::memory_order_acquire) &&
           date > host_time::now_ms() && date <= s.run_on_limit &&
           (s.queue.empty() || date < s.queue.front().date);
}

// Puts a clock's last request into the date queue, in place of the one it had there.
// Driver lock held.
void apply_request(Scheduler& s, Clock* c) {
    settle_kept(s);
    lock_spin(c);
    const double date = c->requested;
    const std::uint64_t stamp = c->stamp;
    unlock_spin(c);
    if (c->in_queue) {
        s.queue.erase(Entry{c->queue_date, c->queue_stamp, c});
        c->in_queue = false;
        release(c);
    }
    if (!c->dead.load() && !std::isnan(date)) {
        s.queue.insert(Entry{date, stamp, c});
        c->in_queue = true;
        c->queue_date = date;
        c->queue_stamp = stamp;
        c->refs.fetch_add(1);
    }
}

void request(Clock* c, double date) {
    Scheduler& s = scheduler();
    lock_spin(c);
    c->requested = date;
    const std::uint64_t stamp = c->stamp = s.next_stamp.fetch_add(1);
    c->current_stamp.store(stamp);
    unlock_spin(c);
    // A callback runs on the driver's thread, which holds the driver lock: what it arms
    // goes into the queue at once, without the list of changes another thread needs. A
    // change of the clock that another thread left in the list is applied again later,
    // from the clock's last request, which changes nothing.
    if (on_scheduler) {
        if (may_keep(s, c, date))
            s.kept = Entry{date, stamp, c};
        else
            apply_request(s, c);
        return;
    }
    push_change(c);
}

// Applies the pending requests to the date queue. Driver lock held.
[[gnu::noinline]] void drain_changes(Scheduler& s) {
    Clock* list = s.changed.exchange(nullptr);
    while (list) {
        Clock* c = list;
        list = c->next_changed;
        c->queued.store(false);
        apply_request(s, c);
        release(c);
    }
}

// Mostly nothing is pending: that answer costs one load, not the exchange and the call.
inline void drain(Scheduler& s) {
    settle_kept(s);
    if (s.changed.load(std::memory_order_acquire)) drain_changes(s);
}

void run_callback(Clock* c) {
    try {
        if (c->direct) {
            c->direct(c->fn.raw, c->owner);
            return;
        }
        host_call::Arg arg = host_call::make_arg(c->owner);
        host_call::CallStatus status = c->fn.call(&arg, 1);
        if (status != host_call::CallStatus::ok)
            error("clock: callback not called: %s", host_call::status_text(status));
    } catch (const std::exception& e) {
        error("clock: callback failed: %s", e.what());
    } catch (...) {
        error("clock: callback failed");
    }
}

// Fires the clocks due up to `limit`, in date order; answers whether any fired. Driver
// lock held.
bool fire_due(Scheduler& s, double limit, bool simulated) {
    bool was_on_scheduler = on_scheduler;
    on_scheduler = true;
    double last_date = -std::numeric_limits<double>::infinity();
    long at_last_date = 0;
    bool fired = false;
    for (;;) {
        drain(s);
        if (s.queue.empty()) break;
        const Entry e = s.queue.front();
        if (e.date > limit) break;
        // Work due at the present date comes before anything later: what it queues on
        // ending is read again first.
        if (simulated && e.date > host_time::now_ms() && host_time::settle()) continue;
        if (e.date == last_date) {
            if (++at_last_date > MAX_FIRINGS_AT_ONE_DATE) {
                error("clock: more than %ld callbacks at %g ms; the rest wait for the next "
                      "advance",
                      MAX_FIRINGS_AT_ONE_DATE, e.date);
                break;
            }
        } else {
            last_date = e.date;
            at_last_date = 0;
        }
        s.queue.pop_front();
        fired = true;
        Clock* c = e.clock;
        c->in_queue = false; // its queue reference now covers the firing
        if (simulated) host_time::advance_simulated(e.date);
        // Marked firing before the checks: a free on another thread that marks the clock
        // dead after them waits for the callback to end.
        c->firing_thread.store(std::this_thread::get_id());
        c->firing.store(true);
        if (c->current_stamp.load() == e.stamp && !c->dead.load()) {
            run_callback(c);
            settle_kept(s);
        }
        c->firing.store(false);
        c->firing.notify_all();
        release(c);
    }
    on_scheduler = was_on_scheduler;
    return fired;
}

void thread_loop() {
    Scheduler& s = scheduler();
    while (!s.stopping.load()) {
        double next = 0;
        bool armed = false;
        bool fired = false;
        {
            std::lock_guard<std::recursive_mutex> lock(s.driver);
            fired = fire_due(s, host_time::now_ms(), false);
            drain(s);
            if (!s.queue.empty()) {
                armed = true;
                next = s.queue.front().date;
            }
        }
        // Outside the driver lock: the hook may take locks that callbacks take under it.
        if (fired) {
            std::lock_guard<std::mutex> lock(s.idle_mutex);
            if (s.idle_hook) {
                try {
                    s.idle_hook();
                } catch (const std::exception& e) {
                    error("clock: the idle hook failed: %s", e.what());
                } catch (...) {
                    error("clock: the idle hook failed");
                }
            }
        }
        if (s.stopping.load()) break;
        if (!armed) {
            while (sem_wait(&s.wake) != 0 && errno == EINTR) {
            }
            continue;
        }
        auto deadline = host_time::steady_point(next).time_since_epoch();
        timespec ts;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline);
        ts.tv_sec = time_t(secs.count());
        ts.tv_nsec =
            long(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - secs).count());
        while (sem_clockwait(&s.wake, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {
        }
    }
}

void destroy(t_object* x) {
    auto* c = static_cast<Clock*>(x);
    host_object::retire(c);
    c->dead.store(true);
    request(c, UNSET);
    // The owner is usually freed next: a callback running on another thread must end
    // before this returns. A clock freed from its own callback does not wait.
    // The owner's reference, still held, keeps the clock alive while this waits.
    // The rule this relies on: a clock is never freed while holding a lock its callback
    // takes. A wait that lasts is that rule broken (a deadlock): it is said once.
    if (c->firing.load() && c->firing_thread.load() != std::this_thread::get_id()) {
        const auto said_after = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (c->firing.load() && std::chrono::steady_clock::now() < said_after)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (c->firing.load())
            error("clock_free: waiting for a callback of the clock for 2 s: is the clock "
                  "freed under a lock its callback takes?");
        while (c->firing.load())
            c->firing.wait(true);
    }
    release(c);
}

t_class* clock_class() {
    static t_class* k = host_class::internal_class("clock", destroy);
    return k;
}

// A report of the arming calls: queued when the caller is a real-time thread.
void arming_error(const char* text) {
    if (ExecutionState::current().real_time)
        queue_report(ConsoleLineKind::error, 0, text);
    else
        error("%s", text);
}

// Arming and unsetting come from the audio thread: no lock of the live set, only the
// clock's own header. A clock is armed only by its owner, which frees it last.
Clock* as_armable_clock(t_clock* x, const char* call) {
    if (x && x->o_class == clock_class()) {
        auto* c = static_cast<Clock*>(x);
        if (!c->dead.load(std::memory_order_acquire)) return c;
    }
    arming_error(call);
    return nullptr;
}

} // namespace

t_clock* make(void* owner, host_call::Callable fn, DirectTask direct) {
    if (!fn || fn.arity != 1 || fn.kinds[0] != host_call::ParamKind::pointer) {
        error("clock_new: the task must take the owner alone");
        return nullptr;
    }
    auto* c = new Clock;
    host_object::init_header(c, clock_class());
    c->fn = fn;
    c->direct = direct;
    c->owner = owner;
    return c;
}

namespace {
// What an advance offers to the tasks it fires (see `take_next_firing`), for its length.
class RunOn {
public:
    RunOn(Scheduler& s, double limit_ms, long* rounds_left) : s_(s) {
        s.rounds_left = rounds_left;
        s.run_on_limit = limit_ms;
        state::runs_on.store(rounds_left != nullptr, std::memory_order_relaxed);
    }
    ~RunOn() {
        s_.rounds_left = nullptr;
        state::runs_on.store(false, std::memory_order_relaxed);
    }
    RunOn(const RunOn&) = delete;
    RunOn& operator=(const RunOn&) = delete;

private:
    Scheduler& s_;
};
} // namespace

void advance_to(double date_ms) {
    if (host_time::mode() != host_time::Mode::simulated) {
        error("host clock: time only advances on request in simulated time");
        return;
    }
    if (on_scheduler) {
        error("host clock: time cannot advance from inside a clock callback");
        return;
    }
    if (std::isnan(date_ms)) return;
    Scheduler& s = scheduler();
    std::lock_guard<std::recursive_mutex> lock(s.driver);
    // Nothing runs between two firings of one advance: a task may run its next ones
    // itself, as many as come.
    long unbounded = std::numeric_limits<long>::max();
    RunOn run_on(s, date_ms, &unbounded);
    fire_due(s, date_ms, true);
    while (date_ms > host_time::now_ms() && host_time::settle())
        fire_due(s, host_time::now_ms(), true);
    host_time::advance_simulated(date_ms);
}

bool advance_to_next(double limit_ms, long* rounds_left) {
    Scheduler& s = scheduler();
    std::unique_lock<std::recursive_mutex> lock(s.driver);
    drain(s);
    if (s.queue.empty()) return false;
    const double date_ms = s.queue.front().date;
    if (date_ms > limit_ms) return false;
    // What advance_to would refuse, it refuses with its own words, outside the lock as
    // there.
    if (host_time::mode() != host_time::Mode::simulated || on_scheduler) {
        lock.unlock();
        advance_to(date_ms);
        return true;
    }
    RunOn run_on(s, limit_ms, rounds_left);
    fire_due(s, date_ms, true);
    while (date_ms > host_time::now_ms() && host_time::settle())
        fire_due(s, host_time::now_ms(), true);
    host_time::advance_simulated(date_ms);
    return true;
}

bool take_next_firing(t_clock* x) {
    // Only the thread that fires the clocks, inside an advance, sees these set.
    if (!on_scheduler) return false;
    Scheduler& s = scheduler();
    auto* c = static_cast<Clock*>(x);
    if (s.kept.clock == c) {
        // Nothing read or changed the queue since it was kept: it still comes first.
        if (c->current_stamp.load() == s.kept.stamp && !c->dead.load() &&
            !s.changed.load(std::memory_order_acquire) && s.rounds_left && *s.rounds_left > 0 &&
            host_time::state::held_seen.load() == 0 && host_defer::pending() == 0) {
            s.kept.clock = nullptr;
            --*s.rounds_left;
            host_time::advance_simulated(s.kept.date);
            return true;
        }
        place_kept(s);
    }
    if (!s.rounds_left || *s.rounds_left <= 0 || !c->firing.load() || c->dead.load() ||
        s.changed.load(std::memory_order_acquire) || s.queue.empty())
        return false;
    // The request has the newest stamp: at the front, every other clock comes later.
    const Entry e = s.queue.front();
    if (e.clock != c || e.date > s.run_on_limit || !(e.date > host_time::now_ms()) ||
        c->current_stamp.load() != e.stamp)
        return false;
    // What the host's loop would do between the two advances: deferred calls first, and
    // a held computation that keeps time from moving on.
    if (host_time::state::held_seen.load() != 0 || host_defer::pending() != 0) return false;
    s.queue.pop_front();
    c->in_queue = false;
    release(c); // the firing in progress still holds the clock
    --*s.rounds_left;
    host_time::advance_simulated(e.date);
    return true;
}

bool next_date(double* date_ms) {
    Scheduler& s = scheduler();
    std::lock_guard<std::recursive_mutex> lock(s.driver);
    drain(s);
    if (s.queue.empty()) return false;
    if (date_ms) *date_ms = s.queue.front().date;
    return true;
}

std::size_t armed_count() {
    Scheduler& s = scheduler();
    std::lock_guard<std::recursive_mutex> lock(s.driver);
    drain(s);
    return s.queue.size();
}

void set_idle_hook(std::function<void()> hook) {
    Scheduler& s = scheduler();
    std::lock_guard<std::mutex> lock(s.idle_mutex);
    s.idle_hook = std::move(hook);
}

void start_thread() {
    Scheduler& s = scheduler();
    std::lock_guard<std::mutex> lock(s.thread_mutex);
    if (s.thread_running.load()) return;
    while (sem_trywait(&s.wake) == 0) {
    }
    s.stopping.store(false);
    // Clock callbacks run score code: the thread gets the evaluation stack.
    if (!start_joinable_thread(s.thread, "host scheduler", 0, thread_loop)) return;
    s.thread_running.store(true);
}

void stop_thread() {
    Scheduler& s = scheduler();
    std::lock_guard<std::mutex> lock(s.thread_mutex);
    if (!s.thread_running.load()) return;
    s.stopping.store(true);
    sem_post(&s.wake);
    pthread_join(s.thread, nullptr);
    s.thread_running.store(false);
}

std::size_t disarm_all() {
    Scheduler& s = scheduler();
    std::lock_guard<std::recursive_mutex> lock(s.driver);
    drain(s);
    std::size_t n = s.queue.size();
    for (const Entry& e : s.queue) {
        e.clock->in_queue = false;
        release(e.clock);
    }
    s.queue.clear();
    return n;
}

} // namespace host_clock

void clock_fdelay(t_clock* x, double ms) {
    host_clock::Clock* c = host_clock::as_armable_clock(x, "clock_fdelay: not a live clock");
    if (!c) return;
    if (std::isnan(ms)) {
        host_clock::arming_error("clock_fdelay: the delay is not a number");
        return;
    }
    host_clock::request(c, host_time::now_ms() + (ms > 0 ? ms : 0.0));
}

void clock_delay(t_clock* x, long ms) {
    clock_fdelay(x, double(ms));
}

void clock_unset(t_clock* x) {
    if (host_clock::Clock* c = host_clock::as_armable_clock(x, "clock_unset: not a live clock"))
        host_clock::request(c, host_clock::UNSET);
}

long gettime() {
    return long(host_time::now_ms());
}

void clock_getftime(double* time) {
    if (time) *time = host_time::now_ms();
}

bool systhread_istimerthread() {
    return host_clock::on_scheduler;
}
