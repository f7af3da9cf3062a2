// The run-time half of one instance's global environment: running instances and their
// kills, logical instants and time queries, the musician and physical-time temporal scopes,
// position updates and firing at events, input from outside, sampled maps, the lifecycle.
// What the score model needs (frames, system variables, registries of definitions, symbol
// rules, histories, the lock) is its base, `ScoreEnvironment`.
//
// Entry: `GlobalEnvironment`, its lock through `ProtectEnv`. Design:
// docs/design/environment.md, docs/design/core-access.md.
#pragma once

#include "Exp/Environment/ChangePosition.h"
#include "Exp/Environment/InstanceLimits.h"
#include "Exp/Environment/ScoreEnvironment.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SynchroStrategy;
class sampling_nim_t;

// Final: the run time calls through this type, so its calls of the base's hooks are
// direct.
class GlobalEnvironment final : public ScoreEnvironment {
public:
    explicit GlobalEnvironment(corvala_core* core = nullptr);
    ~GlobalEnvironment() override;
    GlobalEnvironment(const GlobalEnvironment&) = delete;
    GlobalEnvironment& operator=(const GlobalEnvironment&) = delete;

    // ---- lifecycle (GlobalEnvironmentLifecycle.cpp) ----
    // Back to a fresh instance: running instances killed, the score and everything it
    // defined gone (built-in functions, symbol rules and message callbacks stay), the
    // system variables reinstalled unless the core is being destroyed. Takes the lock.
    void clear() override;
    // Releases the musician scopes and the score tempo map.
    void clear_musician_data();
    // The system variables, then an empty instant.
    void install_primitives();
    // Back to the start of a performance; in preloaded mode only positions and
    // histories. The caller holds the lock.
    void reset(bool drop_initial);
    // Moves the musician scopes to a beat at the current date.
    void translate_musician_data(double beat);
    // The first tempo reset position not below x, +infinity when none.
    double find_next_pos_bpm_reset(double x) const;

    // Every live environment of the process, for finding a running instance in any of
    // them. Guarded: instances are built and destroyed on different threads.
    static bool active_genvs_exist();
    static size_t active_genvs_count();
    // ---- running instances ----
    void exe_register(CorvTimer* exe);
    void exe_unregister(CorvTimer* exe);
    // By address only: the instance may already be gone.
    bool is_live(const CorvTimer* exe) const;
    // The live instance of that number, or null.
    SharedPtr<CorvTimer> find_exeuid(unsigned long uid) const override;
    // Whether a running instance with that number is alive in some core object.
    static bool exeuid_exist_in_some_object(unsigned long exe_number);
    // The number of live running instances, and the guard against their runaway growth:
    // both per object, so that one object's burst never refuses another's instances.
    std::size_t live_count() const;
    // The "abort" action: a process, group or CPU domain by name, or an instance by
    // number. Under the lock.
    void kill_by_name(const Expression* target, rec_type rec, const yy::location& loc);
    void kill_proc_by_name(const std::string& name, rec_type rec, const yy::location& loc);
    void kill_group_by_name(const std::string& name, rec_type rec, const yy::location& loc);
    // "abort <group> of <owner>": the named child is no longer fired by the running
    // instances of the owner (a group name, or an instance by number). Under the lock.
    void kill_of_by_name(const Expression* group, const Expression* owner, const yy::location& loc);
    void kill_of_by_name(const std::string& group, const std::string& owner,
                         const yy::location& loc);
    // The first running instance of the first block of that name (in the table's order)
    // that has one; null when none runs.
    SharedPtr<CorvTimer> first_running_instance_of_bloc(const std::string& name) const override;
    // True when the calling thread holds the lock, or there is no instance (any more).
    bool is_protected() const;
    // ---- logical instants and time queries (GlobalEnvironmentInstants.cpp) ----
    // The caller holds the lock. `date` is when the event was detected, -1 for none.
    void start_logical_instant(const Event* event, double date) override;
    void end_logical_instant() override;
    // Takes the lock itself; its outermost release hands the instant's messages on.
    void empty_logical_instant();
    bool rt_tempo_is_undef() const;
    bool rt_tempo_is_not_undef() const { return !rt_tempo_is_undef(); }
    bool score_tempo_is_undef() const;
    bool tempo_coef_is_not_undef() const;
    // The current value of a system variable (Undef before installation).
    const Value& system_value(int slot) const;
    // ---- resets and musician data (GlobalEnvironmentInstants.cpp) ----
    void reset_system_variables();
    void reset_now_origin();
    // Builds the score tempo map and the tempo reset positions from the loaded score.
    void set_musician_data(double beat);
    // Installs a tempo map as the ideal tempo, with the beat-to-second and
    // second-to-beat maps that follow from it.
    void set_musician_bpm_sim(sim_t bpm, double beat, double date);
    void set_musician_bpm_sim_from_score_bpm() { set_musician_bpm_sim(score_tempo_map, 0.0, 0.0); }
    const Event* Position() const;
    const Event* lastDetectedEvent() const;

