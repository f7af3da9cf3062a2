// A frame of variables: the global variables of an instance, or the local variables of
// a group and of each of its running instances. The frame owns its records in
// definition order, finds them by interned name, dates every assignment with the
// instance's current logical dates, and answers the reads of the evaluator. A failed
// read is reported and answered with a placeholder so that evaluation goes on.
//
// Records live in a deque: defining a new name never moves the records already there,
// so the observers, bound references and compiled accessors that hold a record's
// address stay valid while the frame grows.
#pragma once

#include "Base/location.h"
#include "Exp/Environment/VarManagement.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/duration.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>

class corvala_core;
class CorvDuration;
struct RecvPrefix;
class CorvTimer;
class Expression;
class ScoreEnvironment;

ScoreEnvironment* env_from(const corvala_core* core);

class Environment {
public:
    // A history deeper than this is refused (the ring is cut to this size): a depth
    // computed from the score must not exhaust memory.
    static constexpr long max_history_depth = 1L << 20;

    explicit Environment(corvala_core* core);
    // The copy's records are its own and belong to it; it has the same instance.
    Environment(const Environment& other);
    Environment& operator=(const Environment&) = delete;
    ~Environment();

    // The global environment of the frame's instance, or null. Inline: every assignment and
    // every read of a date asks it.
    ScoreEnvironment* global_environment() const { return env_from(core); }
    size_t size() const { return vars.size(); }

    // ---- definition ----
    // Defines the name (or grows and re-assigns an existing one); answers its index. An
    // initial value that is Undef with keep_unset leaves the variable never set.
    size_t define_var(UniqueIdentifier id, long depth, const TaggedValue& init, bool persistent,
                      bool keep_unset);
    size_t define_var(const std::string& name, long depth, const TaggedValue& init, bool persistent,
                      bool keep_unset);
    size_t define_var(const std::string& name, bool persistent, long depth);
    size_t define_var(UniqueIdentifier id, bool persistent, long depth);

    // ---- assignment: dated now, then the observers are woken ----
    void set_var(size_t index, const TaggedValue& v);
    void set_var(UniqueIdentifier id, const TaggedValue& v);

    // ---- records resolved once by the evaluator ----
    // Changes whenever a record is added or the frame is cleared: a record found by index
    // stays the one that index names while the generation is the one it was found under.
    std::uint64_t generation() const noexcept {
        return generation_.load(std::memory_order_acquire);
    }
    // An assignment to a record of this frame, dated and propagated as set_var does.
    void set_record(var_management& vm, const TaggedValue& v);
    // The same for an Int, written over the Int the ring holds in place when it holds one.
    void set_record_int(var_management& vm, long x);
    // ---- end of the records resolved by the evaluator ----

    // ---- records ----
    var_management* get_vm(UniqueIdentifier id);
    var_management* get_vm(const std::string& name);
    // The index must be valid.
    var_management& get_vm(size_t index) { return vars[index]; }
    const var_management& get_vm(size_t index) const { return vars[index]; }
    bool is_defined_var(UniqueIdentifier id) const { return name_index.count(id) != 0; }
    bool is_defined_var(const std::string& name) const;
    bool is_defined_and_has_init(UniqueIdentifier id) const;
    bool is_defined_and_has_init(const std::string& name) const;

    // ---- values ----
    // The k-th past value (0 the current one).
    Value get_var(UniqueIdentifier id, long k);
    Value get_var_without_warning(UniqueIdentifier id, long k) const;
    // The current value, set or not; Undef for an unknown name; never reports.
    Value unsafe_get_var(UniqueIdentifier id) const;
    Value unsafe_get_var(const std::string& name) const;
    Value unsafe_get_var(size_t index) const { return vars[index].current(); }
    // The value held the delay ago.
    Value get_var(UniqueIdentifier id, const CorvDuration* d);
    Value get_var(const var_management& vm, const CorvDuration* d);
    Value get_default_value(UniqueIdentifier id);
    // The answer to a read of a variable never set.
    Value get_unitialized_var(const var_management& vm, long k, bool warn) const;

    // The place in the ring of the newest value dated at most `delay` before now on the
    // delay's clock, or -1 (negative delay, or no entry old enough).
    long find_at_delay(const var_management& vm, double delay, duration_type unit) const;

    // ---- dates of past assignments, as Floats in `unit`; Undef after a report ----
    Value get_date_var(const var_management& vm, const Expression* k, duration_type unit) const;
    Value get_date_var(size_t index, const Expression* k, duration_type unit) const;
    Value get_date_var(UniqueIdentifier id, const Expression* k, duration_type unit) const;
    Value get_date_var(const std::string& name, const Expression* k, duration_type unit) const;
    Value get_date_var(const var_management& vm, const CorvDuration* d, duration_type unit) const;
    Value get_date_var(size_t index, const CorvDuration* d, duration_type unit) const;
    Value get_date_var(UniqueIdentifier id, const CorvDuration* d, duration_type unit);
    Value get_date_var(const std::string& name, const CorvDuration* d, duration_type unit);

    // ---- observers ----
    var_management* attach(var_management* vm, CorvTimer* exe);
    var_management* attach(const std::string& name, CorvTimer* exe);
    void detach(var_management* vm, CorvTimer* exe);

    // ---- the instance's time, as assignments date it ----
    double get_global_now() const;
    double get_global_rnow() const;
    double get_global_rnow_no_sil() const;
    double get_global_rcnow() const;
    long get_global_index_event() const;

    // ---- the system variables, converted; the instance's defaults without one ----
    double get_global_rt_tempo() const;
    double get_global_tempo_coef() const;
    double get_global_score_tempo() const;
    double get_global_energy() const;
    bool get_global_jump_updated() const;
    double get_global_pitch() const;
    double get_global_dur() const;
    // The current position in beats: $RNOW.
    double get_global_beat_pos() const { return get_global_rnow(); }
    bool get_first_event_detected() const;
    double get_global_transposition() const;
    double get_local_transposition() const;
    // The label of the last event reached; empty before any.
    std::string get_global_last_event_label() const;
    double get_global_approx_ratio() const;
    // The number of logical instants started since the last reset.
    long get_global_lnow() const;

    // True when no variable of the frame is still observed by a running instance;
    // otherwise lists the score's actions and each observer (on `out`), and answers false.
    bool check_no_more_propagation() const;
    bool check_no_more_propagation(std::ostream& out) const;

    std::ostream& show(std::ostream& os) const;
    // Destroys the variables, last first, and forgets their names.
    void clear();
    static const char* getTmpDir() { return "/tmp"; }

    corvala_core* core;
    // The OSC receivers bound to variables of this frame: they end with it. Null while
    // there is none, which is nearly always.
    std::unique_ptr<std::set<RecvPrefix*>> osc_bindings;

private:
    double clock(duration_type unit) const;
    static double date_of(const var_management& vm, size_t slot, duration_type unit);

    std::deque<var_management> vars;
    std::unordered_map<UniqueIdentifier, size_t> name_index;
    std::atomic<std::uint64_t> generation_{1};
};

corvala_core* corvala_from(const Environment* env);
ScoreEnvironment* env_from(const Environment* env);
