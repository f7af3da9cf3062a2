// The queue of one temporal scope: the waiting entries keyed by dates in the scope's
// beats. The scope takes part in the global queue with one registration only, its
// earliest entry at that entry's date converted to seconds; a pass converts the end of
// the run window into beats and calls back every entry due up to there.
#pragma once

#include "RunTime/GlobalQueue.h"
#include "Tree/duration.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <utility>

class TemporalScope;

class TS_scheduler : public SchedulerExecutable {
public:
    TS_scheduler(GlobalQueue& scheduler, entry_ptr owner);
    ~TS_scheduler() override;

    const entry_ptr& scope() const { return owner_; }
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    // The entry that comes first in this scope; null when none waits.
    const TimedEntry* earliest() const {
        return queue_.empty() ? nullptr : queue_.begin()->first.get();
    }

    void schedule_in(double delay, duration_type unit, const entry_ptr& exe);
    void remove(const entry_ptr& exe);
    void start_waiting_first();
    // x < 0: the scope re-planned itself; the window then ends 1e-4 s after now.
    void run_until(double x) override;
    void clear() override;
    void clear_current_actions(bool report) override;
    void show(std::ostream& os) const;

    virtual double real_beat_position() = 0;
    virtual void advance_time() = 0;
    virtual double beat2sec(double beat) const = 0;
    virtual double beat2sec_left(double beat) const = 0;
    virtual double sec2beat(double date) const = 0;
    // Held for a whole pass, so that a callback dropping the scope's last owner is safe.
    virtual SharedPtr<TemporalScope> as_temporal_scope() { return {}; }

    // Where delays in seconds wait (beats are seconds there); null: this scope.
    TS_scheduler* physical_scope = nullptr;
    // The scope of an entry waiting here in physical time is advanced before its callback.
    virtual void advance_scope_of(TimedEntry&) {}
    // The beat position of the entry's own scope, recorded before its callback.
    virtual double position_for(TimedEntry&) { return real_beat_position(); }

    bool stop_request = false;
    // Whether the pass must end before its next callback; taking it clears it.
    virtual bool take_stop_request();
    std::int64_t panic_count = 0;
    // Callbacks in one pass before the rest waits for the next pass.
    static constexpr int PASS_LIMIT = 1001;

protected:
    SchedulerHost* host() const { return scheduler ? scheduler->env() : nullptr; }

private:
    struct PairLess {
        bool operator()(const std::pair<entry_ptr, double>& a,
                        const std::pair<entry_ptr, double>& b) const {
            return compare_date_and_exe(a.first, a.second, b.first, b.second);
        }
    };
    void cancel_pass();

    std::set<std::pair<entry_ptr, double>, PairLess> queue_;
    entry_ptr owner_;
    bool running_ = false;
};