    // ---- what the listening machine reports (GlobalEnvironmentListening.cpp) ----
    // The simulated musician plays the tempo a map of markers gives (the date in seconds
    // at which each beat is reached). False, with a report, when it gives no tempo.
    bool set_musician_bpm_from_markers(const ScalarInterpolatedMap& markers);

    // ---- end-of-instant registry ----
    instant_callback_t register_callback_at_end_logical_instant(int key, instant_callback_t fn);
    bool callback_at_end_logical_instant(int key) const { return end_callbacks_.count(key) != 0; }
    int callback_first_new_key_at_end_logical_instant() const;
    int callback_last_new_key_at_end_logical_instant() const;
    // The largest batch seen at an outermost release, plus one, over every instance.
    static size_t batch_capacity();
    // ---- temporal scopes and strategies (GlobalEnvironmentScopes.cpp) ----
    // Makes the musician scopes (progressions 1, 2, 3), the physical-time scope and the
    // five strategies on the instance's global queue; once the queue is bound.
    void make_scopes(GlobalQueue& queue);
    // Drops every pending entry of the scopes and lets the scopes and strategies go; before
    // the queue or the environment goes. Under the lock.
    void drop_scopes();
    bool has_scopes() const { return bool(scopes_); }
    // The musician strategy of a progression (1, 2, else 3); null before `make_scopes`.
    SharedPtr<SynchroStrategy> musician_strategy(int progression) const;
    // The dynamic target with an infinite window on the progressive musician.
    SharedPtr<SynchroStrategy> default_strategy() const;
    SharedPtr<SynchroStrategy> physical_strategy() const;
    // The musician scope of a progression (1, 2, else 3), null before `make_scopes`.
    SharedPtr<TemporalScope> musician_scope_of(int progression) const;
    // Beats are seconds there; delays in seconds of every scope wait in it.
    SharedPtr<TemporalScope> physical_scope() const override;
    // The queue the scopes live on; null before `make_scopes`.
    GlobalQueue* scope_queue() const override;
    // Hands the ideal maps to the musician and default strategies.
    void share_ideal_maps_with_strategies();
    // Tempo variables make their scopes on the same queue: the environment lets them go
    // with its own (`drop_scopes`).
    void enter_tempo_var(t_tempo_var* var) override;
    void leave_tempo_var(t_tempo_var* var) override;
    // The editor links' sending of a named message, set by the object's OSC facet.
    std::function<void(const std::string&, const std::vector<double>&)> editor_message;

    // ---- input from outside (GlobalEnvironmentPropagation.cpp) ----
    // Each assignment runs in a logical instant of its own and wakes the variable's
    // observers. By name from the host: takes the lock itself; an unknown name is reported
    // once and defined, so that later writes find it.
    void ExternalUpdateVar(const std::string& name, const TaggedValue& value);
    // One variable (an OSC receiver, a client reply): the caller holds the lock.
    void ExternalUpdateVar(var_management* var, const TaggedValue& value);
    // Value i to variable i; each observing instance is woken once, with the first of its
    // variables in identity order. The caller holds the lock.
    void multiple_ExternalUpdateVar(const std::vector<var_management*>& vars, _param_t& values);
    // Whether the instant's batch holds messages still to send.
    bool they_are_messages_to_send() const;
    // ---- position updates and firing at events (GlobalEnvironmentPosition.cpp) ----
    // A position the listening machine recognised, with its detection date (0: none): a
    // backward move is taken only as a declared jump (while zigzags are prevented), and
    // the same event again is taken only with a date 0.01 s or more from its last
    // detection. What is taken goes the object's road, kind "next".
    void updatePosition_recognition(const Event& event, double date);
    // The road of every position change: tempo observation, detection, the event's
    // instant and system variables, the musician scopes, observers, and the actions the
    // kind fires. Takes the lock itself.
    void updatePosition(const Event& event, bool recognized, double date, ChangePosition kind);
    // True when the tempo history was reset (and $SCORE_TEMPO written).
    bool track_tempo_from_position_update(const Event& event, double date, bool recognized,
                                          bool restart);
    // Runs the functions due at this event; true when the next-event function ran.
    bool callback_todo_at_event(const Event* event);
    // Launches the actions of the current position, catching up skipped events.
    void corvala_actions(ChangePosition kind);
    // Registers (or replaces) the function run when the event is reached.
    void set_do_at_event(const Event* event, instant_callback_t fn);
    void set_do_at_event(long index, instant_callback_t fn);
    void reset_manual_tempo(double bpm, bool propagate);
    void reset_manual_ratio(double ratio, bool propagate);
    void set_global_tempo_coef(double ratio) { reset_manual_ratio(ratio, true); }
    void propagate_tempo();
    void propagate_coef();
    void reset_ratio(double date, double beats, double ratio, const Event* event);
    void insert_tempo_event(double date, double beats, const Event& event);
    void update_tempo(double date, const Event& event);
    bool get_jump_updated() const;
    // Answers the previous value.
    bool set_jump_updated(bool value);
    // $ENERGY, only when it changes: it is written at every analysis frame.
    void update_energy_var(double energy);
    void update_global_transposition(double value);
    // Ends every running instance: the kill-all flag raised, CPU domains interrupted, the
    // queue cleared, each live instance terminated. Takes the lock.
    void Killall();
    // Whether every live instance has ended; and, in the second, has no live child left
    // either (nothing but instances waiting to be destroyed).
    bool only_zombie_in_active_set() const;
    bool only_zombie_waiting_destruction_in_active_set() const;
    // Raises the interrupt flag of the CPU domain of that name, when one is registered.
    void kill_cpu(UniqueIdentifier domain);
    // The live running instances, held, in the registry's order.
    std::vector<SharedPtr<CorvTimer>> live_instances() const;
    // The date given to a position update that brings none.
    double detection_date = 0.0;
    // Backward recognitions are dropped unless the score declares the jump.
    bool prevent_zigzag = true;

