/*
 * Runs the timed entries of one temporal scope. Entries wait in queue_ under beat dates, while the
 * scope itself waits in the global queue under the date in seconds of its first entry, held in
 * key. schedule_in adds entries, and run_until runs those that are due and then registers the
 * scope again. Whatever changes the first entry must renew that registration, except during a
 * pass, which does so at its end.
 */
#include "RunTime/ScopeScheduler.h"

#include "Base/Error.h"
#include "RunTime/SchedulerHost.h"
#include "RunTime/SpareNodes.h"
#include "RunTime/TemporalScope.h"

#include <cmath>

TS_scheduler::TS_scheduler(GlobalQueue& scheduler_, entry_ptr owner)
    : SchedulerExecutable(&scheduler_), owner_(std::move(owner)) {}

TS_scheduler::~TS_scheduler() {
    clear();
    owner_.reset();
}

void TS_scheduler::start_waiting_first() {
    if (running_) return;
    // The old registration is removed while key still holds the values it was made with; key is
    // overwritten only afterwards.
    if (key.entry) scheduler->remove(this);
    if (queue_.empty()) {
        key.entry.reset();
        return;
    }
    const auto& first = *queue_.begin();
    const double h = first.second;
    SchedulerHost* env = host();
    const double now = env ? env->now() : 0.0;
    // A head entry already reached is due now; otherwise its beat date is converted. A date too
    // far in the past is then raised to now.
    double s = real_beat_position() >= h ? now : beat2sec(h);
    // An unusable date leaves the scope out until it is re-planned or something earlier
    // arrives; the key keeps its entry, as registration elsewhere expects.
    if (!std::isfinite(s)) return;
    if (s + RUN_WINDOW < now) s = now;
    key = SchedulerKey(first.first, s);
    scheduler->insert(this, key);
}

namespace {

// Takes an entry out; its node is kept for the next wait.
template <class Queue>
void drop(Queue& queue, typename Queue::iterator at) {
    auto node = queue.extract(at);
    // The spare node must drop its reference, or it would keep the finished entry alive.
    node.value().first.reset();
    SpareNodes<Queue>::keep(std::move(node));
}

} // namespace

void TS_scheduler::schedule_in(double delay, duration_type unit, const entry_ptr& exe) {
    // An absolute delay is handed to the physical scope, if there is another one, and the entry is
    // marked so that run_until knows where it waited.
    if (unit == ABSOLUTE && physical_scope && physical_scope != this) {
        exe->waiting_in_physical_time = true;
        physical_scope->schedule_in(delay, unit, exe);
        return;
    }
    // The delay counts from the current position: at beat 4, a delay of 1.5 gives beat 5.5.
    const double date = real_beat_position() + delay;
    auto node = SpareNodes<decltype(queue_)>::take();
    if (node.empty()) {
        auto [at, fresh] = queue_.emplace(exe, date);
        if (fresh && at == queue_.begin()) start_waiting_first();
        return;
    }
    node.value() = {exe, date};
    auto placed = queue_.insert(std::move(node));
    // A refused duplicate gives its node back to the spares, with the entry released first.
    if (!placed.inserted) {
        placed.node.value().first.reset();
        SpareNodes<decltype(queue_)>::keep(std::move(placed.node));
        return;
    }
    if (placed.position == queue_.begin()) start_waiting_first();
}

void TS_scheduler::remove(const entry_ptr& exe) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->first.get() != exe.get()) continue;
        drop(queue_, it);
        // Only the loss of the registered entry changes when the scope must wake.
        if (key.entry.get() == exe.get()) start_waiting_first();
        return;
    }
}

void TS_scheduler::clear() {
    if (key.entry) {
        scheduler->remove(this);
        key.entry.reset();
    }
    queue_.clear();
}

