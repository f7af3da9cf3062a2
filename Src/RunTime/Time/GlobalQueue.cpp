#include "RunTime/Time/GlobalQueue.h"

#include "Base/Error.h"
#include "Base/Prefetch.h"
#include "Platform/Max/ext_clock.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Execution/MessageShells.h"
#include "RunTime/Time/SchedulerHost.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>

bool compare_date_and_exe(const entry_ptr& ea, double da, const entry_ptr& eb, double db) {
    return date_priority_creation_less(da, ea ? ea->priority : 0, ea ? ea->creation : 0, db,
                                       eb ? eb->priority : 0, eb ? eb->creation : 0);
}

bool compare_date_and_exe(const SchedulerKey& a, const SchedulerKey& b) {
    return date_priority_creation_less(a.date, a.priority, a.creation, b.date, b.priority,
                                       b.creation);
}

// An unregistered executable never reaches its queue, which may be gone already.
SchedulerExecutable::~SchedulerExecutable() {
    if (scheduler && registered()) scheduler->remove(this);
}

void SchedulerExecutable::clear() {
    if (scheduler && registered()) scheduler->remove(this);
}

void SchedulerExecutable::clear_current_actions(bool report) {
    if (report) CORVALA_ERROR("clear current action");
    clear();
}

GlobalQueue::GlobalQueue() : clock_(this, clock_entry, message_entry) {}

GlobalQueue::~GlobalQueue() {
    // A scope told to clear takes its own entry out, so walk from a fresh begin each time.
    while (!queue_.empty()) {
        SchedulerExecutable* exe = queue_.top().exe;
        const std::size_t before = queue_.size();
        exe->clear();
        if (queue_.size() == before) take_earliest();
    }
    timer_level_queue_.clear();
}

void GlobalQueue::set_env(SchedulerHost* host) {
    env_ = host;
    clock_.set_env(host);
}

double GlobalQueue::next_date() const {
    return queue_.empty() ? -1.0 : queue_.top().date;
}

void GlobalQueue::wait_until(double date) {
    if (running) return;
    if (armed)
        clock_.Reset();
    else
        armed = true;
    wait_date = date;
    if (!std::isinf(date)) clock_.Wait(date);
}

void GlobalQueue::insert(SchedulerExecutable* exe, const SchedulerKey& key) {
    if (exe->registered()) remove(exe);
    exe->registration_ = queue_.push(key.date, key.priority, key.creation, exe);
    if (!running && queue_.is_top(exe->registration_)) wait_until(key.date);
}

void GlobalQueue::remove(SchedulerExecutable* exe) {
    if (!exe->registered()) return;
    const bool earliest = queue_.is_top(exe->registration_);
    queue_.erase(exe->registration_);
    exe->registration_ = WakeUpQueue::none;
    if (!earliest) return;
    clock_.Reset();
    if (queue_.empty()) {
        armed = false;
        wait_date = -1.0;
    } else if (!running) {
        wait_until(queue_.top().date);
    }
}

bool GlobalQueue::inactive() const {
    return !env_ || env_->killall_activated() || env_->being_destroyed();
}

namespace {

// A wake-up comes from the clock, outside any message of the object: it enters the work
// of the instance whose queue it is, so that its reports go to that object and name the
// scope in progress, as those of a message do.
struct WakeUpScope {
    std::optional<ExecutionScope> scope;
    explicit WakeUpScope(const SchedulerHost* host) {
        if (corvala_core* core = host ? host->reporting_core() : nullptr) scope.emplace(core);
    }
};

} // namespace

void GlobalQueue::wake(GlobalQueue* self, double date, bool lock) {
    try {
        self->clock_callback(date, lock);
    } catch (const std::exception& e) {
        self->running = false;
        CORVALA_ERROR("scheduler wake-up failed: %s", e.what());
    } catch (...) {
        self->running = false;
        CORVALA_ERROR("scheduler wake-up failed");
    }
}

