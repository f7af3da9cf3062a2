// What the score model needs of one instance's global environment: the global frame and
// the system variables, the instant dates, the registries of what a score defines
// (functions and CPU domains, processes, tracks, DSP elements, the top-level script),
// symbol rules, histories, statistics and the environment lock. The run-time half
// (instances, scopes, instants, positions, lifecycle) is `GlobalEnvironment`, which derives
// from it in RunTime/Environment/GlobalEnvironment.h; every environment is one of those.
//
// Entry: `ScoreEnvironment`, its lock through `ProtectEnv`. May include: Base, Platform, Dsp
// and the model (Exp, Tree); the core only through Exp/CoreAccess.h. Design:
// docs/design/environment.md, docs/design/core-access.md.
#pragma once

#include "Base/SharedPtr.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/EnvironmentLock.h"
#include "Exp/Environment/Histogram.h"
#include "Exp/Environment/InstanceLimits.h"
#include "Exp/Environment/NamedGroups.h"
#include "Exp/Environment/ScoreDefinitions.h"
#include "Exp/Environment/SymbolRules.h"
#include "Exp/Environment/TempoHistory.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Action;
class Value;
class _param_t;
class TaggedValue;
class TypEnv;
class cType;
class var_management;
class OutputFiles;
class OFile;
class FunctionDefinition;
class Score;
class ProcDefinition;
class TemporalScope;
class t_tempo_var;
class GlobalQueue;
class corvala_core;
class CorvTimer;
class Event;
class Expression;
namespace yy {
class location;
}

class ScoreEnvironment {
public:
    // The slots of the system variables, in their order.
    enum system_slot : int {
        SV_RT_TEMPO,
        SV_TEMPO_COEF,
        SV_SCORE_TEMPO,
        SV_PITCH,
        SV_DURATION,
        SV_BEAT_POS,
        SV_LAST_EVENT_LABEL,
        SV_NOW,
        SV_RNOW,
        SV_RNOW_NS,
        SV_RCNOW,
        SV_APPROX_RATIO,
        SV_ENERGY,
        SV_JUMP_UPDATED,
        SV_FIRST_DETECTED_EVENT,
        SV_GLOBAL_TRANSPOSITION,
        SV_LOCAL_TRANSPOSITION,
        SV_COUNT
    };

    using instant_callback_t = void (*)(corvala_core*);

    virtual ~ScoreEnvironment();
    ScoreEnvironment(const ScoreEnvironment&) = delete;
    ScoreEnvironment& operator=(const ScoreEnvironment&) = delete;

    corvala_core* core() const { return core_; }
    // The environment's number for `EnvironmentHandle`, unique in the process.
    std::uint64_t handle_number() const { return handle_number_; }
    // The live environment of that number, or null.
    static ScoreEnvironment* from_handle_number(std::uint64_t number);
    // The global variables, system variables included.
    Environment& frame() { return globals_; }
    const Environment& frame() const { return globals_; }

    // Defines the eighteen system variables (again: each initial value is recorded once
    // more as the newest assignment).
    void install_predefined_variables();
    // The index of a system variable in the global frame, -1 before installation.
    long system_slot(int slot) const { return slot >= 0 && slot < SV_COUNT ? slots_[slot] : -1; }
    // The record of a system variable, null before installation: every assignment reads
    // $RNOW's, without indexing the frame.
    var_management* system_var(int slot) const { return system_vars_[slot]; }
    // The names that a declaration may not take: the system variables and $MYSELF.
    static const std::set<std::string>& system_variable_names();

    // The instant state: the date in seconds ($NOW), the positions in beats ($RNOW,
    // $RNOW_NS, $RCNOW), and the current event index.
    double now = 0.0;
    double rnow = 0.0;
    double rnow_ns = 0.0;
    double rcnow = 0.0;
    long current_event_index = -5555;

