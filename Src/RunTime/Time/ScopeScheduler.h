// The queue of one temporal scope: the waiting entries keyed by dates in the scope's
// beats. The scope takes part in the global queue with one registration only, its
// earliest entry at that entry's date converted to seconds; a pass converts the end of
// the run window into beats and calls back every entry due up to there.
//
// The entries wait in a sorted array whose slots carry their whole key, so that neither
// ordering nor taking the earliest reads an entry or a separate node: a scope's own
// instance waits by itself, and the next wait of an instance always comes after what it
// ran, so a slot nearly always joins the end and leaves from the front.
#pragma once

#include "RunTime/Time/GlobalQueue.h"
#include "Tree/duration.h"

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

class SyncScope;
class TemporalScope;

class TS_scheduler : public SchedulerExecutable {
    // First, in the padding the registration leaves at the end of the base: with the
    // fields below, everything a wake-up reads of a scope lies in its first three lines.
public:
    bool stop_request = false;

private:
    bool running_ = false;

    // The synchronised scope is the one kind of scope with a queue: a pass calls its
    // position and conversions directly, not through the interface, at every wake-up.
    friend class SyncScope;
    TS_scheduler(GlobalQueue& scheduler, entry_ptr owner);
    SyncScope& self();

public:
    ~TS_scheduler() override;

    const entry_ptr& scope() const { return owner_; }
    bool empty() const { return head_ == slots_.size(); }
    std::size_t size() const { return slots_.size() - head_; }
    // The entry that comes first in this scope; null when none waits.
    const TimedEntry* earliest() const { return empty() ? nullptr : slots_[head_].entry.get(); }

    void schedule_in(double delay, duration_type unit, const entry_ptr& exe);
    // The queue keeps `exe` itself: an instance's wait hands its entry over.
    void schedule_in(double delay, duration_type unit, entry_ptr&& exe);
    void remove(const entry_ptr& exe);
    void start_waiting_first();
    // The same, knowing already the date in seconds of an entry at `beat` (NaN: none).
    void start_waiting_first(double beat, double date);
    // x < 0: the scope re-planned itself; the window then ends 1e-4 s after now.
    void run_until(double x) override;
    // 1 its earliest slot, 2 that slot's entry, further the entry's own links; with each,
    // what the scope itself reads that many links away.
    void warm(int hops) const override;
    virtual void warm_own(int hops) const { (void)hops; }
    void clear() override;
    void clear_current_actions(bool report) override;
    void show(std::ostream& os) const;

    virtual double real_beat_position() = 0;
    virtual void advance_time() = 0;
    // The position brought up to `now`, the host's present date: what `real_beat_position`
    // answers, for a caller that has read the date already.
    virtual double position_at(double now) = 0;
    virtual double beat2sec(double beat) const = 0;
    virtual double beat2sec_left(double beat) const = 0;
    virtual double sec2beat(double date) const = 0;
    // Held for a whole pass, so that a callback dropping the scope's last owner is safe.
    virtual SharedPtr<TemporalScope> as_temporal_scope() { return {}; }

    // Where delays in seconds wait (beats are seconds there); null: this scope.
    TS_scheduler* physical_scope = nullptr;

    // Whether the pass must end before its next callback; taking it clears it.
    virtual bool take_stop_request();
    std::int64_t panic_count = 0;
    // Callbacks in one pass before the rest waits for the next pass.
    static constexpr int PASS_LIMIT = 1001;

protected:
    SchedulerHost* host() const { return scheduler ? scheduler->env() : nullptr; }

private:
    struct Slot {
        Slot(double d, std::int32_t p, std::uint64_t c, entry_ptr&& e)
            : date(d), priority(p), creation(c), entry(std::move(e)) {}
        double date;
        std::int32_t priority;
        std::uint64_t creation;
        entry_ptr entry;
    };
    // False when an entry of the same key waits already (the entry is then not queued and
    // `exe` is left as it was); otherwise the slot takes `exe` over.
    bool enqueue(entry_ptr& exe, double date, bool& first);
    [[gnu::noinline]] bool insert_sorted(entry_ptr& exe, double date, bool& first);
    entry_ptr take_front();
    void cancel_pass();

    // Sorted from `head_` on; the slots before it were taken.
    std::vector<Slot> slots_;
    std::size_t head_ = 0;
    entry_ptr owner_;
};