void GlobalQueue::clock_entry(GlobalQueue* self, double date, bool lock) {
    WakeUpScope entered(self->env_);
    if (!lock || !host_clock::runs_on()) {
        wake(self, date, lock);
        return;
    }
    // Read before the wake-up: one that frees the object frees this timer too, which the
    // host then finds dead, and the queue is not read again.
    t_clock* const timer = self->clock_.host_timer();
    // The wake-up just armed, when the host would fire it next with nothing in between,
    // runs here: the round trip through the host's loop and this entry would change
    // nothing but cost as much as the instant itself.
    for (;;) {
        wake(self, date, lock);
        if (!host_clock::take_next_firing(timer)) return;
        date = self->clock_.take_pending();
    }
}

void GlobalQueue::message_entry(GlobalQueue* self, double, bool) {
    WakeUpScope entered(self->env_);
    try {
        self->message_callback();
    } catch (const std::exception& e) {
        CORVALA_ERROR("sending messages failed: %s", e.what());
    } catch (...) {
        CORVALA_ERROR("sending messages failed");
    }
}

void GlobalQueue::clock_callback(double date, bool lock) {
    lateness = clock_.GetExternalTime() - date;
    if (inactive()) return;
    struct Held {
        SchedulerHost* host;
        bool on;
        ~Held() {
            if (on) host->unlock();
        }
    } held{env_, lock};
    if (lock) env_->lock(date);
    if (env_->killall_activated()) {
        clear();
        return;
    }
    struct Running {
        GlobalQueue* q;
        ~Running() { q->running = false; }
    };
    {
        Running r{this};
        run_action_until(date);
    }
    if (!queue_.empty()) wait_until(queue_.top().date);
}

void GlobalQueue::run_action_until(double x) {
    if (queue_.empty() || !env_) return;
    armed = false;
    running = true;
    const double d0 = env_->now();
    if (!(x > 0)) x = std::max(queue_.top().date, d0);
    const double limit = x + RUN_WINDOW;
    double prev = -1.0;
    int count = 0;
    while (!queue_.empty() && queue_.top().date <= limit) {
        env_->start_logical_instant(-1.0);
        struct Instant {
            SchedulerHost* host;
            ~Instant() { host->end_logical_instant(); }
        } instant{env_};
        if (env_->killall_activated()) {
            clear();
            break;
        }
        const double t = queue_.top().date;
        if (t > prev + RUN_WINDOW) {
            count = 0;
            prev = t;
        } else if (count >= PANIC_COUNT) {
            panic();
            return;
        } else {
            ++count;
        }
        SchedulerExecutable* exe = take_earliest();
        warm_ahead();
        exe->run_until(limit);
    }
}

namespace {
// How many registrations ahead of the one about to run are brought into the caches: one
// per link from a scope to the action its instance fires next.
constexpr std::size_t warm_depth = 6;
// Below this many registrations, what the wake-ups read stays in the caches by itself,
// and a thousand groups stepping one by one fire faster without the look-ahead's reads
// and hints than with them.
constexpr std::size_t warm_from = 1024;
} // namespace

// The registrations that come next lie each a few links from its executable, and in a
// full queue none of them is still in the caches: the farthest ahead gets its executable
// brought in, each nearer one the next link, read from what the wake-up before brought,
// so that the next to run finds its whole path warm.
void GlobalQueue::warm_ahead() const {
    if (queue_.size() < warm_from) return;
    queue_.ahead(warm_depth, [](const WakeUpQueue::Slot& slot, std::size_t k) {
        const SchedulerExecutable* exe = slot.exe;
        const int hops = static_cast<int>(warm_depth - 1 - k);
        // An executable is mostly a temporal scope, whose own part lies on both sides of
        // its scheduler part: a wake-up reads from the line before it to its position maps
        // and dates, four lines on; its links to other scopes and variables stay out.
        if (hops == 0)
            prefetch_around(exe, 4);
        else
            exe->warm(hops);
    });
}

void GlobalQueue::panic() {
    CORVALA_ERROR("PANIC (s): too much activities without time progression: abort some activities");
    clear_current_actions();
}

