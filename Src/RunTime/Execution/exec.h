// Running instances of compound actions: what every kind shares from creation through
// waiting, late steps, kill and end. The kinds (groups, loops, ...) have their own files.
//
// Everything here runs under the environment lock of the instance's core, on the thread
// that runs the logical instant. An instance is shared through `SharedPtr<CorvTimer>`:
// its creator during construction, the scope entry it waits in, its children (through
// `parent`) and whoever found it by number.
#pragma once

#include "Base/SharedPtr.h"
#include "Base/location.h"
#include "Exp/Environment/InstanceLimits.h"
#include "Exp/Environment/ObserverOrder.h"
#include "Tree/duration.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class Action;
class Bloc;
class CorvDuration;
class Expression;
class GlobalEnvironment;
struct GroupChildStep;
class ProcDefinition;
class Score;
class ScopeWaker;
class corvala_core;
class Environment;
class TemporalScope;
class TimedEntry;
class var_management;

using exe_id_t = unsigned long;

// How an instance was started: on time (from `Fire`, the ordinary start) or late (from
// `Fire_late`).
enum Exe_RunMode : int;
inline constexpr Exe_RunMode EXE_ON_TIME = static_cast<Exe_RunMode>(0);
inline constexpr Exe_RunMode EXE_LATE = static_cast<Exe_RunMode>(1);

class OscOutput;

class CorvTimer : public SharedObject<CorvTimer> {
public:
    // A bare instance (no action): the identity and the context switch only. Registered
    // in its core's environment at once.
    explicit CorvTimer(corvala_core* core, int priority = 0);
    CorvTimer(const CorvTimer&) = delete;
    CorvTimer& operator=(const CorvTimer&) = delete;
    virtual ~CorvTimer();

    unsigned long uid() const { return uid_; }
    int priority() const { return priority_; }
    unsigned long creation_number() const { return creation_number_; }
    corvala_core* core() const { return core_; }

    // One step on time; the variable that woke the instance, or null.
    virtual void callback(var_management* var);
    // One step already late; kinds without a late road take it on time.
    virtual void callback_late(var_management* var) { callback(var); }
    // One step on time whose caller holds the instance for the whole step, so that the
    // kind need not hold itself.
    virtual void callback_held(var_management* var) { callback(var); }
    // Drops a child action, found by name, from the steps to come.
    virtual void cancel_action(const std::string&, const yy::location&) {}
    // An eternal instance keeps its construction hold until it first ends.
    virtual bool eternal() const { return false; }
    virtual Environment* local_var() { return nullptr; }
    virtual const char* kind_label() const { return "exe?:"; }

    // Completes a freshly constructed instance for its creator: its number, or 0 when it
    // is already gone.
    static exe_id_t build(CorvTimer* fresh);

    // Makes the instance and its environment stack the core's current context.
    void set_context();
    // Brings into the caches what its next step reads (`hops` links away from it, at least
    // one): the next child and the entry of the one after.
    void warm(int hops) const;

    // ---- waiting and lateness ----
    // Waits `delay` in the instance's scope, or runs the step at once below 1e-4.
    void schedule(double delay, duration_type unit);
    // The delay less the lateness still to absorb; a negative answer is a late step.
    double adjust_retard(double delay, duration_type unit);
    // A wake-up past the written `date` (the scheduler stalled): the lateness becomes
    // the retard, so the next delay is counted from the written date, not from now.
    // A wait in seconds keeps its lateness in seconds, so that a period in seconds lands
    // on its written date whatever the scope's tempo. True when it was late.
    bool take_lateness();
    // Started late by a parent that catches up a stall: the stall held it back as well,
    // so it catches up alike and its window counts from its written start. A kind calls
    // it first when it starts, while the lateness is still the one it was fired with.
    void join_parent_catch_up();
    // How many beats of the instance's scope the last `seconds` took (0 when unknown).
    double beats_elapsed_during(double seconds) const;
    // The prologue of a step: false when the instance ended.
    bool start_callback();
    bool end_duration();
    bool end_until();
    void stop_waiting();
    // Leaves every wait; true when the instance is no longer live in its environment.
    bool end_all_waiting();
    // a + b in a's unit, through the instance's scope.
    double add_durations(double a, duration_type ua, double b, duration_type ub) const;
    double scope_position() const;

    // ---- ending ----
    // May be called any number of times; the continuations fire once each.
    void terminate();
    void Child_kill(rec_type rec);

    // ---- relations and names ----
    // True when `other` is null, this instance or one of its ancestors.
    bool child_of(const CorvTimer* other) const;
    std::string label() const;
    std::string if_label() const;
    bool is_atkill_handler() const;
    double elapsed_time() const;
    double elapsed_local_relative_time() const;
    bool is_zombie() const { return zombie; }
    const std::set<const CorvTimer*>& children() const { return childs; }
    const SharedPtr<CorvTimer>& parent_instance() const { return parent; }
    void show(std::ostream& os) const;
    void print_status(std::ostream& os) const;

    // The run-time listing: every live instance of the core as a tree under its
    // ancestors, and one instance with its live descendants (each listed once).
    static void show_runtime(corvala_core* core, std::ostream& os);
    void show_runtime(std::set<const CorvTimer*>& visited, std::ostream& os) const;

