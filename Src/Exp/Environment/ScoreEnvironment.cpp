/*
 * Keeps what one environment defines by name (system variables, processes, tracks, signal-graph
 * elements, message callbacks) and answers tempo and beat conversions. Construction enters the
 * environment in a process-wide registry, so that a value can hold a number instead of a pointer;
 * destruction withdraws the number before it empties the tables. The shortcuts to the system
 * variables hold from install_predefined_variables until drop_definitions, and the variables must
 * be installed again after that. The retire and restore methods work in pairs around a mark, which
 * the caller keeps between the two calls.
 */
#include "Exp/Environment/ScoreEnvironment.h"

#include "Exp/Environment/OutputFiles.h"
#include "Exp/Environment/ScoreDefinitions.h"
#include "Exp/Environment/Script.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Base/TextUtils.h"
#include "Exp/CoreAccess.h"
#include "Exp/Values/Values.h"
#include "Tree/Proc.h"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

std::map<std::string, std::string> ScoreEnvironment::compiled_predefined_function;

namespace {

constexpr double beat_epsilon = 1e-4;

// The live environments by number, for the values that name one.
struct HandleRegistry {
    std::shared_mutex lock;
    std::unordered_map<std::uint64_t, ScoreEnvironment*> live;
    // Starts at 1 because 0 stands for no environment. Numbers are not reused, so one kept past
    // the end of its environment finds nothing rather than a later environment.
    std::uint64_t next = 1;
};

HandleRegistry& handles() {
    static HandleRegistry* r = new HandleRegistry; // environments may die at exit
    return *r;
}

std::uint64_t register_handle(ScoreEnvironment* env) {
    HandleRegistry& r = handles();
    std::unique_lock<std::shared_mutex> write(r.lock);
    const std::uint64_t n = r.next++;
    r.live.emplace(n, env);
    return n;
}

} // namespace

ScoreEnvironment* ScoreEnvironment::from_handle_number(std::uint64_t number) {
    if (!number) return nullptr;
    // The environment the thread works for answers without the registry's lock.
    const ExecutionState& s = ExecutionState::current();
    if (s.core)
        if (ScoreEnvironment* own = env_from(s.core); own && own->handle_number_ == number)
            return own;
    HandleRegistry& r = handles();
    // Shared, so lookups do not hold each other up. The lock ends with the return and does not
    // keep the environment alive for the caller.
    std::shared_lock<std::shared_mutex> read(r.lock);
    auto it = r.live.find(number);
    return it == r.live.end() ? nullptr : it->second;
}

// A null environment gives the number 0, which get() turns back into null.
EnvironmentHandle::EnvironmentHandle(const ScoreEnvironment* env)
    : number_(env ? env->handle_number() : 0) {}

ScoreEnvironment* EnvironmentHandle::get() const {
    return ScoreEnvironment::from_handle_number(number_);
}

ScoreEnvironment::ScoreEnvironment(corvala_core* core)
    : core_(core), handle_number_(register_handle(this)), globals_(core),
      script_(std::make_unique<Script>()) {
    // -1 marks a variable that is not installed; get_tempo_bpm tests for it before it indexes the
    // globals.
    for (long& s : slots_)
        s = -1;
    for (var_management*& vm : system_vars_)
        vm = nullptr;
    install_predefined_function();
}

// The full environment has run both steps already, while its own half was still whole;
// these only matter for a half made alone.
ScoreEnvironment::~ScoreEnvironment() {
    // The number goes first, so that a lookup started later cannot reach an environment whose
    // tables are being emptied.
    forget_handle();
    release_tables();
}

void ScoreEnvironment::forget_handle() {
    HandleRegistry& r = handles();
    std::unique_lock<std::shared_mutex> write(r.lock);
    // Erasing a number that is already gone has no effect, so this may run more than once.
    r.live.erase(handle_number_);
}

void ScoreEnvironment::drop_definitions() {
    // The slots name records about to go: nothing may read them until reinstalled.
    for (long& slot : slots_)
        slot = -1;
    for (var_management*& vm : system_vars_)
        vm = nullptr;
    globals_.clear();
    tracks_.clear();
    dsps_.clear();
    retired_dsps_.clear();
    // The table holds plain pointers, and each definition is told to let go of this environment.
    // forget_environment must not lead to unregister_proc, which would erase the entry this loop
    // stands on.
    for (auto& [name, p] : procs_)
        p->forget_environment();
}

void ScoreEnvironment::release_tables() {
    if (tables_released_) return;
    // Set before the work, so that a call made during it or after it returns at once.
    tables_released_ = true;
    drop_definitions();
    script_->clear();
    drain_function_tables();
}

OutputFiles& ScoreEnvironment::output_files() {
    // Made at the first demand; find_output_file only looks and answers null when there is no
    // registry yet.
    if (!output_files_) output_files_ = std::make_unique<OutputFiles>();
    return *output_files_;
}

