// Sampled maps between logical instants, and the one-shot queries of a map variable, of
// a running instance's position and of the simulated musician's tempo.
#include "Base/Error.h"
#include "Exp/Environment/SamplingRecord.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/SyncScope.h"

#include <cmath>
#include <limits>

namespace {

// The predicted seconds-to-beats map of a scope; none for a scope that predicts nothing.
const ScalarInterpolatedMap* predicted_map(const TemporalScope* s) {
    // The cast gives null for a null scope as well as for one of another kind, so callers may pass
    // either. The pointer returned still belongs to the scope.
    const auto* sync = dynamic_cast<const SyncScope*>(s);
    return sync ? sync->future_sec2beat.get() : nullptr;
}

// A missing map gives an empty pointer, so one half of a published pair can be empty while the
// other is set.
sim_t copy_of(const ScalarInterpolatedMap* m) {
    return m ? m->clone() : sim_t();
}

// A value of -1 in both speed and position marks a request that could not be served.
void failed(sampling_nim_t* r) {
    r->speed.store(-1.0);
    r->position.store(-1.0);
}

} // namespace

Value GlobalEnvironment::sampled_variable(const std::string& name) const {
    // An unknown name reads as undefined: the callers report the kind they expected.
    return globals_.unsafe_get_var(UniqueIdentifier(name));
}

// Resolves the two variables named in the record, brings the instance's scope up to date, then
// publishes copies of the predicted maps. It takes no lock and opens no logical instant:
// protected_update_sampling_data does both around it.
void GlobalEnvironment::non_protected_update_sampling_data(sampling_nim_t* r) {
    if (!r) return;
    const Value v = sampled_variable(r->map_var);
    const NimValue* nim = v->as<NimValue>();
    if (!nim) {
        CORVALA_ERROR("bad argument in 'non_protected_update_sampling_data': expect a NIM got a %s",
                      v->kindname());
        failed(r);
        return;
    }
    const Value w = sampled_variable(r->exe_var);
    const ExeValue* exe = w->as<ExeValue>();
    if (!exe) {
        CORVALA_ERROR("bad argument in 'non_protected_update_sampling_data': expect a exe got a %s",
                      w->kindname());
        failed(r);
        return;
    }
    // The variable holds only the instance's number, so the lookup can come back empty even when
    // the value is of the right kind.
    SharedPtr<CorvTimer> instance = find_exeuid(exe->val);
    if (!instance) {
        CORVALA_ERROR("Could not find exe %s in 'non_protected_update_sampling_data",
                      r->exe_var.c_str());
        failed(r);
        return;
    }
    // The local shared pointer keeps a held scope alive until the method returns. An instance that
    // holds none falls back on its plain scope pointer, which may be null.
    SharedPtr<TemporalScope> scope = instance->scope_hold;
    TemporalScope* s = scope ? scope.get() : instance->scope;
    // Time is advanced before the predicted maps are read, so that the copies start from the
    // scope's present state.
    if (s) s->advance_time();
    // A map without any dimension has nothing to sample: it is never taken.
    if (!r->has_map() && nim->val && nim->val->dimension() > 0) r->take_map(nim->val);

    // The musician's scope is the reference unless the instance's own scope names another one.
    const TemporalScope* reference = musician_scope.get();
    if (const auto* sync = dynamic_cast<const SyncScope*>(s); sync && sync->reference())
        reference = sync->reference().get();
    // The current maps are always copies, never a scope's own, so any predicted map means
    // a fresh pair; the current maps are the requesting thread's and are not read here.
    const ScalarInterpolatedMap* m1 = predicted_map(s);
    const ScalarInterpolatedMap* m2 = predicted_map(reference);
    // One map is enough to publish a pair. When neither scope predicts anything, no pair is
    // published, but the core is still asked for the date below.
    if (m1 || m2) r->publish(copy_of(m1), copy_of(m2));
    if (core_) core_->compute_last_val_date(r);
}

// The hold is declared first and so released last, after the logical instant has ended.
void GlobalEnvironment::protected_update_sampling_data(sampling_nim_t* r) {
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    non_protected_update_sampling_data(r);
    end_logical_instant();
}

// Chains two maps: the sampling date goes through current_a, and its result through the first
// dimension of the sampled map. While one of these is missing, the last stored position is
// returned unchanged, which is -1 after a failure.
double GlobalEnvironment::compute_pos(sampling_nim_t* r) const {
    if (!r) return -1.0;
    if (!r->current_a || !r->has_map() || !r->first_dimension) return r->position.load();
    const double p = r->first_dimension->apply(r->current_a->apply(r->sampling_date.load()));
    r->position.store(p);
    return p;
}

