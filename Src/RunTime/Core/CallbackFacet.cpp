/*
 * Looks up a host outlet by its kind name before calling the matching hook, and answers a polling
 * host from one shared sampling record. A kind's first request fills that record, registers an
 * end-of-instant function and raises the kind's running flag. Later requests take the data
 * published since, move the sampling date on by wall time and evaluate. A missing score lowers the
 * asked kind's flag and a reset lowers all of them, so the next request starts over. The kinds
 * share the record, so names and step set for one hold for the others.
 */
#include "RunTime/Core/CallbackFacet.h"

#include "RunTime/Core/CorvalaCore.h"

#include "Base/Error.h"
#include "Exp/Environment/SamplingRecord.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/ClockImplementation.h"

corvala_callback::~corvala_callback() {
    outlet_map.clear();
    sampling_.store(nullptr);
}

void corvala_callback::corvala_actions_out() {
    // The test comes before the decrement, so three routines run as 2, 1, 0 and an empty vector
    // runs nothing. A null slot is skipped.
    for (size_t i = outlet_routines.size(); i-- > 0;)
        if (outlet_routines[i]) (this->*outlet_routines[i])(static_cast<int>(i));
}

// Leaves number untouched when the kind is absent, so callers may read it only after a true
// answer.
bool corvala_callback::outlet(const char* kind, int& number) const {
    auto it = outlet_map.find(kind);
    if (it == outlet_map.end()) return false;
    number = it->second;
    return true;
}

void corvala_callback::notenumsend() {
    int n;
    if (outlet("NOTENUM", n)) notenumsend(n);
}

void corvala_callback::temposend() {
    int n;
    if (outlet("TEMPO", n)) corvala_action_out_tempo(n);
}

void corvala_callback::midisend() {
    int n;
    // Only sending is held back here: midiflush has no fast-forward test, so a flush still goes
    // out in that state.
    if (outlet("MIDIOUT", n) && !corval()->is_fastforward()) midisend(n);
}

void corvala_callback::midiflush() {
    int n;
    if (outlet("MIDIOUT", n)) midiflush(n);
}

void corvala_callback::corvala_action_out_endbang() {
    int n;
    if (outlet("ENDBANG", n)) corvala_action_out_endbang(n);
}

void corvala_callback::init_internal_func_map() {
    commands_.build();
}

void corvala_callback::finalize(corvala_core*) {
    init_internal_func_map();
}

// ---------------------------------------------------------------------------------------
// Sampling getters
// ---------------------------------------------------------------------------------------

namespace {

// A getter hands the same key to no_score_for and first_request, so the null function is
// registered under the key the real one used.
constexpr int key_speed = 11, key_val = 12, key_pos_and_speed = 13;

// "nim" gives "$nim", "$nim" stays as it is, and an empty name gives "$" alone.
std::string with_dollar(const std::string& name) {
    return !name.empty() && name[0] == '$' ? name : "$" + name;
}

// The date a running request samples at: the last instant's date moved on by the wall
// time since the record's values were dated.
void date_the_request(sampling_nim_t& r) {
    const double stamped = r.last_val_date.load();
    const double base = r.instant_date.load();
    // compute_last_val_date stores -1 when time is not running normally, and the date then stays
    // at the instant's. Otherwise, with an instant at 10.0 stamped at wall time 1000.0, a request
    // at 1000.25 samples at 10.25.
    r.sampling_date.store(stamped == -1.0 ? base : base + GetCurrentUnixTime() - stamped);
}

} // namespace

bool corvala_callback::no_score_for(const char* getter, int key, sampling_kind kind) const {
    const corvala_core* core = corval();
    if (core->get_score()) return false;
    post_on_reporting_objectf("Ignore message '%s' until a score is loaded", getter);
    if (GlobalEnvironment* env = core->global_environment()) {
        ProtectEnv hold(env);
        env->register_callback_at_end_logical_instant(key, nullptr);
    }
    // Lowered so that the first request after a score is loaded goes through first_request and
    // registers its function anew.
    sampling_running_[kind].store(false);
    return true;
}

