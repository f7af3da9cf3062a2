// The temporal scope that a synchronisation strategy plans: a time in beats for the
// entries waiting in it, converted to and from seconds through what already happened (the
// past maps) and the strategy's prediction (the future maps), which switch at the point
// of the last adjustment. It re-plans on a change of position, tempo or watched variable,
// then runs what became due and re-plans the scopes that follow it.
#pragma once

#include "Exp/Environment/TemporalScope.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "RunTime/Time/ScopeScheduler.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <typeinfo>
#include <utility>
#include <vector>

class SynchroStrategy;
class SyncScope;
using sync_scope_ptr = SharedPtr<SyncScope>;

class SyncScope final : public TemporalScope, public TS_scheduler {
public:
    // start < 0 is not special; date < 0 means now. A reference scope makes this scope
    // one of its dependants for its whole life.
    static sync_scope_ptr make(GlobalQueue& scheduler, SharedPtr<SynchroStrategy> strategy,
                               entry_ptr owner = {}, double start = 0.0,
                               sync_scope_ptr reference = {}, double date = -1.0,
                               bool physical = false);
    ~SyncScope() override;
    // One is made and freed for every group fired at top level: the blocks are kept.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    double now() const;
    double beat2sec(double beat) const override;
    double beat2sec_left(double beat) const override;
    // The conversions keep the prediction's last answers (`apply_kept`): for the
    // scheduler's road and the instants, under the environment's lock.
    double sec2beat(double date) const override;
    void advance_time() override { advance_time_to(now()); }
    double position_at(double t) override {
        advance_time_to(t);
        return position_;
    }
    double real_beat_position() override;
    // Its position maps, then their arrays.
    void warm_own(int hops) const override;
    // Where `advance_time` would bring the position now, without moving it: callers that
    // only read a scope (tempo queries, assignments) must not see a stale position. It
    // writes nothing, not even a kept lookup: expressions may read it on other threads.
    double real_beat_position() const override;
    void set_real_beat_position(double p);
    double beats_in_seconds_from_now(double beats);
    double seconds_in_beats_from_now(double seconds);
    double add_durations(double a, duration_type unit_a, double b, duration_type unit_b);

    void update_ts(var_management* changed) override;
    void update_nims(var_management* changed);
    void set_beat_pos_and_propagate(double p) override;
    void jump_to_beatpos(double p) override;
    void clear_future_nims() override;
    void clear() override;
    void adjust_futurs();
    // The environment stops a pass through the scope interface's flag, the scope itself
    // through its own request: either ends the pass, and both are then cleared.
    bool take_stop_request() override;
    bool earliest_key(std::int32_t& priority, std::uint64_t& creation) const override;
    // The scope, its owner, its strategy and its pending entries, at the current indentation.
    std::ostream& show(std::ostream& os) const;

    // BPM at a beat: the primitive strategy's own, else the slope of the prediction.
    double get_tempo(double beat) const override;
    bool has_predicted_map() const override { return bool(future_sec2beat); }
    const ScalarInterpolatedMap* ideal_tempo() const override;
    const ScalarInterpolatedMap* ideal_beat2sec() const override;
    const ScalarInterpolatedMap* ideal_sec2beat() const override;
    double get_ideal_tempo(double beat) const;

    void attach_vm_parameters(var_management* vm) override;
    // A variable that decides what the scope follows: a change of it asks the strategy (or
    // the computed strategy the scope was made by) to update the scope first.
    void attach_dynamic_parameters(var_management* vm);
    void forget_observed_variables() override;
    void variable_gone(var_management* vm) override;
    void observer_slot_moved(var_management* vm, std::size_t at) override;
    // The variables whose changes re-plan the scope, in the order it began to watch them.
    std::vector<var_management*> watched_variables() const;