OFile* ScoreEnvironment::find_output_file(const std::string& name) const {
    return output_files_ && !output_files_->empty() ? output_files_->get_file(name) : nullptr;
}

void ScoreEnvironment::install_predefined_variables() {
    const Value float0 = FloatValue(0.0);
    const Value float60 = FloatValue(60.0);
    const Value falsev = BoolValue(false);
    // One row per variable; depth, init and keep_unset go to define_var as they stand. A slot of
    // -1, as for THISOBJ_VAR, defines the variable by name without a shortcut in slots_ or
    // system_vars_.
    const struct {
        const char* name;
        int slot;
        long depth;
        Value init;
        bool keep_unset;
    } table[] = {
        {JUMP_UPDATED, SV_JUMP_UPDATED, 0, falsev, true},
        {ENERGY_VAR, SV_ENERGY, 0, float0, true},
        {NOW_VAR, SV_NOW, -1, FloatValue(now), false},
        {RNOW_VAR, SV_RNOW, -1, FloatValue(rnow), false},
        {RNOW_NS_VAR, SV_RNOW_NS, -1, FloatValue(rcnow), false},
        {RCNOW_VAR, SV_RCNOW, -1, FloatValue(rcnow), false},
        {RT_TEMPO_VAR, SV_RT_TEMPO, 30, float60, true},
        {TEMPO_COEF_VAR, SV_TEMPO_COEF, 30, FloatValue(1.0), true},
        {SCORE_TEMPO_VAR, SV_SCORE_TEMPO, 30, float60, true},
        {PITCH_VAR, SV_PITCH, -1, Value(), true},
        {DUR_VAR, SV_DURATION, -1, Value(), true},
        {BEAT_POS_VAR, SV_BEAT_POS, -1, float0, false},
        {LAST_LABEL_VAR, SV_LAST_EVENT_LABEL, -1, string_value(""), false},
        {APPROX_RATIO_VAR, SV_APPROX_RATIO, -1, FloatValue(0.1), false},
        {FIRST_DETECTED_EVENT, SV_FIRST_DETECTED_EVENT, -1, falsev, false},
        {GLOBAL_TRANSPOSITION_VAR, SV_GLOBAL_TRANSPOSITION, 0,
         FloatValue(static_cast<double>(core_global_transposition(core_))), true},
        {LOCAL_TRANSPOSITION_VAR, SV_LOCAL_TRANSPOSITION, -1, Value(), true},
        {THISOBJ_VAR, -1, -1, Value(), false},
    };
    for (const auto& sv : table) {
        size_t index =
            globals_.define_var(std::string(sv.name), sv.depth, sv.init, false, sv.keep_unset);
        if (sv.slot >= 0) {
            slots_[sv.slot] = static_cast<long>(index);
            // The address of the record is kept, not a copy, while later rows are still to be
            // defined: this relies on globals_ not moving a record when it grows.
            system_vars_[sv.slot] = &globals_.get_vm(index);
        }
    }
}

// Built once, at the first call. MYSELF_VAR is listed here although install_predefined_variables
// has no row for it, so a variable added to that table must be added here by hand.
const std::set<std::string>& ScoreEnvironment::system_variable_names() {
    static const std::set<std::string> names = {JUMP_UPDATED,
                                                ENERGY_VAR,
                                                NOW_VAR,
                                                RNOW_VAR,
                                                RNOW_NS_VAR,
                                                RCNOW_VAR,
                                                RT_TEMPO_VAR,
                                                TEMPO_COEF_VAR,
                                                SCORE_TEMPO_VAR,
                                                PITCH_VAR,
                                                DUR_VAR,
                                                BEAT_POS_VAR,
                                                LAST_LABEL_VAR,
                                                APPROX_RATIO_VAR,
                                                FIRST_DETECTED_EVENT,
                                                GLOBAL_TRANSPOSITION_VAR,
                                                LOCAL_TRANSPOSITION_VAR,
                                                THISOBJ_VAR,
                                                MYSELF_VAR};
    return names;
}

double ScoreEnvironment::get_tempo_bpm() const {
    ProtectEnv hold(this);
    // The tempo is asked slightly past the position: at beat 4 it is read at 4.0001, inside the
    // stretch that begins there and not at the end of the one before.
    if (musician_scope)
        return musician_scope->get_tempo(musician_scope->real_beat_position() + 1e-4);
    // Without a musician scope the tempo variable answers, and 60 stands in when it is not
    // installed or holds no number.
    long index = slots_[SV_RT_TEMPO];
    if (index < 0) return 60.0;
    const Value& v = globals_.get_vm(static_cast<size_t>(index)).current();
    return v.is_numeric() ? v->get_double() : 60.0;
}

