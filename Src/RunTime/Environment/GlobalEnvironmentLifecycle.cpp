// Clearing and resetting the global environment, its musician data, and the tables of
// what a score defines.
#include "Base/Error.h"
#include "Exp/Environment/Script.h"
#include "Exp/Functions/Function.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Proc.h"

#include <algorithm>
#include <limits>
#include <mutex>

std::set<GlobalEnvironment*>* GlobalEnvironment::_active_genvs = nullptr;

namespace {

// Never destroyed: environments may be destroyed while the process unloads.
std::mutex& active_genvs_lock() {
    static auto* m = new std::mutex;
    return *m;
}

} // namespace

GlobalEnvironment::GlobalEnvironment(corvala_core* core) : ScoreEnvironment(core) {
    enter_active_genvs();
}

// The steps of the whole environment's destruction in their order: the run-time half's
// instances and scopes are still whole while the model's tables go.
GlobalEnvironment::~GlobalEnvironment() {
    forget_handle();
    end_callbacks_.clear();
    next_event_function = nullptr;
    clear_musician_data();
    release_tables();
    leave_active_genvs();
}

void GlobalEnvironment::enter_active_genvs() {
    std::lock_guard<std::mutex> hold(active_genvs_lock());
    if (!_active_genvs) _active_genvs = new std::set<GlobalEnvironment*>;
    _active_genvs->insert(this);
}

void GlobalEnvironment::leave_active_genvs() {
    std::lock_guard<std::mutex> hold(active_genvs_lock());
    if (!_active_genvs) return;
    _active_genvs->erase(this);
    if (_active_genvs->empty()) {
        delete _active_genvs;
        _active_genvs = nullptr;
    }
}

bool GlobalEnvironment::active_genvs_exist() {
    std::lock_guard<std::mutex> hold(active_genvs_lock());
    return _active_genvs != nullptr;
}

size_t GlobalEnvironment::active_genvs_count() {
    std::lock_guard<std::mutex> hold(active_genvs_lock());
    return _active_genvs ? _active_genvs->size() : 0;
}

bool GlobalEnvironment::exeuid_exist_in_some_object(unsigned long exe_number) {
    // Released after the registry's lock: the last owner's release may end the instance,
    // whose unregistering takes its environment's lock.
    SharedPtr<CorvTimer> found;
    {
        std::lock_guard<std::mutex> hold(active_genvs_lock());
        if (_active_genvs)
            for (GlobalEnvironment* env : *_active_genvs)
                if ((found = env->find_exeuid(exe_number))) break;
    }
    return found != nullptr;
}

bool GlobalEnvironment::is_protected() const {
    return !core_ || core_->being_destroyed() || env_lock_.held_by_this_thread();
}

void GlobalEnvironment::install_primitives() {
    reset_system_variables();
    empty_logical_instant();
}

// ---------------------------------------------------------------------------------------
// Clearing
// ---------------------------------------------------------------------------------------

std::vector<TemporalScope*> GlobalEnvironment::musician_scopes() const {
    std::vector<TemporalScope*> scopes;
    for (const SharedPtr<TemporalScope>* s :
         {&conservative_scope, &conservative_ns_scope, &musician_scope})
        if (*s) scopes.push_back(s->get());
    return scopes;
}

void GlobalEnvironment::clear_musician_data() {
    drop_scopes();
    for (TemporalScope* s : musician_scopes())
        s->forget_observed_variables();
    musician_scope = nullptr;
    conservative_ns_scope = nullptr;
    conservative_scope = nullptr;
    ideal_sec2beat = nullptr;
    ideal_beat2sec = nullptr;
    ideal_tempo = nullptr;
    score_tempo_map = nullptr;
}

void GlobalEnvironment::clear() {
    ProtectEnv hold(this);
    const bool destroying = core_ && core_->being_destroyed();
    if (core_) core_->set_status(eStopped, tStopped);
    ARoot::start_final_deallocation();
    // The score facet does not own its score: the environment only lets go of it.
    reset(false);
    if (core_) core_->set_score(nullptr);
    drop_definitions();
    procs_.clear();
    script_->clear();
    do_at_event.clear();
    next_event_function = nullptr;
    end_callbacks_.clear();
    // While destroying, the tables are drained in their own order.
    if (!destroying) remove_user_defined_functions();
    ARoot::stop_final_deallocation();
    if (!destroying) {
        reset_system_variables();
        empty_logical_instant();
    }
}

// ---------------------------------------------------------------------------------------
// Resets
// ---------------------------------------------------------------------------------------

void GlobalEnvironment::reset(bool drop_initial) {
    if (!core_) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    // Map sampling starts afresh with the next request.
    core_->reset_sampling_nim();
    if (core_->PreloadedMode()) {
        last_fired_event = nullptr;
        current_sub_event = nullptr;
        tempo_events_.init();
        detected_events_.init();
        current_event_index = -5555;
        next_event_index = next_event_with_rests_index = 0;
        rnow = rnow_ns = rcnow = 0.0;
        empty_logical_instant();
        return;
    }
    for (TemporalScope* s : musician_scopes())
        s->clear();
    if (SharedPtr<TemporalScope> physical = physical_scope()) physical->clear();
    for (size_t i = 0; i < globals_.size(); ++i)
        globals_.get_vm(i).reset(drop_initial);
    reset_system_variables();
    for (auto& [name, p] : procs_)
        p->forget_instances();
    reset_dsp_chain();
    do_at_event.clear();
    next_event_function = nullptr;
    end_callbacks_.clear();
}

void GlobalEnvironment::translate_musician_data(double beat) {
    for (TemporalScope* s : musician_scopes()) {
        s->stop_run_pass = true;
        s->jump_to_beatpos(beat);
    }
    // A command moves the musician between instants: the last instant's date is past, and
    // the musician is at `beat` at the date the position update that follows will take.
    const double date = core_ ? std::max(core_->GetExternalTime(), now) : now;
    set_musician_bpm_sim(score_tempo_map, beat, date);
}

double GlobalEnvironment::find_next_pos_bpm_reset(double x) const {
    auto it = std::lower_bound(tempo_reset_positions.begin(), tempo_reset_positions.end(), x);
    return it == tempo_reset_positions.end() ? std::numeric_limits<double>::infinity() : *it;
}
