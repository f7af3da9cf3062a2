/*
 * Holds the state of one running instance: its variables, processes, DSP definitions, message
 * callbacks, symbol rules and output files. Each environment is entered under a number in a
 * process-wide registry, through which an EnvironmentHandle finds it again.
 * install_predefined_variables fills the slots of the system variables; until it runs, the slots
 * hold -1 and the matching pointers null. The last functions undo or set aside definitions around
 * a load, working from names and positions that the caller noted.
 */
#include "Exp/Environment/GlobalEnvironment.h"

#include "Exp/Environment/OutputFiles.h"
#include "Exp/Environment/ScoreDefinitions.h"
#include "Exp/Environment/Script.h"

#include "Base/ExecutionState.h"
#include "Base/TextUtils.h"
#include "Exp/CoreAccess.h"
#include "Exp/Values/Values.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"

#include <algorithm>
#include <shared_mutex>

std::map<std::string, std::string> GlobalEnvironment::compiled_predefined_function;

namespace {

// The live environments by number, for the values that name one.
struct HandleRegistry {
    std::shared_mutex lock;
    std::unordered_map<std::uint64_t, GlobalEnvironment*> live;
    // Numbering starts at 1, so 0 stays free to mean that no environment is named.
    std::uint64_t next = 1;
};

HandleRegistry& handles() {
    static HandleRegistry* r = new HandleRegistry; // environments may die at exit
    return *r;
}

std::uint64_t register_handle(GlobalEnvironment* env) {
    HandleRegistry& r = handles();
    std::unique_lock<std::shared_mutex> write(r.lock);
    // Taken and entered under one write lock, so two environments built at once get different
    // numbers.
    const std::uint64_t n = r.next++;
    r.live.emplace(n, env);
    return n;
}

} // namespace

GlobalEnvironment* GlobalEnvironment::from_handle_number(std::uint64_t number) {
    if (!number) return nullptr;
    // The environment the thread works for answers without the registry's lock.
    const ExecutionState& s = ExecutionState::current();
    if (s.core)
        if (GlobalEnvironment* own = env_from(s.core); own && own->handle_number_ == number)
            return own;
    HandleRegistry& r = handles();
    std::shared_lock<std::shared_mutex> read(r.lock);
    auto it = r.live.find(number);
    return it == r.live.end() ? nullptr : it->second;
}

EnvironmentHandle::EnvironmentHandle(const GlobalEnvironment* env)
    : number_(env ? env->handle_number() : 0) {}

GlobalEnvironment* EnvironmentHandle::get() const {
    return GlobalEnvironment::from_handle_number(number_);
}

GlobalEnvironment::GlobalEnvironment(corvala_core* core)
    : core_(core), handle_number_(register_handle(this)), globals_(core),
      script_(std::make_unique<Script>()) {
    // -1 and null mark a system variable not yet defined; get_tempo_bpm, for one, then answers 60.
    for (long& s : slots_)
        s = -1;
    for (var_management*& vm : system_vars_)
        vm = nullptr;
    enter_active_genvs();
    install_predefined_function();
}

GlobalEnvironment::~GlobalEnvironment() {
    {
        // Done first, so that a lookup in the registry no longer finds an environment being taken
        // apart. The block gives the lock back before the rest is destroyed.
        HandleRegistry& r = handles();
        std::unique_lock<std::shared_mutex> write(r.lock);
        r.live.erase(handle_number_);
    }
    end_callbacks_.clear();
    next_event_function = nullptr;
    clear_musician_data();
    // Reset before globals_.clear(): system_vars_ points at records inside that frame, which the
    // clear destroys.
    for (long& slot : slots_)
        slot = -1;
    for (var_management*& vm : system_vars_)
        vm = nullptr;
    globals_.clear();
    tracks_.clear();
    dsps_.clear();
    retired_dsps_.clear();
    // The process definitions are told to forget this environment, not deleted.
    for (auto& [name, p] : procs_)
        p->forget_environment();
    script_->clear();
    drain_function_tables();
    leave_active_genvs();
}

OutputFiles& GlobalEnvironment::output_files() {
    // Created at the first request, so an instance that writes no file goes without the table;
    // find_output_file looks without creating it.
    if (!output_files_) output_files_ = std::make_unique<OutputFiles>();
    return *output_files_;
}

OFile* GlobalEnvironment::find_output_file(const std::string& name) const {
    return output_files_ && !output_files_->empty() ? output_files_->get_file(name) : nullptr;
}

// Defines the system variables in the frame and remembers where each one is, as an index in slots_
// and an address in system_vars_. The addresses last because the frame keeps its records in a
// deque, which does not move them when later names are added. An Undef initial value with
// keep_unset, as for PITCH_VAR, leaves the variable never set.
void GlobalEnvironment::install_predefined_variables() {
    const Value float0 = FloatValue(0.0);
    const Value float60 = FloatValue(60.0);
    const Value falsev = BoolValue(false);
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
        // THISOBJ_VAR has slot -1: it is defined in the frame but gets no shortcut.
        if (sv.slot >= 0) {
            slots_[sv.slot] = static_cast<long>(index);
            system_vars_[sv.slot] = &globals_.get_vm(index);
        }
    }
}