void TS_scheduler::clear_current_actions(bool report) {
    if (key.entry) {
        if (report) CORVALA_ERROR("Some temporal scope is stuck");
        scheduler->remove(this);
        key.entry.reset();
    }
    SchedulerHost* env = host();
    const double bound = sec2beat((env ? env->now() : 0.0) + 2 * RUN_WINDOW);
    while (!queue_.empty() && queue_.begin()->second <= bound) {
        // This copy keeps the entry alive after the erase. Erasing before terminate means that
        // terminate may itself change the queue.
        entry_ptr exe = queue_.begin()->first;
        if (report) {
            const std::string name = exe->action_name();
            CORVALA_WARNING("canceling action %s", name.c_str());
        }
        queue_.erase(queue_.begin());
        exe->terminate();
    }
}

void TS_scheduler::cancel_pass() {
    CORVALA_ERROR("Problematic discontinuity in beat2sec conversion");
    CORVALA_INTERNAL_ERROR();
    clear_current_actions(true);
}

void TS_scheduler::run_until(double x) {
    // A callback may release the last other reference to the scope, so one is held for the whole
    // pass.
    SharedPtr<TemporalScope> hold = as_temporal_scope();
    advance_time();
    SchedulerHost* env = host();
    // A negative x means up to the present plus RUN_WINDOW; otherwise x is the limit in seconds.
    const double limit = x < 0 ? (env ? env->now() : 0.0) + RUN_WINDOW : x;
    const double bound = sec2beat(limit);
    if (queue_.empty()) {
        if (key.entry) {
            CORVALA_WARNING("Potential problem: mismatch in scheduler queue. ry to recover");
            key.entry.reset();
        }
        return;
    }
    if (key.entry) {
        scheduler->remove(this);
        key.entry.reset();
    }
    panic_count = 0;
    running_ = true;
    // Resets the flag on early returns and exceptions too; left set, it would block every later
    // registration.
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{running_};
    int count = 0;
    double prev = -1.0;
    // The head is read afresh each time, since callbacks may add or remove entries.
    while (!queue_.empty() && queue_.begin()->second <= bound) {
        const double h = queue_.begin()->second;
        if (take_stop_request()) break;
        // An infinite beat date cannot be compared usefully with the bound, so it is turned back
        // into seconds, trying the limit from the left and then a point just before. If none is
        // finite, the pass ends, or is cancelled when nothing has run yet.
        if (std::isinf(h)) {
            double s = beat2sec(h);
            if (std::isinf(s)) s = beat2sec_left(h);
            if (std::isinf(s)) s = beat2sec_left(h - 5e-4);
            if (std::isinf(s)) {
                if (count > 0) break;
                cancel_pass();
                return;
            }
            if (s > limit) break;
        }
        // With a positive x, a gap of at least RUN_WINDOW since the previous entry closes the
        // logical instant. As prev follows each entry, a chain of closer ones stays in one
        // instant.
        if (x > 0 && count > 0 && h >= prev + RUN_WINDOW && env) {
            env->empty_logical_instant();
            advance_time();
        }
        // Held here and taken out before its callback, so the entry can schedule itself again.
        entry_ptr exe = queue_.begin()->first;
        drop(queue_, queue_.begin());
        // After PASS_LIMIT callbacks the next due entry is terminated instead of run, and the rest
        // stay queued.
        if (count == PASS_LIMIT) {
            ++panic_count;
            CORVALA_ERROR("PANIC (ts): too much activities (%d) without time progression (%li in "
                          "a row): abort some activities",
                          PASS_LIMIT, static_cast<long>(panic_count));
            exe->terminate();
            break;
        }
        if (exe->waiting_in_physical_time) advance_scope_of(*exe);
        exe->beat_position = position_for(*exe);
        exe->callback();
        ++count;
        panic_count = 0;
        prev = h;
        if (env && env->killall_activated()) {
            clear();
            return;
        }
    }
    // Cleared by hand because start_waiting_first returns at once while the flag is set.
    running_ = false;
    start_waiting_first();
}

void TS_scheduler::show(std::ostream& os) const {
    os << "Scheduler: \n";
    for (const auto& [exe, date] : queue_)
        os << ' ' << date << " => " << exe->action_name() << '\'' << exe->creation
           << " prio:" << exe->priority << '\n';
}

bool TS_scheduler::take_stop_request() {
    // Reading consumes the request, so one made between passes stops the next pass that has a due
    // entry.
    const bool stop = stop_request;
    stop_request = false;
    return stop;
}