    // The musician's current tempo in BPM: the musician scope's, else the last value of
    // $RT_TEMPO.
    double get_tempo_bpm() const;
    // Whether the current instant already moves that scope itself: a position the event
    // defines moves the progressive and the without-rests musician scopes, an event instant
    // the conservative one; waking them again through a variable would re-plan twice.
    bool no_need_tempo_propagate(const TemporalScope* scope) const;
    // The progressive musician scope (made with the scopes, below); a test may put
    // another scope in its place.
    SharedPtr<TemporalScope> musician_scope;
    // The position in beats of an event label of the loaded score (of the score being read
    // while a load runs).
    bool label_position(const std::string& label, double& beat) const;

    // ---- tracks, DSP elements and the top-level script (owned) ----
    // A definition of the same name replaces (and deletes) the earlier one.
    void set_track(TrackDefinition* t);
    const TrackDefinition* get_track(const std::string& name) const;
    int count_user_defined_track() const { return static_cast<int>(tracks_.size()); }
    const std::map<UniqueIdentifier, Owned<TrackDefinition>>& tracks() const { return tracks_; }
    void clear_tracks() { tracks_.clear(); }
    void set_dsp(DspDefinition* d);
    const DspDefinition* get_dsp(const std::string& name) const;
    DspDefinition* get_dsp(const std::string& name);
    // The signal graph's table in its own order (names in the order they were interned),
    // which the chain's start, stop, reset and rebuild follow.
    std::vector<DspDefinition*> dsp_definitions() const;
    // What the instance's signal graph shares: started flag, host blocks, order.
    DspChain& dsp_chain() { return dsp_chain_; }
    void reset_dsp_chain();
    void stop_dsp_chain();
    class Script;
    Script& script() { return *script_; }
    const Script& script() const { return *script_; }

    // Functions run once when the position reaches an event, and the one run at the
    // next position update.
    std::map<const Event*, instant_callback_t> do_at_event;
    instant_callback_t next_event_function = nullptr;

    // The group names of this object's scores (groups register themselves when built).
    const std::shared_ptr<NamedGroups>& named_groups() const { return named_groups_; }

    // ---- the block table ----
    // A compound action enters its name when built and leaves when destroyed; it holds
    // the table weakly, so a block freed after its object touches nothing.
    void register_bloc_label(const Bloc& bloc);
    static void unregister_bloc_label(const std::weak_ptr<NamedGroups>& table, const Bloc& bloc);

    // The environment lock, taken around every change of the instance's state, through
    // `ProtectEnv`.
    bool env_lock_held() const { return env_lock_.held_by_this_thread(); }
    int env_lock_depth() const { return env_lock_.hold_depth(); }

    // Gives up every hold the calling thread has of the lock while `wait` runs, so that
    // other threads may run their instants, then takes them all back; answers how many.
    // The caller must not rely on anything it read before.
    int yield_env_lock(const std::function<void()>& wait) const;

    // ---- symbol rules and message callbacks (ScoreEnvironmentSymbols.cpp) ----
    // Applies the symbol rules to the name, in order; the first that matches puts its
    // value into `result` and the answer is true; false when none matches.
    bool eval_symbol(Value& result, const std::string& name) const;
    void add_symbol_rule(const std::string& symbol, const Expression* e);
    // False, with the "bad pattern" report (and the rule's location when given), when
    // the pattern does not compile.
    bool add_symbol_rule(const std::string& pattern, const FunctionDefinition* f,
                         const yy::location* loc = nullptr);
    void clear_symbol_rules();
    bool add_message_callback(const std::string& name, Expression* e, const yy::location& loc);
    const Value* get_message_callback(const std::string& name) const;
    void clear_message_callback();
    size_t symbol_rule_count() const { return symbol_rules_.size(); }