std::shared_ptr<sampling_nim_t> corvala_callback::first_request(double step,
                                                                const std::string& nim_var,
                                                                const std::string& exe_var, int key,
                                                                sampling_kind kind) const {
    GlobalEnvironment* env = corval()->global_environment();
    // The names are read by the end-of-instant updates of the kinds already running.
    ProtectEnv hold(env);
    std::shared_ptr<sampling_nim_t> r = sampling_.load();
    // An existing record is reused: a first value request for "$b" after a speed request for "$a"
    // turns both kinds to "$b".
    if (!r) {
        r = std::make_shared<sampling_nim_t>();
        sampling_.store(r);
    }
    // A step of zero or less keeps the one already in the record; get_nim_val passes 0.0 for this.
    if (step > 0) r->step = step;
    r->map_var = with_dollar(nim_var);
    r->exe_var = with_dollar(exe_var);
    if (!env) return r;
    r->instant_date.store(env->now);
    r->sampling_date.store(env->now);
    env->protected_update_sampling_data(r.get());
    // The update ran as an instant of its own: the maps it took are those of that date.
    r->instant_date.store(env->now);
    r->sampling_date.store(env->now);
    // Indexed by sampling_kind, so the order must follow that enum.
    static constexpr GlobalEnvironment::instant_callback_t callbacks[SAMPLE_KINDS] = {
        &callback_sti_get_nim_speed, &callback_sti_get_nim_val,
        &callback_sti_get_nim_pos_and_speed};
    env->register_callback_at_end_logical_instant(key, callbacks[kind]);
    // Raised last, once the record is filled and the function registered, because a request that
    // sees the flag skips both steps.
    sampling_running_[kind].store(true);
    return r;
}

// Step and names count only for the request that starts the kind; while it is running they are
// ignored.
double corvala_callback::get_nim_speed(double step, std::string& nim_var, std::string& exe_var,
                                       bool mode) const {
    if (no_score_for("get_nim_speed", key_speed, SAMPLE_SPEED)) return -1.0;
    const GlobalEnvironment* env = corval()->global_environment();
    if (!env) return -1.0;
    std::shared_ptr<sampling_nim_t> r = sampling_.load();
    // Without taking the published maps the speed would never be computed.
    if (sampling_running_[SAMPLE_SPEED].load() && r) {
        r->update_if_needed();
        date_the_request(*r);
    } else {
        // This path needs no date_the_request: first_request has just dated the record at
        // env->now.
        r = first_request(step, nim_var, exe_var, key_speed, SAMPLE_SPEED);
        r->update_if_needed();
    }
    env->compute_speed(r.get(), mode);
    return r->speed.load();
}

std::pair<double, double> corvala_callback::get_nim_pos_and_speed(double step, std::string& nim_var,
                                                                  std::string& exe_var,
                                                                  bool mode) const {
    if (no_score_for("get_nim_pos_and_speed", key_pos_and_speed, SAMPLE_POS_AND_SPEED))
        return {0.0, -1.0};
    const GlobalEnvironment* env = corval()->global_environment();
    // A stopped core gets the same answer as a missing environment; the speed and value getters
    // make no such test.
    if (!env || corval()->is_stopped()) return {0.0, -1.0};
    std::shared_ptr<sampling_nim_t> r = sampling_.load();
    if (sampling_running_[SAMPLE_POS_AND_SPEED].load() && r) {
        r->update_if_needed();
        date_the_request(*r);
        env->compute_pos(r.get());
        env->compute_speed(r.get(), mode);
    } else {
        r = first_request(step, nim_var, exe_var, key_pos_and_speed, SAMPLE_POS_AND_SPEED);
        r->update_if_needed();
        env->compute_speed(r.get(), mode);
        env->compute_pos(r.get());
    }
    return {r->position.load(), r->speed.load()};
}