ProcDefinition* ScoreEnvironment::get_proc(UniqueIdentifier name) const {
    auto it = procs_.find(name);
    return it == procs_.end() ? nullptr : it->second;
}

// A lookup never interns: names from outside must not grow the process-wide table.
ProcDefinition* ScoreEnvironment::get_proc(const std::string& name) const {
    if (name.size() < 2) return nullptr;
    // The name is tried as given, then with "::" in front: "foo" is looked up as "foo" and then as
    // "::foo", while a name that already starts with a colon gets only the first try. A number of
    // 0 means the text was never interned, so no process can bear it.
    if (const UniqueIdentifier::number_t n = string2uid(name))
        if (ProcDefinition* p = get_proc(UniqueIdentifier::from_number(n))) return p;
    if (name[0] == ':') return nullptr;
    const UniqueIdentifier::number_t n = string2uid("::" + name);
    return n ? get_proc(UniqueIdentifier::from_number(n)) : nullptr;
}

bool ScoreEnvironment::is_defined_proc(const std::string& name) const {
    return get_proc(name) != nullptr;
}

void ScoreEnvironment::register_proc(ProcDefinition* p) {
    // A later definition of the same name takes the entry over; the earlier one is not told.
    if (p) procs_[unique_id(p->name)] = p;
}

void ScoreEnvironment::unregister_proc(ProcDefinition* p) {
    if (!p) return;
    auto it = procs_.find(unique_id(p->name));
    // The entry goes only if it still points to this definition. When B has replaced A under one
    // name, unregistering A must leave B in place.
    if (it != procs_.end() && it->second == p) procs_.erase(it);
}

// ---------------------------------------------------------------------------------------
// Taking back what a failed load defined
// ---------------------------------------------------------------------------------------

void ScoreEnvironment::erase_symbol_rules_from(size_t first) {
    // `first` is the number of rules to keep: with 5 kept out of 8, those at 5, 6 and 7 go. A mark
    // at or past the end removes nothing.
    if (first < symbol_rules_.size())
        symbol_rules_.erase(symbol_rules_.begin() + static_cast<std::ptrdiff_t>(first),
                            symbol_rules_.end());
}

bool ScoreEnvironment::erase_message_callback(const std::string& name) {
    return message_callbacks_.erase(name) != 0;
}

void ScoreEnvironment::restore_message_callback(const std::string& name, const Value& callback) {
    message_callbacks_.insert_or_assign(name, callback);
}

std::vector<std::string> ScoreEnvironment::dsp_names() const {
    std::vector<const DspDefinition*> defined;
    defined.reserve(dsps_.size());
    for (const auto& [id, d] : dsps_)
        if (d) defined.push_back(d.get());
    // Sorted by the number set_dsp gave, since the table is keyed by identifier. An element set
    // again under its name has a new number, and its place changes with it.
    std::sort(defined.begin(), defined.end(), [](const auto* a, const auto* b) {
        return a->definition_number < b->definition_number;
    });
    std::vector<std::string> names;
    names.reserve(defined.size());
    for (const DspDefinition* d : defined)
        names.push_back(d->name);
    return names;
}

bool ScoreEnvironment::erase_dsp(const std::string& name) {
    auto it = dsps_.find(unique_id(name));
    if (it == dsps_.end()) return false;
    dsps_.erase(it);
    return true;
}

// Moves the nodes out of the table without destroying them, so pointers to them stay good; other
// elements stay where they are. The answer is the size of the retired list before the move: with 2
// retired already and 3 nodes in the table it is 2, and the list grows to 5.
std::size_t ScoreEnvironment::retire_dsp_nodes() {
    const std::size_t mark = retired_dsps_.size();
    for (auto it = dsps_.begin(); it != dsps_.end();) {
        if (dynamic_cast<const DspNode*>(it->second.get())) {
            retired_dsps_.push_back(std::move(it->second));
            // erase answers the next entry, so the iterator advances here and must not be
            // incremented as well.
            it = dsps_.erase(it);
        } else {
            ++it;
        }
    }
    return mark;
}

void ScoreEnvironment::restore_dsp_nodes(std::size_t mark) {
    for (std::size_t i = mark; i < retired_dsps_.size(); ++i) {
        Owned<DspDefinition>& d = retired_dsps_[i];
        // A node put back replaces whatever has taken its name since. After restoring from mark 2
        // in a list of 5, three nodes are back and the list is cut to 2, so earlier retirements
        // are untouched.
        if (d) dsps_[unique_id(d->name)] = std::move(d);
    }
    if (mark < retired_dsps_.size())
        retired_dsps_.erase(retired_dsps_.begin() + static_cast<std::ptrdiff_t>(mark),
                            retired_dsps_.end());
}