    // ---- taking back what a failed load defined (ScoreEnvironment.cpp) ----
    // Rules apply in the order they were added, so a load's own rules are the last ones:
    // this drops every rule from the `first`-th on.
    void erase_symbol_rules_from(size_t first);
    // False when no callback has that name.
    bool erase_message_callback(const std::string& name);
    // Puts back a callback that a load replaced, without the redefinition report.
    void restore_message_callback(const std::string& name, const Value& callback);
    // The names of the DSP table, in the order they were defined.
    std::vector<std::string> dsp_names() const;
    // False when the table has no entry of that name.
    bool erase_dsp(const std::string& name);
    // A score file read again defines its nodes afresh: the nodes defined before leave the
    // table but stay alive with the instance, for the scores that still wire them. Answers
    // the mark that `restore_dsp_nodes` takes to put back the ones retired since.
    std::size_t retire_dsp_nodes();
    void restore_dsp_nodes(std::size_t mark);
    // For the listing of the definitions, in the order they apply.
    const std::vector<std::unique_ptr<symbol_rule>>& symbol_rules() const { return symbol_rules_; }
    const std::map<std::string, Value>& message_callbacks() const { return message_callbacks_; }

    // ---- time queries on the ideal maps and the musician scope ----
    double convert_ideal_beat2sec(double beat) const;
    double get_duration_in_beats_using_ideal_nims(double beat, double seconds, double ratio) const;
    double get_event_duration_in_seconds_from_index(const Event* event, double beats) const;
    double get_ideal_tempo_bpm(double beat) const;
    double get_ideal_tempo_bpm() const { return get_ideal_tempo_bpm(rnow); }
    // The musician's tempo at a beat position (the progressive scope's when it exists).
    double get_tempo_at(double beat) const;
    double get_ratio() const { return tempo_events_.last_ratio(); }
    double get_global_coef() const { return global_coef; }
    double get_tempo_spb() const { return 60.0 / get_tempo_bpm(); }

    int instant_count() const { return instant_count_; }
    // The guard against the runaway growth of running instances: per object, so that one
    // object's burst never refuses another's instances.
    InstanceOverflowGuard overflow_guard;

    // ---- what the model asks of the run-time half ----
    // Each is a virtual call only from the model, whose callers are no hot path (a lookup
    // by number, a tempo variable made or gone, a load's catching up, a clear); the run
    // time calls them on the final class, directly.
    // The live running instance of that number, or null.
    virtual SharedPtr<CorvTimer> find_exeuid(unsigned long uid) const = 0;
    // The first running instance of the first block of that name (in the table's order)
    // that has one; null when none runs.
    virtual SharedPtr<CorvTimer> first_running_instance_of_bloc(const std::string& name) const = 0;
    // Back to a fresh instance (GlobalEnvironment::clear). Takes the lock.
    virtual void clear() = 0;
    // The caller holds the lock. `date` is when the event was detected, -1 for none.
    virtual void start_logical_instant(const Event* event, double date) = 0;
    virtual void end_logical_instant() = 0;
    // The queue the scopes live on, and the physical-time scope; null before the scopes
    // are made.
    virtual GlobalQueue* scope_queue() const = 0;
    virtual SharedPtr<TemporalScope> physical_scope() const = 0;
    // Tempo variables make their scopes on the same queue: the environment lets them go
    // with its own.
    virtual void enter_tempo_var(t_tempo_var* var) = 0;
    virtual void leave_tempo_var(t_tempo_var* var) = 0;

    // ---- histories and statistics ----
    TempoEvents& tempo_events() { return tempo_events_; }
    const TempoEvents& tempo_events() const { return tempo_events_; }
    DetectedEvents& detected_events() { return detected_events_; }
    const DetectedEvents& detected_events() const { return detected_events_; }
    Histogram& statistics() { return statistics_; }
    const Histogram& statistics() const { return statistics_; }

    // Instant state read by the position update.
    long next_event_index = 0;
    long next_event_with_rests_index = 0;
    bool event_instant = false;
    bool synchronised_position = false;
    bool rnow_changed = false;
    bool rcnow_changed = false;
    bool rnow_ns_changed = false;
    const Event* current_sub_event = nullptr;
    const Event* last_fired_event = nullptr;
    double global_coef = 1.0;
    bool tempo_tracking = true;
    bool tempo_limitation = false;
    // The score's tempo in BPM by beat, and the positions where the score resets the
    // musician's tempo, ascending.
    sim_t score_tempo_map;
    std::vector<double> tempo_reset_positions;
    // The ideal maps of the musician, shared with the musician strategies.
    sim_t ideal_tempo, ideal_beat2sec, ideal_sec2beat;
    // The musician scopes (conservative, conservative without rests); `musician_scope` is
    // the progressive one.
    SharedPtr<TemporalScope> conservative_scope, conservative_ns_scope;