    // ---- sampled maps and one-shot queries (GlobalEnvironmentSampling.cpp) ----
    // Refreshes the record from its two variables and publishes fresh copies of the
    // instance's and its reference's predicted seconds-to-beats maps. The caller holds the
    // lock inside an instant; the protected form runs as an instant of its own.
    void non_protected_update_sampling_data(sampling_nim_t* r);
    void protected_update_sampling_data(sampling_nim_t* r);
    // The requesting thread's side: no lock taken, only the record's current maps read.
    double compute_pos(sampling_nim_t* r) const;
    void compute_speed(sampling_nim_t* r, bool f) const;
    // Each as an instant of its own; -1 (with a report) on a bad variable.
    double get_nim_val_init(double x, std::string& name);
    double get_exe_pos(double seconds, std::string& name);
    double _get_nim_val_init(double x, const std::string& name);
    double _get_exe_pos(double seconds, const std::string& name);
    // Installs the tempo that markers (beat -> date played) held by the variable give.
    void set_musician_bpm_from_nim_var(const std::string& name);

private:
    void dated_hold(double date) const override;
    void outermost_release() const override;
    void record_system(int slot, const Value& v, double date, double beats);
    // The three musician scopes, in the order conservative, without rests, progressive.
    std::vector<TemporalScope*> musician_scopes() const;
    void enter_active_genvs();
    void leave_active_genvs();
    void wake_system_observers(int slot);
    // A Float the instant gives one of its date variables.
    void record_instant_date(int slot, double x, double date, double beats, long event);
    // Where an event's instant at `T` puts the positions, and its indices of the next events.
    void event_positions(const Event* event, double date, double T, double& R, double& X,
                         double& Y);
    Value sampled_variable(const std::string& name) const;
    // Shared, so that the state stays opaque here.
    struct ScopeState;
    std::shared_ptr<ScopeState> scopes_;
    std::map<int, instant_callback_t> end_callbacks_;
    double previous_instant_date_ = 0.0;
    double last_rnow_message_date_ = -1.0;
    // Reused for every "rnow" message: instants at audio rate allocate nothing.
    std::vector<double> rnow_message_args_;
    // The registry of running instances: a leaf lock.
    mutable std::mutex exe_lock_;
    std::unordered_set<const CorvTimer*> live_;
    // The set's size, written under the same lock and read without it: the overflow guard
    // asks for it at every instance made, from the thread that holds the environment.
    std::atomic<std::size_t> live_size_{0};
    std::unordered_map<unsigned long, CorvTimer*> exe_by_uid_;
    // Created by the first construction, deleted when the last environment leaves it;
    // changed and read only under its own lock.
    static std::set<GlobalEnvironment*>* _active_genvs;
};

// The model hands environments on as its half; every one is a full environment (the
// half's constructor is for it alone), so the run time takes it back without a check.
inline GlobalEnvironment* full_env(ScoreEnvironment* env) {
    return static_cast<GlobalEnvironment*>(env);
}
inline const GlobalEnvironment* full_env(const ScoreEnvironment* env) {
    return static_cast<const GlobalEnvironment*>(env);
}
inline GlobalEnvironment* full_env_from(const corvala_core* core) {
    return full_env(env_from(core));
}