    // ---- what every step reads ----
    // First in the object and together, so that a step reads few lines of an instance
    // that thousands of others' steps have pushed out of the caches since its last one.
private:
    void terminate_from_destructor();
    corvala_core* core_;

public:
    GlobalEnvironment* genv = nullptr;
    // The instance's temporal scope; `scope` is the raw view that expressions read.
    TemporalScope* scope = nullptr;
    // The date of the current step, in beats of `scope`; -1 before the first.
    double date = -1.0;
    // >= 0 while a wait is pending.
    double wait_date = -1.0;
    CorvDuration retard{0.0, RELATIVE};
    double during_duration = std::numeric_limits<double>::quiet_NaN();
    double last_activation_date = 0.0;
    int64_t during_count = -1;
    const Expression* until = nullptr;

private:
    unsigned long creation_number_;
    // The entry the instance waits with; it holds the instance, not the other way round.
    TimedEntry* waker_ = nullptr;
    // The entry whose callback runs the step under way, for the next wait to take again.
    ScopeWaker* spare_waker_ = nullptr;
    int priority_;

public:
    duration_type during_unit = RELATIVE;
    bool zombie = false;
    bool retard_pending = false;
    // From a late wake-up that `take_lateness` took to the next wait: the steps are those
    // a stall held back, each at its written date.
    bool stall_catch_up_ = false;
    // The written date of the wake-up in progress, in the scope's beats (NaN: none known,
    // as for a wait in physical time); read once by `take_lateness`.
    double due_date_ = std::numeric_limits<double>::quiet_NaN();
    // The same for a wait in physical time: how late it woke, in seconds.
    double late_seconds_ = 0.0;
    bool waits_in_physical_scope = false;
    bool in_construction = false;

protected:
    // Where a kind that walks its action's children (a group) stands, and which of them
    // fire (up to 64 here): read at every step, so it sits with the fields above and not
    // after the whole instance.
    struct ChildCursor {
        const GroupChildStep* steps = nullptr;
        // The group's children, entry i's child at i.
        Action* const* children = nullptr;
        // The next child itself, copied from `children` when the step before moved on:
        // a wake-up then reaches the action without reading the group's arrays first.
        Action* next_action = nullptr;
        std::uint64_t small_mask = 0;
        // 32 bits each: the children's address then costs the instance no room.
        std::uint32_t next = 0;
        std::uint32_t count = 0;
        // The copy of the children's delays and priorities `steps` was read from.
        std::uint32_t generation = 0;
    } cursor_;

public:
    double local_origin = -1.0;

    // ---- the rest ----
    // The environments of the instance, innermost last.
    std::vector<Environment*> envs;
    SharedPtr<TemporalScope> scope_hold;

    // The process or object definition the instance runs, null for other actions; set
    // through `set_proc`, which keeps the definition's set of instances.
    ProcDefinition* proc = nullptr;
    void set_proc(ProcDefinition* p);
    // The launch date the instance was created with, and its delay (null: none).
    double launch_date = 0.0;
    std::unique_ptr<CorvDuration> delay;

    Bloc* action = nullptr;
    // A run-time copy of the action that the instance owns and frees.
    Bloc* owned_bloc = nullptr;
    Score* score = nullptr;
    std::set<var_management*> waited_vars;
    bool exclusive = false;
    bool ended_by_fired = false;
    bool abort_handler_fired = false;
    bool kill_childs_is_runing = false;
    exe_id_t last_exe = 0;
    double creation_date = 0.0;

    // ---- the OSC senders the instance declared, by name ----
    // Replaces an earlier entry; the instance's targets end with it.
    void osc_register_send(const std::string& name, OscOutput* output) {
        osc_sends_[name] = output;
    }
    const OscOutput* find_osc_send(const std::string& name) const {
        auto it = osc_sends_.find(name);
        return it == osc_sends_.end() ? nullptr : it->second;
    }
    // Only the entry of that sender: a later declaration may have replaced it.
    void forget_osc_send(const std::string& name, const OscOutput* output) {
        auto it = osc_sends_.find(name);
        if (it != osc_sends_.end() && it->second == output) osc_sends_.erase(it);
    }
    const std::map<std::string, OscOutput*>& osc_sends() const { return osc_sends_; }

protected:
    // A running instance of `action`, current context's child; the kinds' constructors
    // then start it. `delay` is the lateness it starts with.
    CorvTimer(corvala_core* core, Bloc* action, double date, const Expression* until, double delay,
              duration_type unit, ProcDefinition* proc_def);
    // For a kind that builds its own frame of variables before the instance takes its
    // scope: its constructor calls `settle` once the frame is there.
    struct OwnFrameFirst {};
    CorvTimer(corvala_core* core, Bloc* action, double date, const Expression* until, double delay,
              duration_type unit, ProcDefinition* proc_def, OwnFrameFirst);
    // Chooses the scope and registers the instance; nothing for one that ended or was
    // refused while constructed.
    void settle(double delay, duration_type unit);
    void set_priority(int p) { priority_ = p; }

private:
    friend class ScopeWaker;
    CorvTimer(corvala_core* core, Bloc* action, double date, const Expression* until, double delay,
              duration_type unit, ProcDefinition* proc_def, bool frame_first);
    void fire_end_continuation(bool ended_by);
    void choose_scope(double delay, duration_type unit);
    void release_wait_entry();

    unsigned long uid_;
    std::set<const CorvTimer*> childs;
    SharedPtr<CorvTimer> parent;
    SharedPtr<CorvTimer> construction_hold_;
    bool registered_ = false;
    // Admitted and not yet settled.
    bool admitted_ = false;
    std::map<std::string, OscOutput*> osc_sends_;
};

std::ostream& operator<<(std::ostream& os, const CorvTimer& t);
corvala_core* corvala_from(const CorvTimer* t);