// Gives the lock up completely while `wait` runs: with a depth of 3 it is released three times and
// taken three times again. Other threads may change the environment meanwhile, so the caller must
// read again whatever it had looked up before. The answer is the depth that was released.
int ScoreEnvironment::yield_env_lock(const std::function<void()>& wait) const {
    // Plain releases: the batch of the instant stays with the outermost hold, which
    // sends it when it really ends.
    const int depth = env_lock_.hold_depth();
    for (int i = 0; i < depth; ++i)
        env_lock_.unlock();
    try {
        wait();
    } catch (...) {
        // The full depth is taken back before the exception goes on, because each hold further up
        // the stack will release its own level while unwinding.
        for (int i = 0; i < depth; ++i)
            env_lock_.lock();
        throw;
    }
    for (int i = 0; i < depth; ++i)
        env_lock_.lock();
    return depth;
}

// ---------------------------------------------------------------------------------------
// Tracks, DSP elements
// ---------------------------------------------------------------------------------------

void ScoreEnvironment::set_track(TrackDefinition* t) {
    // The table takes the track over and lets go of the former one of that name; a pointer
    // obtained earlier from get_track must not be used after that.
    if (t) tracks_[unique_id(t->name())].reset(t);
}

const TrackDefinition* ScoreEnvironment::get_track(const std::string& name) const {
    auto it = tracks_.find(unique_id(name));
    return it == tracks_.end() ? nullptr : it->second.get();
}

void ScoreEnvironment::set_dsp(DspDefinition* d) {
    if (!d) return;
    // Numbered before it is entered, also when it replaces an element; dsp_names depends on this
    // number for its order.
    d->definition_number = number_definition();
    dsps_[unique_id(d->name)].reset(d);
}

const DspDefinition* ScoreEnvironment::get_dsp(const std::string& name) const {
    auto it = dsps_.find(unique_id(name));
    return it == dsps_.end() ? nullptr : it->second.get();
}

DspDefinition* ScoreEnvironment::get_dsp(const std::string& name) {
    auto it = dsps_.find(unique_id(name));
    return it == dsps_.end() ? nullptr : it->second.get();
}

// Follows the table's own order, unlike dsp_names. The pointers are borrowed: they hold only until
// the element is erased or replaced.
std::vector<DspDefinition*> ScoreEnvironment::dsp_definitions() const {
    std::vector<DspDefinition*> all;
    all.reserve(dsps_.size());
    for (const auto& [id, d] : dsps_)
        if (d) all.push_back(d.get());
    return all;
}

void ScoreEnvironment::reset_dsp_chain() {
    dsp_chain_.reset(dsp_definitions());
}

void ScoreEnvironment::stop_dsp_chain() {
    dsp_chain_.stop(dsp_definitions());
}

bool ScoreEnvironment::no_need_tempo_propagate(const TemporalScope* scope) const {
    // Tested first because the scopes compared below may be null themselves, and a null argument
    // would then match one of them.
    if (!scope) return false;
    if (synchronised_position &&
        (scope == musician_scope.get() || scope == conservative_ns_scope.get()))
        return true;
    return event_instant && scope == conservative_scope.get();
}

// The map gives seconds at the ideal tempo, and global_coef shortens them: 12 ideal seconds with a
// coefficient of 2 become 6. Without a map the answer is 0.
double ScoreEnvironment::convert_ideal_beat2sec(double beat) const {
    return ideal_beat2sec ? ideal_beat2sec->apply(beat) / global_coef : 0.0;
}

double ScoreEnvironment::get_duration_in_beats_using_ideal_nims(double beat, double seconds,
                                                                double ratio) const {
    if (!ideal_beat2sec || !ideal_sec2beat) {
        CORVALA_ERROR("get_duration_in_beats_using_ideal_nims without nims!");
        CORVALA_INTERNAL_ERROR();
        return 0.0;
    }
    // Goes from the beat to its ideal second, adds the scaled delay and comes back to beats. With
    // one second per beat, beat 4, 2 seconds and a ratio of 1.5 lead to second 7, hence beat 7 and
    // a duration of 3 beats.
    return ideal_sec2beat->apply(ideal_beat2sec->apply(beat) + seconds * ratio) - beat;
}

// Answers -1 when there is no ideal tempo map, which get_tempo_at takes as the sign to use 60.
double ScoreEnvironment::get_ideal_tempo_bpm(double beat) const {
    return ideal_tempo ? ideal_tempo->apply(beat + beat_epsilon) : -1.0;
}

double ScoreEnvironment::get_tempo_at(double beat) const {
    if (musician_scope) return musician_scope->get_tempo(beat);
    // get_ideal_tempo_bpm adds beat_epsilon itself, so it is taken off first: for beat 4, 3.9999
    // goes in and the map is read at 4. The two must change together.
    const double ideal = get_ideal_tempo_bpm(beat - beat_epsilon);
    return ideal > 0 ? ideal * get_ratio() : 60.0;
}