double corvala_callback::get_nim_val(std::string& nim_var, std::string& exe_var) const {
    if (no_score_for("get_nim_val", key_val, SAMPLE_VAL)) return -1.0;
    const GlobalEnvironment* env = corval()->global_environment();
    if (!env) return -1.0;
    std::shared_ptr<sampling_nim_t> r = sampling_.load();
    if (sampling_running_[SAMPLE_VAL].load() && r) {
        r->update_if_needed();
        date_the_request(*r);
        env->compute_pos(r.get());
    } else {
        // The first answer is the map's value too, not the record's initial one.
        r = first_request(0.0, nim_var, exe_var, key_val, SAMPLE_VAL);
        r->update_if_needed();
        env->compute_pos(r.get());
    }
    // The map's value is read back from the record's position field, the one the position getter
    // also answers with.
    return r->position.load();
}

double corvala_callback::get_nim_speed_simplified(double step, bool mode) const {
    // The getters take non-const string references, which the character constants cannot bind to,
    // hence the local copies.
    std::string nim = nim_var_ios, exe = exe_var_ios;
    return get_nim_speed(step, nim, exe, mode);
}

std::pair<double, double> corvala_callback::get_nim_pos_and_speed(double step, bool mode) const {
    std::string nim = nim_var_ios, exe = exe_var_ios;
    return get_nim_pos_and_speed(step, nim, exe, mode);
}

double corvala_callback::get_nim_val_simplified() const {
    std::string nim = nim_var_ios, exe = exe_var_ios;
    return get_nim_val(nim, exe);
}

double corvala_callback::get_exe_pos(double date, std::string& exe_var) const {
    const corvala_core* core = corval();
    if (!core->get_score()) {
        post_on_reporting_object("Ignore message 'get_exe_pos' until a score is loaded");
        return -1.0;
    }
    GlobalEnvironment* env = core->global_environment();
    if (!env) return -1.0;
    // The "$" goes on a copy, so the caller's name is unchanged. The date is the caller's own and
    // the sampling record plays no part.
    std::string name = with_dollar(exe_var);
    return env->get_exe_pos(date, name);
}

double corvala_callback::get_nim_val_init(double date, std::string& nim_var) const {
    const corvala_core* core = corval();
    if (!core->get_score()) {
        post_on_reporting_object("Ignore message 'get_nim_val_init' until a score is loaded");
        return -1.0;
    }
    GlobalEnvironment* env = core->global_environment();
    if (!env) return -1.0;
    std::string name = with_dollar(nim_var);
    return env->get_nim_val_init(date, name);
}

double corvala_callback::compute_last_val_date(sampling_nim_t* r) const {
    const corvala_core* core = corval();
    double date = -1.0;
    // At wall time 1000.0 with a lateness of 0.02 the stamp is 999.98, so a request made at that
    // moment samples 0.02 after the instant's date.
    if (core->time_status() == tNormal)
        date = GetCurrentUnixTime() - core->global_scheduler().lateness;
    // Keeps the facet's record alive until the stamp is stored, even if a reset drops it
    // meanwhile.
    std::shared_ptr<sampling_nim_t> own;
    if (!r) {
        own = sampling_.load();
        r = own.get();
    }
    if (r) r->last_val_date.store(date);
    return date;
}

void corvala_callback::refresh_from_instant(corvala_core* core, bool static_context) {
    if (!core) return;
    std::shared_ptr<sampling_nim_t> r = core->sampling_record();
    GlobalEnvironment* env = core->global_environment();
    // A reset can drop the record while the function is still registered; the refresh then does
    // nothing.
    if (!r || !env) return;
    if (static_context) core->set_static_context();
    r->instant_date.store(env->now);
    r->sampling_date.store(env->now);
    env->non_protected_update_sampling_data(r.get());
}

void corvala_callback::callback_sti_get_nim_speed(corvala_core* core) {
    refresh_from_instant(core, true);
}

void corvala_callback::callback_sti_get_nim_pos_and_speed(corvala_core* core) {
    refresh_from_instant(core, true);
}

void corvala_callback::callback_sti_get_nim_val(corvala_core* core) {
    // Unlike the two speed kinds, this one leaves the core's static context as it finds it.
    refresh_from_instant(core, false);
}

void corvala_callback::reset_sampling_nim() const {
    // The flags go down before the record is dropped, so a request that finds no record starts a
    // new one through first_request.
    for (auto& running : sampling_running_)
        running.store(false);
    sampling_.store(nullptr);
}