    // ---- process and object definitions (not owned: the score owns them) ----
    // The process or object definition registered under that name, or null.
    ProcDefinition* get_proc(UniqueIdentifier name) const;
    // A name as given, else (without a leading ':') as "::" followed by it; a name
    // shorter than two characters names nothing. Never interns the name.
    ProcDefinition* get_proc(const std::string& name) const;
    bool is_defined_proc(UniqueIdentifier name) const { return get_proc(name) != nullptr; }
    bool is_defined_proc(const std::string& name) const;
    // A definition of the same name replaces the earlier one in the table.
    void register_proc(ProcDefinition* p);
    // Only when the name designates p.
    void unregister_proc(ProcDefinition* p);
    const std::map<UniqueIdentifier, ProcDefinition*>& proc_table() const { return procs_; }

    // ---- functions and CPU domains (ScoreEnvironmentFunctions.cpp) ----
    // The default table holds the functions of the default domain (identifier 0); each
    // named domain (at most 64) has its own table and an index 1..64 given in order of
    // first registration. The interrupt flags are this environment's own.
    using function_table_t = std::map<UniqueIdentifier, const FunctionDefinition*>;
    static constexpr short max_cpu_domains = 64;

    short register_function_domain(UniqueIdentifier name, const FunctionDefinition* f);
    short register_function_domain(const std::string& name, const FunctionDefinition* f);
    void unset_function(UniqueIdentifier name, const FunctionDefinition* f);
    const FunctionDefinition* get_function(UniqueIdentifier name) const;
    const FunctionDefinition* get_function(const std::string& name) const;
    const FunctionDefinition* get_function(UniqueIdentifier name, UniqueIdentifier domain) const;
    const FunctionDefinition* get_function_all_domain(UniqueIdentifier name) const;
    const FunctionDefinition* get_function_all_domain(const std::string& name) const;
    bool is_defined_function(UniqueIdentifier name) const;
    bool is_defined_function(const std::string& name) const;
    short register_cpu(UniqueIdentifier domain);
    short register_cpu(const std::string& domain);
    // The index of a registered domain (0 for identifier 0), -1 when unknown; no report.
    short cpu_domain_index(UniqueIdentifier domain) const;
    // The table of a domain; null with a report for a domain never registered.
    const function_table_t* cpu2dico(UniqueIdentifier domain) const;
    bool check_cpu_domain(UniqueIdentifier domain) const;
    // Read on the thread that installs or loads; other threads use the snapshot.
    const function_table_t& function_table() const { return functions_; }
    function_table_t function_table_snapshot() const;
    // The names registered so far, in order of registration, every domain and every
    // redefinition included: the tables are keyed by name and keep no order, and the
    // built-in libraries are installed in a fixed one.
    const std::vector<UniqueIdentifier>& registration_sequence() const {
        return registration_sequence_;
    }
    int count_user_defined_functions() const;
    int count_user_defined_cpu() const { return static_cast<int>(cpu_indices_.size()); }
    // ---- for the full listing ----
    // Each registered CPU domain with a copy of its table, in order of registration.
    std::vector<std::pair<UniqueIdentifier, function_table_t>> cpu_tables_snapshot() const;
    void compute_and_propage_in_functions(Score* score) const;
    // Takes the functions defined by a score out of the default table (built-ins stay).
    void remove_user_defined_functions();
    // Keeps a function that no table holds until the environment is destroyed.
    void adopt_function(const FunctionDefinition* f);
    // The next number of the definitions made in this environment, in the order they are
    // made. The tables order their entries by interned name, that is by whatever the
    // process happened to intern first; a listing orders by these numbers instead.
    std::uint64_t number_definition() {
        return definitions_numbered_.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // Interrupt flags, indexed by domain index 0..64.
    bool cpu_interrupted(short index) const {
        return index >= 0 && index <= max_cpu_domains &&
               cpu_interrupt_flags_[index].load(std::memory_order_acquire);
    }
    void set_cpu_flag(short index, bool raised) {
        if (index >= 0 && index <= max_cpu_domains)
            cpu_interrupt_flags_[index].store(raised, std::memory_order_release);
    }
    // Raises the flag of every registered domain.
    void kill_all_cpu();
    // Lowers every domain flag (a general stop is over).
    void force_cpu_reset();
    // The action whose background computation runs in each domain (index 0..64), or null:
    // a domain runs one computation at a time. A reset forgets them all. Under the lock.
    const Action* cpu_computation(short index) const {
        return index >= 0 && index <= max_cpu_domains ? cpu_computations_[index] : nullptr;
    }
    void set_cpu_computation(short index, const Action* action) {
        if (index >= 0 && index <= max_cpu_domains) cpu_computations_[index] = action;
    }
    // Counts the resets, so that a computation started before one is known as forgotten.
    unsigned long cpu_reset_epoch() const {
        return cpu_reset_epoch_.load(std::memory_order_acquire);
    }
    // Detached computation threads reach this environment after their evaluation: its
    // owner waits for them before it goes.
    void cpu_thread_started() { cpu_threads_.fetch_add(1, std::memory_order_acq_rel); }
    void cpu_thread_ended() { cpu_threads_.fetch_sub(1, std::memory_order_acq_rel); }
    void wait_cpu_threads() const;

    // Creates every built-in function of the libraries, in their fixed order, and fills
    // `compiled_predefined_function` (FunctionInstall.cpp). The constructor's last step.
    void install_predefined_function();

    // ---- output files of the score (OutputFiles.h), made on first use ----
    OutputFiles& output_files();
    // The file registered under `name`, or null; makes nothing when the score opened none,
    // so that every message fired does not pay for a lookup it cannot need.
    OFile* find_output_file(const std::string& name) const;
    // No header can name a callback or an output file: a message goes to the host
    // without a lookup.
    bool plain_headers() const { return message_callbacks_.empty() && !output_files_; }

    // Process-wide: a built-in's name -> the identifier that generated code calls in its
    // place (filled by the installer of the built-in libraries).
    static std::map<std::string, std::string> compiled_predefined_function;

    // ---- run-time compiler (Exp/Compilation/Compiler.cpp) ----
    // The typed signature of one compilation: function name -> its C type.
    using signatures_t = std::map<std::string, SharedPtr<const cType>>;
    // Each answers true when every function was compiled and linked (or there was nothing
    // to compile). They block until the outside compiler has ended; one compilation runs
    // at a time in the process.
    bool compil(const TaggedValue& signature);
    bool compil(const signatures_t& signatures);
    bool compil(TypEnv& types);
    // The signature value (a map from functions to type descriptions) as C types; `label`
    // heads the messages.
    bool translate_sig(const TaggedValue& signature, signatures_t& out, const char* label);
    // Whether the score variable "$clang_path" may name the compiler: a network message can
    // write score variables, so only the object's own setting lets it.
    bool score_may_name_compiler = false;
    // Whether the score variable "$gnuplot_path" may name the plotting program, for the
    // same reason.
    bool score_may_name_plotter = false;

protected:
    // Only the full environment is made: its run-time half answers the hooks below.
    explicit ScoreEnvironment(corvala_core* core);
    // The run-time half's share of the lock: a dated hold marks the scheduler's thread,
    // and the outermost release hands the instant's messages on (and then unlocks). Called
    // once per hold at most, never on a nested release.
    virtual void dated_hold(double date) const = 0;
    virtual void outermost_release() const = 0;
    // The destruction's steps, in the order the full environment runs them (each once).
    void forget_handle();
    void release_tables();
    // The system slots, globals, tracks, DSP elements and processes' links to this
    // environment, which every way of emptying it lets go of first.
    void drop_definitions();

private:
    friend class ProtectEnv;
    // Holds the lock across a wake-up without a hold object of its own.
    friend class EnvironmentSchedulerHost;
    void take_env_lock(double date, bool dated) const {
        env_lock_.lock();
        if (dated) dated_hold(date);
    }
    // One release; the outermost one hands the batch of messages on, exactly once.
    void release_env_lock() const {
        if (env_lock_.hold_depth() != 1 || !core_)
            env_lock_.unlock();
        else
            outermost_release();
    }

protected:
    std::vector<std::unique_ptr<symbol_rule>> symbol_rules_;
    std::map<std::string, Value> message_callbacks_;
    mutable Histogram statistics_;
    TempoEvents tempo_events_{this};
    DetectedEvents detected_events_{this};
    mutable EnvironmentLock env_lock_;
    // The function and domain tables: a leaf lock of their own, so that a lookup never
    // waits for the environment lock.
    mutable std::recursive_mutex functions_lock_;
    std::shared_ptr<NamedGroups> named_groups_ = std::make_shared<NamedGroups>();

    corvala_core* core_;
    std::uint64_t handle_number_;
    Environment globals_;
    long slots_[SV_COUNT];
    // The records the slots name (a frame's records never move), so that an instant
    // reaches its variables without indexing the frame.
    var_management* system_vars_[SV_COUNT];
    std::map<UniqueIdentifier, ProcDefinition*> procs_;
    std::map<UniqueIdentifier, Owned<TrackDefinition>> tracks_;
    // Before the table: its definitions leave the chain's order as they go.
    DspChain dsp_chain_;
    std::map<UniqueIdentifier, Owned<DspDefinition>> dsps_;
    std::vector<Owned<DspDefinition>> retired_dsps_;
    std::unique_ptr<Script> script_;
    // Functions registered in no table that the environment keeps (forward references).
    std::vector<const FunctionDefinition*> detached_functions_;

    function_table_t functions_;
    std::vector<UniqueIdentifier> registration_sequence_;
    std::map<UniqueIdentifier, function_table_t> cpu_tables_;
    std::map<UniqueIdentifier, short> cpu_indices_;
    short cpu_count_ = 0;
    std::atomic<bool> cpu_interrupt_flags_[max_cpu_domains + 1] = {};
    std::atomic<unsigned long> cpu_reset_epoch_{0};
    const Action* cpu_computations_[max_cpu_domains + 1] = {};
    std::atomic<int> cpu_threads_{0};
    std::atomic<std::uint64_t> definitions_numbered_{0};

    std::unique_ptr<OutputFiles> output_files_;
    bool tables_released_ = false;
    int instant_count_ = 0;

    // Deletes every function still in a table (destruction).
    void drain_function_tables();
    // Puts `f` under `name` in `table` (the functions' lock held).
    void enter_function(function_table_t& table, UniqueIdentifier name,
                        const FunctionDefinition* f);
};

// Holds the environment lock of a global environment for its lifetime (a null
// environment: nothing). The dated form is the scheduler's wake-up: it marks the calling
// thread as the one running the global scheduler, at that date, so that the outermost
// release sends the instant's messages itself once the lock is free.
class ProtectEnv {
public:
    explicit ProtectEnv(const ScoreEnvironment* genv) : genv_(genv) {
        if (genv_) genv_->take_env_lock(0.0, false);
    }
    ProtectEnv(const ScoreEnvironment* genv, double date) : genv_(genv) {
        if (genv_) genv_->take_env_lock(date, true);
    }
    explicit ProtectEnv(const corvala_core* core) : ProtectEnv(env_from(core)) {}
    explicit ProtectEnv(const corvala_core& core) : ProtectEnv(&core) {}
    ~ProtectEnv() {
        if (genv_) genv_->release_env_lock();
    }
    ProtectEnv(const ProtectEnv&) = delete;
    ProtectEnv& operator=(const ProtectEnv&) = delete;

private:
    const ScoreEnvironment* genv_;
};