// Measures speed by finite differences over one step h, from t to t + h. Without both current maps
// the stored speed is left as it was.
void GlobalEnvironment::compute_speed(sampling_nim_t* r, bool f) const {
    if (!r || !r->current_a || !r->current_b) return;
    const double t = r->sampling_date.load(), h = r->step;
    const double a = r->current_a->apply(t), b = r->current_a->apply(t + h);
    const double c = r->current_b->apply(t), d = r->current_b->apply(t + h);
    const double infinity = std::numeric_limits<double>::infinity();
    const auto& breaks = r->current_b->breakpoints;
    // The two maps are compared only if f is set, the reference moves forward and t + h does not
    // pass its last breakpoint. Otherwise speed is the step over the progress in the sampled map:
    // with h = 0.1 and positions 1.0 and 1.2, it is 0.1 / 0.2 = 0.5. No progress, or a step back,
    // gives infinity.
    if (d - c <= 0 || !f || (!breaks.empty() && breaks.back() < t + h)) {
        if (!r->has_map() || !r->first_dimension) return;
        const double pa = r->first_dimension->apply(a), pb = r->first_dimension->apply(b);
        r->speed.store(pb - pa <= 0 ? infinity : h / (pb - pa));
        return;
    }
    // Guards the division below: a scope that stands still or goes back over the step gives
    // infinity.
    if (b - a <= 0) {
        r->speed.store(infinity);
        return;
    }
    // With a reference advance of 0.2, a scope advance of 0.1 and a last ratio of 1, the speed is
    // 2. A ratio of 2 brings it down to 1.
    r->speed.store((d - c) / ((b - a) * tempo_events_.last_ratio()));
}

double GlobalEnvironment::_get_nim_val_init(double x, const std::string& name) {
    const Value v = sampled_variable(name);
    const NimValue* nim = v->as<NimValue>();
    if (!nim) {
        CORVALA_ERROR("bad argument in 'get_nim_val_init': expect a NIM got a %s", v->kindname());
        return -1.0;
    }
    // This test must come before front(), which is undefined on an empty list.
    if (!nim->val || nim->val->dimension() == 0) {
        CORVALA_ERROR("bad argument in 'get_nim_val_init': the map has no dimension");
        return -1.0;
    }
    return nim->val->dimensions().front().apply(x);
}

// Locked form of _get_nim_val_init: the map is looked up and applied under the hold and inside one
// logical instant.
double GlobalEnvironment::get_nim_val_init(double x, std::string& name) {
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    const double result = _get_nim_val_init(x, name);
    end_logical_instant();
    return result;
}

double GlobalEnvironment::_get_exe_pos(double seconds, const std::string& name) {
    // The name is accepted with or without its leading '$': both "solo" and "$solo" look up
    // "$solo". The empty test comes first, so an empty name is never indexed.
    const std::string var = !name.empty() && name[0] == '$' ? name : "$" + name;
    const Value v = sampled_variable(var);
    // An undefined variable answers -1 without an error message, unlike a value of the wrong kind.
    if (v->is<UndefValue>()) return -1.0;
    const ExeValue* exe = v->as<ExeValue>();
    if (!exe) {
        CORVALA_ERROR("bad argument in 'get_exe_pos': expect a exe got a %s", v->kindname());
        return -1.0;
    }
    SharedPtr<CorvTimer> instance = find_exeuid(exe->val);
    if (!instance) {
        CORVALA_ERROR("Could not find exe %s in 'get_exe_pos", name.c_str());
        return -1.0;
    }
    SharedPtr<TemporalScope> scope = instance->scope_hold;
    TemporalScope* s = scope ? scope.get() : instance->scope;
    if (!s) return -1.0;
    s->advance_time();
    // A synchronized scope converts the seconds to beats from now before adding them. In any other
    // scope, position 4.0 and 1.5 seconds give 5.5.
    if (auto* sync = dynamic_cast<SyncScope*>(s))
        return sync->real_beat_position() + sync->seconds_in_beats_from_now(seconds);
    // A scope without prediction counts beats as seconds.
    return s->real_beat_position() + seconds;
}

double GlobalEnvironment::get_exe_pos(double seconds, std::string& name) {
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    const double result = _get_exe_pos(seconds, name);
    end_logical_instant();
    return result;
}

// The error branches fall through instead of returning, so that the logical instant opened here is
// closed on each of these paths.
void GlobalEnvironment::set_musician_bpm_from_nim_var(const std::string& name) {
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    const Value v = sampled_variable(name);
    const NimValue* nim = v->as<NimValue>();
    if (!nim) {
        CORVALA_ERROR("bad argument in 'set_musician_bpm_sim': expect a NIM got a %s",
                      v->kindname());
    } else if (!nim->val || nim->val->dimension() == 0) {
        CORVALA_ERROR("bad argument in 'set_musician_bpm_sim': the map has no dimension");
    } else {
        sim_t bpm = ScalarInterpolatedMap::get_bpm_from_beatpos(nim->val->dimensions().front());
        // A missing result or one without segments is dropped, and the simulated tempo stays as it
        // was.
        if (bpm && !bpm->segments.empty()) set_musician_bpm_sim(bpm, 0.0, 0.0);
    }
    end_logical_instant();
}