SchedulerExecutable* GlobalQueue::take_earliest() {
    SchedulerExecutable* exe = queue_.top().exe;
    queue_.pop();
    exe->registration_ = WakeUpQueue::none;
    // The executable's own key would otherwise name a registration that is gone.
    exe->key.entry = nullptr;
    return exe;
}

void GlobalQueue::clear() {
    if (armed) {
        clock_.Reset();
        armed = false;
    }
    while (!queue_.empty())
        take_earliest();
}

void GlobalQueue::clear_current_actions() {
    if (!env_) return;
    HostLock hold(*env_, -1.0);
    if (armed) {
        clock_.Reset();
        armed = false;
        wait_date = -1.0;
    }
    const double limit = env_->now() + RUN_WINDOW;
    while (!queue_.empty() && queue_.top().date <= limit) {
        SchedulerExecutable* exe = take_earliest();
        exe->clear_current_actions(true);
    }
}

void GlobalQueue::init_now() {
    if (armed) CORVALA_ERROR("reset time origin while delay pending");
    wait_date = -1.0;
    clock_.init_now();
}

void GlobalQueue::stop_clock_definitely() {
    clock_.inhibit_definitely_clock_callback();
    clear();
}

void GlobalQueue::show(std::ostream& os) const {
    os << "Global Scheduler: \n";
    for (const WakeUpQueue::Slot& s : queue_.in_order()) {
        const SchedulerKey& key = s.exe->key;
        os << ' ' << s.date << " => " << (key.entry ? key.entry->action_name() : std::string())
           << '\'' << (key.entry ? key.entry->creation : 0)
           << " prio:" << (key.entry ? key.entry->priority : 0) << '\n';
    }
}

void GlobalQueue::send_at_timer_level(std::unique_ptr<MessageBatch> batch) {
    if (!env_ || env_->is_protected()) {
        timer_level_queue_.push_back({nullptr, std::move(batch)});
        clock_.schedule_immediate_message();
        return;
    }
    HostLock hold(*env_, -1.0);
    timer_level_queue_.push_back({nullptr, std::move(batch)});
    clock_.schedule_immediate_message();
}

std::unique_ptr<MessageBatch> GlobalQueue::take_batch() {
    if (spare_batches_.empty()) return std::make_unique<MessageBatch>();
    std::unique_ptr<MessageBatch> batch = std::move(spare_batches_.back());
    spare_batches_.pop_back();
    return batch;
}

void GlobalQueue::schedule_immediately_at_timer_level(std::unique_ptr<SchedulerExecutable> job) {
    if (!env_ || env_->is_protected()) {
        timer_level_queue_.push_back({std::move(job), nullptr});
        clock_.schedule_immediate_message();
        return;
    }
    HostLock hold(*env_, -1.0);
    timer_level_queue_.push_back({std::move(job), nullptr});
    clock_.schedule_immediate_message();
}

void GlobalQueue::message_callback() {
    if (!env_ || env_->being_destroyed()) return;
    // Local, so that a send that comes back here finds a list of its own.
    std::vector<TimerLevelJob> due;
    {
        HostLock hold(*env_, -1.0);
        if (timer_level_queue_.empty()) return;
        due.swap(timer_level_queue_);
        timer_level_queue_.swap(idle_jobs_);
    }
    if (env_->killall_activated()) return;
    for (TimerLevelJob& j : due) {
        if (j.job) j.job->run_until(-1.0);
        if (j.batch && env_) env_->send_messages(*j.batch);
    }
    if (!env_ || env_->being_destroyed()) return;
    // Sent batches keep their room, and their messages the room of their arguments.
    constexpr std::size_t kept_batches = 4;
    for (TimerLevelJob& j : due) {
        j.job.reset();
        if (j.batch) j.batch->clear();
    }
    HostLock hold(*env_, -1.0);
    for (TimerLevelJob& j : due)
        if (j.batch && spare_batches_.size() < kept_batches) {
            j.batch->clear();
            spare_batches_.push_back(std::move(j.batch));
        }
    due.clear();
    if (idle_jobs_.capacity() < due.capacity()) idle_jobs_.swap(due);
}

void GlobalQueue::purge_osc() {
    send_at_timer_level(nullptr);
}