    SharedPtr<TemporalScope> as_temporal_scope() override;
    const sync_scope_ptr& reference() const { return reference_; }
    void set_reference(sync_scope_ptr ref);
    const SharedPtr<SynchroStrategy>& strategy() const { return strategy_; }
    // A computed strategy rebuilds the strategy while the scope runs.
    void set_strategy(SharedPtr<SynchroStrategy> strategy);
    // The "@temporalscope" strategy the scope's strategy was computed by, if any.
    SharedPtr<SynchroStrategy> computed_strategy;
    // The scopes that follow this one, in the order they began to (a copy, for listings
    // and checks).
    std::vector<SyncScope*> dependants() const;
    bool has_dependants() const { return first_dependant_ != nullptr; }
    bool is_physical() const { return physical_; }

    // Every wake-up reads the kind of scope, the maps, the adjustment point and the
    // position's date: they follow the queue's own fields at once (the kind in the padding
    // they leave), so that a wake-up reads three lines of a cold scope, not four.
private:
    bool physical_;

public:
    // Written by the strategies.
    sim_t future_sec2beat;
    sim_t future_beat2sec;
    double adjusted_position = 0.0;
    double adjusted_date = 0.0;
    double position_date = 0.0;
    double next_event_position = std::numeric_limits<double>::infinity();
    double next_event_date = std::numeric_limits<double>::infinity();
    // How many times the strategy planned this scope.
    long plannings = 0;

private:
    SyncScope(GlobalQueue& scheduler, SharedPtr<SynchroStrategy> strategy, entry_ptr owner,
              bool physical);

    // `t` is the host's present date.
    void advance_time_to(double t);

    // What already happened, from the point the scope started at on: made on first use,
    // since most scopes (a group's own) never look back before that point nor re-plan.
    double sec2beat_read_only(double date) const;
    ScalarInterpolatedMap& past_sec2beat() const;
    ScalarInterpolatedMap& past_beat2sec() const;
    mutable sim_t past_sec2beat_;
    mutable sim_t past_beat2sec_;
    double past_start_ = 0.0;
    double past_date_ = 0.0;

    SharedPtr<SynchroStrategy> strategy_;
    sync_scope_ptr reference_;

    // The dependants are a list through the dependants themselves, so that the thousands of
    // group scopes following the musician join and leave it without a search or a node.
    void link_to(SyncScope* ref);
    void unlink();
    // A walk over a snapshot of the dependants, whose callbacks may end some of them.
    struct DependantWalk {
        explicit DependantWalk(std::uint64_t unlinks) : seen_unlinks(unlinks) {}
        std::uint64_t seen_unlinks;
        bool listed = false;
        std::vector<const SyncScope*> members;
    };
    // Whether the scope at address d is still a dependant, without reading d (it may be
    // gone): the membership is looked up again only when a dependant left meanwhile.
    bool still_dependant(const SyncScope* d, DependantWalk& walk) const;
    SyncScope* first_dependant_ = nullptr;
    SyncScope* last_dependant_ = nullptr;
    // This scope's place in its reference's list; null links outside it.
    SyncScope* dependant_of_ = nullptr;
    SyncScope* prev_dependant_ = nullptr;
    SyncScope* next_dependant_ = nullptr;
    std::uint64_t unlinks_ = 0;

    // Mostly one ($TEMPO_COEF) or none: the first is kept in place.
    // Each with the scope's place in the variable's list of observers.
    var_management* watched_first_ = nullptr;
    std::size_t watched_first_at_ = 0;
    std::vector<std::pair<var_management*, std::size_t>> watched_more_;
    // Those of the watched variables whose change rebuilds what the scope follows.
    std::vector<var_management*> dynamic_vars_;
    std::vector<std::pair<var_management*, std::size_t>>::iterator
    find_watched(const var_management* vm);
};

// The scope a running instance waits in, as its planning class. Every firing asks this
// twice, so the usual case is settled by one type comparison (the class is final); a
// stand-in scope still gets the general answer.
inline SyncScope* as_sync_scope(TemporalScope* s) {
    if (!s) return nullptr;
    if (typeid(*s) == typeid(SyncScope)) return static_cast<SyncScope*>(s);
    return dynamic_cast<SyncScope*>(s);
}
inline const SyncScope* as_sync_scope(const TemporalScope* s) {
    return as_sync_scope(const_cast<TemporalScope*>(s));
}