const std::set<std::string>& GlobalEnvironment::system_variable_names() {
    // Holds the names of the table in install_predefined_variables and also MYSELF_VAR, which that
    // table does not define. A system variable added there has to be added here too.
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

double GlobalEnvironment::get_tempo_bpm() const {
    // Held while the record is read, so that an assignment cannot change it midway.
    ProtectEnv hold(this);
    // A musician scope answers with its own tempo, asked for 1e-4 past the current position so
    // that a position lying exactly on a tempo change falls after it.
    if (musician_scope)
        return musician_scope->get_tempo(musician_scope->real_beat_position() + 1e-4);
    long index = slots_[SV_RT_TEMPO];
    if (index < 0) return 60.0;
    const Value& v = globals_.get_vm(static_cast<size_t>(index)).current();
    return v.is_numeric() ? v->get_double() : 60.0;
}

// The loaded score's event labels; while a load reads its text, that score's labels so
// far.
bool GlobalEnvironment::label_position(const std::string& label, double& beat) const {
    // The beat is written only when the label is found; on false the caller's value stands.
    if (!core_) return false;
    const Score* score = score_from(core_);
    if (!score) score = core_score_being_read(core_);
    if (!score) return false;
    auto it = score->label_positions.find(label);
    if (it == score->label_positions.end()) return false;
    beat = it->second;
    return true;
}

ProcDefinition* GlobalEnvironment::get_proc(UniqueIdentifier name) const {
    auto it = procs_.find(name);
    return it == procs_.end() ? nullptr : it->second;
}

// A lookup never interns: names from outside must not grow the process-wide table.
ProcDefinition* GlobalEnvironment::get_proc(const std::string& name) const {
    // Tries the name as given, then with "::" in front: "foo" is looked up as "foo" and then as
    // "::foo", while "::foo" is tried once, since a leading colon ends the search. A 0 from
    // string2uid stands for a name never interned, which cannot be that of a registered process.
    if (name.size() < 2) return nullptr;
    if (const UniqueIdentifier::number_t n = string2uid(name))
        if (ProcDefinition* p = get_proc(UniqueIdentifier::from_number(n))) return p;
    if (name[0] == ':') return nullptr;
    const UniqueIdentifier::number_t n = string2uid("::" + name);
    return n ? get_proc(UniqueIdentifier::from_number(n)) : nullptr;
}

bool GlobalEnvironment::is_defined_proc(const std::string& name) const {
    return get_proc(name) != nullptr;
}

void GlobalEnvironment::register_proc(ProcDefinition* p) {
    // A later definition of the same name takes the place of the earlier one.
    if (p) procs_[unique_id(p->name)] = p;
}

void GlobalEnvironment::unregister_proc(ProcDefinition* p) {
    if (!p) return;
    auto it = procs_.find(unique_id(p->name));
    // Erased only while the entry is still p's: when a newer definition has taken the name,
    // removing the older one must not drop it.
    if (it != procs_.end() && it->second == p) procs_.erase(it);
}

// ---------------------------------------------------------------------------------------
// Taking back what a failed load defined
// ---------------------------------------------------------------------------------------

void GlobalEnvironment::erase_symbol_rules_from(size_t first) {
    // With five rules and first = 3, those at 3 and 4 go. A position at or past the end removes
    // nothing.
    if (first < symbol_rules_.size())
        symbol_rules_.erase(symbol_rules_.begin() + static_cast<std::ptrdiff_t>(first),
                            symbol_rules_.end());
}

bool GlobalEnvironment::erase_message_callback(const std::string& name) {
    return message_callbacks_.erase(name) != 0;
}

void GlobalEnvironment::restore_message_callback(const std::string& name, const Value& callback) {
    // Overwrites whatever stands under the name now, so no erase is needed beforehand.
    message_callbacks_.insert_or_assign(name, callback);
}

std::vector<std::string> GlobalEnvironment::dsp_names() const {
    std::vector<const DspDefinition*> defined;
    defined.reserve(dsps_.size());
    for (const auto& [id, d] : dsps_)
        if (d) defined.push_back(d.get());
    // The table is keyed by identifier, not by age; sorting on definition_number gives the order
    // of definition.
    std::sort(defined.begin(), defined.end(), [](const auto* a, const auto* b) {
        return a->definition_number < b->definition_number;
    });
    std::vector<std::string> names;
    names.reserve(defined.size());
    for (const DspDefinition* d : defined)
        names.push_back(d->name);
    return names;
}

bool GlobalEnvironment::erase_dsp(const std::string& name) {
    auto it = dsps_.find(unique_id(name));
    if (it == dsps_.end()) return false;
    dsps_.erase(it);
    return true;
}

// Moves the DspNode definitions, and no other kind, to the end of retired_dsps_, where they stay
// alive but are no longer found by name. Answers the list's length before the move, which
// restore_dsp_nodes needs: with two retired earlier and three moved now, the answer is 2 and the
// list grows to 5.
std::size_t GlobalEnvironment::retire_dsp_nodes() {
    const std::size_t mark = retired_dsps_.size();
    for (auto it = dsps_.begin(); it != dsps_.end();) {
        if (dynamic_cast<const DspNode*>(it->second.get())) {
            retired_dsps_.push_back(std::move(it->second));
            // erase answers the next element, so the loop goes on without the iterator it has just
            // invalidated.
            it = dsps_.erase(it);
        } else {
            ++it;
        }
    }
    return mark;
}

void GlobalEnvironment::restore_dsp_nodes(std::size_t mark) {
    for (std::size_t i = mark; i < retired_dsps_.size(); ++i) {
        Owned<DspDefinition>& d = retired_dsps_[i];
        // A restored node replaces a definition entered under its name since the retirement.
        if (d) dsps_[unique_id(d->name)] = std::move(d);
    }
    // The slots from mark on are empty after the moves; cutting them brings the list back to its
    // length before the retirement and leaves earlier ones alone.
    if (mark < retired_dsps_.size())
        retired_dsps_.erase(retired_dsps_.begin() + static_cast<std::ptrdiff_t>(mark),
                            retired_dsps_.end());
}
