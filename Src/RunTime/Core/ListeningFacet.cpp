/*
 * Connects an aligner to the core, feeds it the host's observations, starts and stops following,
 * and carries the listening and musician tempo commands. `attach_aligner` is the centre: it wires
 * the inputs, tempo model, host and score, and replays the settings held in `given_`. Most
 * commands for the aligner go through `remember`, which applies a setting now and stores it for
 * that replay. Commands that change the environment take its lock with `ProtectEnv`, and several
 * also run in a logical instant of their own. `make_aligner` has to run before the object has an
 * aligner of its own to fall back on.
 */
#include "RunTime/Core/ListeningFacet.h"

#include "Base/Error.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningInterface.h"
#include "Listening/MidiObservation.h"
#include "RunTime/Core/CoreListeningHost.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cctype>
#include <cmath>

corvala_listening::corvala_listening() = default;

corvala_listening::~corvala_listening() {
    // The score, which owns the chain, goes after this facet.
    if (own_) own_->reset_statechain_alignment();
    // `host_` is declared after `own_` and so is destroyed first, and an attached aligner that is
    // not owned may outlive both. Either would keep a dangling pointer without this. The
    // comparison leaves alone a host that someone else installed.
    if (CorvAlign* a = corv_align(); a && a->host() == host_.get()) a->set_host(nullptr);
}

// Works once: a second call finds `own_` set and returns. The host is created before
// `attach_aligner`, which installs it on the aligner.
void corvala_listening::make_aligner(corvala_core* core) {
    if (own_ || !core) return;
    host_ = std::make_unique<CoreListeningHost>(*core);
    own_.reset(AbstractCorvAlign::make(core));
    if (GlobalEnvironment* env = core->global_environment()) {
        // The callback keeps a plain pointer into `follow_`, so it may be called only while this
        // facet exists.
        t_tempo* tempo = &follow_.tempo;
        env->tempo_events().oscillator = [tempo](double elapsed, double played, double expected,
                                                 double& bpm, double& state) {
            tempo->tempoOsc(elapsed, played, expected, bpm, state);
        };
    }
    // This also replaces an aligner that was attached earlier.
    attach_aligner(own_.get());
}

// Switches to another aligner, null meaning the owned one. Naming the current aligner again
// returns early, so neither settings nor score are handed over twice.
void corvala_listening::attach_aligner(AbstractCorvAlign* aligner) {
    if (!aligner) aligner = own_.get();
    if (aligner_ == aligner) return;
    // `corv_align` reads `aligner_`, so the old aligner has to be released here, before the
    // assignment below. Its host is cleared only when it is ours.
    if (CorvAlign* previous = corv_align()) {
        if (previous->host() == host_.get()) previous->set_host(nullptr);
        previous->reset_statechain_alignment();
    }
    aligner_ = aligner;
    CorvAlign* a = corv_align();
    // This gets null when the new aligner is not a CorvAlign, so `follow_` does not keep pointing
    // at the previous one.
    follow_.set_aligner(a);
    if (!aligner_) return;
    aligner_->set_obs_iomap(&obs_iomap_);
    aligner_->set_x_tempo(&follow_.tempo);
    aligner_->set_verbosity(corval()->verbose());
    if (a) {
        // `host_` is still null when an aligner is attached before `make_aligner` has run.
        if (host_) a->set_host(host_.get());
        a->set_open_score(open_score_, open_score_depth_);
        for (const auto& [name, inlet] : obs_iomap_)
            a->set_obsmode_map(inlet, CorvAlign::mode_of_input(name));
    }
    // Settings and score come last, when the inputs, the tempo model and any host are already in
    // place.
    hand_settings_to(aligner_);
    give_score_to_aligner();
}

// Null has two causes: no aligner is attached, or the attached one is of another kind. Callers
// that need to tell them apart also test `aligner_`.
CorvAlign* corvala_listening::corv_align() const {
    return aligner_ ? aligner_->corv_align() : nullptr;
}

ListeningHost* corvala_listening::listening_host() const {
    return host_.get();
}

void corvala_listening::remember(const std::string& name, setting_t apply) {
    // Applied before it is stored, because the move on the next line empties `apply`. Storing by
    // name means a second "variance" replaces the first instead of being replayed after it.
    if (aligner_) apply(*aligner_);
    given_[name] = std::move(apply);
}

void corvala_listening::hand_settings_to(AbstractCorvAlign* aligner) {
    if (!aligner) return;
    // The map is walked in the order of the names, not of the commands: "gamma" comes before
    // "variance" whichever was given first. Stored settings must therefore not depend on each
    // other's order.
    for (const auto& [name, apply] : given_)
        apply(*aligner);
}

void corvala_listening::give_score_to_aligner() {
    if (aligner_) aligner_->setScore(corval()->get_score());
}

void corvala_listening::declare_input(const std::string& name, int inlet) {
    std::string key = name;
    // The cast to unsigned char is needed because `toupper` is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    obs_iomap_[key] = inlet;
    if (aligner_) aligner_->set_obsmode_map(inlet, CorvAlign::mode_of_input(key));
    // The first kind declared becomes the main observation; later ones leave it alone.
    if (main_observation.empty()) main_observation = key;
}

void corvala_listening::corvala_suivi(long on) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    // The switch reaches `follow_` first, because `startAlignmentFromCurrentPosition` reads it
    // back through `follow_on` and would otherwise act on the old state.
    follow_.corvala_suivi(on);
    if (on != 0) {
        startAlignmentFromCurrentPosition();
        return;
    }
    stopAlignment();
    if (GlobalEnvironment* env = core.global_environment()) env->current_sub_event = nullptr;
}

// Without an aligner this returns at once and the audio switches are not refreshed.
void corvala_listening::stopAlignment() {
    if (!aligner_) return;
    if (corvala_trace_mode_change_flag && aligner_->is_alignment_on())
        CORVALA_WARNING("Execution mode: stopping alignment (corvala_core)");
    aligner_->stopAlignment();
    corval()->update_audio_switches();
}

// Brings the aligner in line with the core's position. Each case that cannot be followed ends in
// `stopAlignment`, so a call can also turn a running alignment off.
void corvala_listening::startAlignmentFromCurrentPosition() {
    corvala_core& core = *corval();
    if (!follow_on() || core.event_status() != eListener) {
        stopAlignment();
        return;
    }
    const Event* current = core.Position();
    const Score* score = core.get_score();
    // Besides a missing position or score, a score whose single event is event 0 is refused.
    if (!current || !score || (current->index() == 0 && score->events().size() == 1)) {
        stopAlignment();
        return;
    }
    if (!aligner_) return;
    // An aligner that is already running is not started again; it only gets the new position
    // below.
    if (!aligner_->is_alignment_on()) {
        if (corvala_trace_mode_change_flag)
            CORVALA_WARNING("Execution mode: starting alignment (corvala_core) with "
                            "startAlignmentFromCurrentPosition()");
        aligner_->startAlignment();
    }
    const TimeStatus t = core.time_status();
    const long next = score->nextEvent_with_silence_and_grace_note(current->index());
    // Under normal or virtual time at event 3, the aligner is set on event 3 itself. At event 0
    // with event 1 next, it waits for event 1. Under another time status at event 3 with event 4
    // next, it waits for event 4. A `next` of 0 or less gives no event to wait for, so the current
    // one is used.
    if (((t == tNormal || t == tVirtual) && current->index() != 0) || next <= 0)
        aligner_->set_Position(current);
    else
        aligner_->wait_Position(score->event(next));
    core.update_audio_switches();
}

void corvala_listening::observation_input(int inlet, const std::vector<float>& list) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    if (!aligner_) return;
    CorvAlign* a = corv_align();
    if (a && inlet == a->MIDI_input()) {
        // One note per list: any other is refused whole, before it joins the notes
        // waiting to be read.
        if (MidiObservation::refuse_list(list)) return;
        // MIDI notes are appended, since several lists may arrive between two steps and none may
        // overwrite another.
        std::vector<float>& pending = aligner_->get_rt_obs(inlet);
        pending.insert(pending.end(), list.begin(), list.end());
        // Read at once, as the note arrives: the next step sees it struck.
        if (core.is_following_on()) a->MIDI_prepareObs();
        return;
    }
    // Other inputs hold one vector, so the new list replaces the old one. The call below passes no
    // values, which keeps it from overwriting observation 0, and it takes the environment lock
    // again while this method still holds it.
    aligner_->get_rt_obs(inlet) = list;
    corvala_doit(0, nullptr);
}

void corvala_listening::corvala_doit(int n, float* values) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    CorvAlign* a = corv_align();
    if (!aligner_) return;
    // With another kind of aligner there is no MIDI input to clear, which -1 marks.
    const int midi = a ? a->MIDI_input() : -1;
    if (!core.is_following_on()) {
        // Notes the host keeps leaving while nobody follows would pile up unread.
        if (midi >= 0) aligner_->get_rt_obs(midi).clear();
        return;
    }
    if (n > 0 && values) aligner_->get_rt_obs(0).assign(values, values + n);
    // An aligner of another kind is stepped without a date.
    if (!a) {
        aligner_->Align();
        return;
    }
    // Notes the host wrote straight into the table have not been read yet, so they are prepared
    // before the step that should see them.
    a->MIDI_prepareObs();
    a->Align(core.GetExternalTime());
}

double corvala_listening::get_periodms() const {
    if (const CorvAlign* a = corv_align()) return a->frame_period() * 1000.0;
    // Another kind of aligner gives its hop in samples, taken at 44100 Hz: a hop of 512 gives
    // about 11.61 ms. With no aligner the result is 0.
    return aligner_ ? aligner_->getHop() / 44100.0 * 1000.0 : 0.0;
}

void corvala_listening::set_open_score(bool on, int depth) {
    // Kept here as well, because `attach_aligner` hands both values to the next CorvAlign.
    open_score_ = on;
    open_score_depth_ = depth;
    if (CorvAlign* a = corv_align()) a->set_open_score(on, depth);
}

void corvala_listening::corvala_printscore() {
    if (!corval()->get_score()) {
        CORVALA_ERROR("No score defined or loaded!");
        return;
    }
    if (aligner_) aligner_->print_statechain();
}

void corvala_listening::corvala_variance(double v) {
    settings_.variance = v;
    // The lambda captures the value, not the object, so it can be replayed on another aligner long
    // after this call. The copy in `settings_` is only for reading back.
    remember("variance", [v](AbstractCorvAlign& a) { a.corvala_variance(v); });
}

void corvala_listening::corvala_ForwardOnly(const std::string& word) {
    follow_.corvala_ForwardOnly(word);
    // The flag is read back from `follow_` instead of being worked out from the word again, so the
    // settings, the follower and the environment agree.
    settings_.forward_only = follow_.prevent_zigzag;
    // The environment applies it to every recognised position.
    GlobalEnvironment* env = corval()->global_environment();
    if (!env) return;
    ProtectEnv hold(env);
    env->prevent_zigzag = follow_.prevent_zigzag;
}

void corvala_listening::corvala_tempoOnOff(const std::string& word) {
    // A negative result means the word was not recognised; the estimation then stays as it was.
    const int v = on_off_word(word);
    if (v < 0) {
        CORVALA_ERROR("Tempo can be turned On or Off!");
        return;
    }
    tempo_estimation(v);
}

void corvala_listening::inference_sight_playing(long on) {
    settings_.sight_playing = on;
    // The kind is tested inside the lambda, on the aligner it is applied to. Another kind ignores
    // the setting, and a CorvAlign attached later still receives it.
    remember("sight_playing", [on](AbstractCorvAlign& a) {
        if (CorvAlign* c = a.corv_align()) c->settings().inference_sight_playing(on);
    });
}

void corvala_listening::tempo_smoothness(double v) {
    follow_.tempo_smoothness(v);
    // The stored value is derived from what the tempo model now holds: an `eta` of 0.9 reads back
    // as a smoothness of 0.1.
    settings_.tempo_smoothness = 1.0 - follow_.tempo.eta;
}

void corvala_listening::tempo_alpha(double v) {
    follow_.tempo_alpha(v);
    settings_.tempo_alpha = follow_.tempo.alpha;
}

void corvala_listening::gamma_set(double v) {
    settings_.gamma = v;
    // The message is part of the stored setting, so it is posted again at each replay, with the
    // value that aligner reports.
    remember("gamma", [v](AbstractCorvAlign& a) {
        a.set_gamma(v);
        post_on_reporting_objectf("Boltzmann temperature (1) is set to %f.", a.get_gamma());
    });
}

void corvala_listening::tuning_set(double v) {
    settings_.tuning = v;
    remember("tune", [v](AbstractCorvAlign& a) { a.set_tune(static_cast<float>(v)); });
}

void corvala_listening::calibrate_set_internal(long v) {
    calibrate_set(1, static_cast<int>(v), 69);
}

void corvala_listening::calibrate_set(int argc, int on, int reference) {
    settings_.calibrate = on;
    // The flag holds the aligner's answer and not the request, so it is false without an aligner.
    // The audio switches are updated after it has changed. The request is not put in `given_`, so
    // attaching an aligner does not repeat it.
    calibrating = aligner_ && aligner_->calibrate_set(argc, on, reference);
    corval()->update_audio_switches();
}

double corvala_listening::alignment_certainty() const {
    return aligner_ ? aligner_->certainty() : 0.0;
}

// Builds a descending list of weights: 3 gives 3, 2, 1. A value below 1 reaches `follow_` but
// changes nothing stored here.
void corvala_listening::nofharm_set(long v) {
    follow_.nofharm_set(v);
    if (v < 1) return;
    settings_.nofharm = v;
    settings_.harmlist.clear();
    // Both names end in `set_harmlist`. Were both kept, "nofharm" would be replayed after
    // "harmlist" and win even when it was given first, so each command erases the other.
    given_.erase("harmlist");
    std::vector<double> list;
    for (long k = v; k >= 1; --k)
        list.push_back(static_cast<double>(k));
    // Forwarded already by the settings when an aligner exists; kept for a later one.
    given_["nofharm"] = [list](AbstractCorvAlign& a) { a.set_harmlist(list); };
}

void corvala_listening::harmlist_set(std::vector<double>& weights) {
    // `follow_` receives the caller's vector first; the copies below are taken from it afterwards
    // and so include any change made to it.
    follow_.harmlist_set(weights);
    settings_.harmlist = weights;
    settings_.nofharm = 0;
    given_.erase("nofharm");
    given_["harmlist"] = [weights](AbstractCorvAlign& a) { a.set_harmlist(weights); };
}

void corvala_listening::tempo_inputset(double v) {
    // A tempo of 0, negative or not a number would stop or reverse every musician scope.
    if (!(v > 0) || !std::isfinite(v)) {
        CORVALA_ERROR("Tempo should be a positive number of BPM! (received %f)", v);
        return;
    }
    settings_.tempo = v;
    in_instant([v](GlobalEnvironment& env) { env.reset_manual_tempo(v, true); });
}

void corvala_listening::tempo_estimation(long v) {
    // The number is kept as given, while the environment gets only on or off: 2 is stored as 2 and
    // switches tracking on.
    settings_.tempo_estimation = v;
    follow_.tempo_estimation_set(v);
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    if (GlobalEnvironment* env = core.global_environment()) env->tempo_tracking = v != 0;
}

void corvala_listening::tempo_limitation(long v) {
    settings_.tempo_limitation = v;
    follow_.tempo_limitation_set(v);
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    if (GlobalEnvironment* env = core.global_environment()) env->tempo_limitation = v != 0;
}

void corvala_listening::tempo_coef_inputset(double v) {
    // Written as a negated comparison so that NaN, for which `v > 0` is false, is refused too; the
    // second test refuses infinity.
    if (!(v > 0) || !std::isfinite(v)) {
        CORVALA_ERROR("Tempo coefficient should be a positive number! (received %f)", v);
        return;
    }
    settings_.tempo_coef = v;
    in_instant([v](GlobalEnvironment& env) { env.set_global_tempo_coef(v); });
}

// Runs `change` before returning, so callers may capture locals by reference. Without an
// environment the change is dropped and not kept for later. `change` must return normally, because
// the instant is closed by a plain call after it.
void corvala_listening::in_instant(const std::function<void(GlobalEnvironment&)>& change) {
    GlobalEnvironment* env = corval()->global_environment();
    if (!env) return;
    ProtectEnv hold(env);
    env->start_logical_instant(nullptr, -1.0);
    change(*env);
    env->end_logical_instant();
}

void corvala_listening::calibration_mode(long v) {
    settings_.calibration_mode = v;
    remember("calibration_mode", [v](AbstractCorvAlign& a) { a.set_calibration_mode(v); });
}

void corvala_listening::pedal_set(long v) {
    settings_.pedal = v;
    remember("pedal", [v](AbstractCorvAlign& a) { a.pedal_set(v); });
}

void corvala_listening::pedalcoeff_set(double v) {
    settings_.pedalcoeff = v;
    remember("pedalcoeff", [v](AbstractCorvAlign& a) { a.pedalcoeff_set(v); });
}

void corvala_listening::pedaltime_set(double v) {
    settings_.pedaltime = v;
    remember("pedaltime", [v](AbstractCorvAlign& a) { a.pedaltime_set(v); });
}

void corvala_listening::KLexp_set(double v) {
    settings_.obsexp = v;
    remember("obsexp", [v](AbstractCorvAlign& a) { a.KLexp_set(v); });
}

void corvala_listening::Ntmin_set(double v) {
    settings_.normin = v;
    remember("normin", [v](AbstractCorvAlign& a) { a.Ntmin_set(v); });
}

void corvala_listening::PianoMode(long v) {
    settings_.piano = v;
    remember("piano", [v](AbstractCorvAlign& a) { a.set_PianoMode(v); });
}

void corvala_listening::inference_decode_window_length(long v) {
    settings_.decode_window = v;
    remember("decode_window", [v](AbstractCorvAlign& a) { a.inference_decode_window_length(v); });
}

bool corvala_listening::score_for(const char* refusal) const {
    const corvala_core& core = *corval();
    // Both tests are needed to pass: a score must be present and the status must not be
    // `eNoScore`.
    if (core.get_score() && core.event_status() != eNoScore) return true;
    post_on_reporting_object(refusal);
    return false;
}

void corvala_listening::set_musician_bpm(std::shared_ptr<NewInterpolatedMap> map) {
    if (!score_for("Ignore message 'set_musician_bpm' until a score is loaded")) return;
    in_instant([&map](GlobalEnvironment& env) {
        // Only the first dimension becomes the simulation; further ones are ignored. A null or
        // empty map posts an error and leaves the current simulation in place.
        if (map && map->dimension() >= 1)
            env.set_musician_bpm_sim(sim_t(new ScalarInterpolatedMap(map->dimensions()[0])), 0.0,
                                     0.0);
        else
            CORVALA_ERROR("missing tempo map: score possibly not yet loaded (Internal error (b) "
                          "in corvala_core::set_musician_bpm)");
    });
}

void corvala_listening::set_musician_bpm_sim_from_score_bpm() {
    if (!score_for("Ignore message 'set_musician_bpm_sim_from_score_bpm' until a score is loaded"))
        return;
    in_instant([](GlobalEnvironment& env) { env.set_musician_bpm_sim_from_score_bpm(); });
}

void corvala_listening::set_musician_bpm_from_markers(std::shared_ptr<NewInterpolatedMap> map) {
    if (!score_for("Ignore message 'set_musician_bpm_from_markers' until a score is loaded"))
        return;
    GlobalEnvironment* env = corval()->global_environment();
    if (!env) return;
    // The musician's maps are the environment's state: changed under its lock like the
    // two other simulations.
    ProtectEnv hold(env);
    // Unlike `set_musician_bpm`, a null or empty map is accepted here and passes a null simulation
    // to the environment.
    if (map && map->dimension() >= 1)
        env->set_musician_bpm_from_markers(map->dimensions()[0]);
    else
        env->set_musician_bpm_sim(nullptr, 0.0, 0.0);
}

void corvala_listening::set_musician_bpm_sim_from_score_and_accompaniment(
    std::shared_ptr<NewInterpolatedMap> markers) {
    if (!score_for("Ignore message 'set_musician_bpm_sim_from_score_and_accompaniment' until a "
                   "score is loaded"))
        return;
    const Score* score = corval()->get_score();
    // The returns inside the lambda leave only the lambda, so the logical instant is still closed
    // after an error and the simulation is left as it was.
    in_instant([&markers, score](GlobalEnvironment& env) {
        if (!markers || markers->dimension() == 0) {
            CORVALA_ERROR("missing markers (Internal error in "
                          "set_musician_bpm_sim_from_score_and_accompaniment)");
            return;
        }
        // Turns the markers' beat positions into a tempo map, which is then combined with the
        // score. A null result means no tempo could be derived, and it must be caught before it is
        // dereferenced below.
        sim_t accompaniment = ScalarInterpolatedMap::get_bpm_from_beatpos(markers->dimensions()[0]);
        if (!accompaniment) {
            CORVALA_ERROR("bad argument in 'set_musician_bpm_sim_from_score_and_accompaniment' "
                          "(score not yet loaded ?)");
            return;
        }
        env.set_musician_bpm_sim(ScalarInterpolatedMap::make_bpm_sim_from_score_and_accompaniment(
                                     *score, *accompaniment),
                                 0.0, 0.0);
    });
}

void corvala_listening::inference_dummysilences_set(double p) {
    // This and the inference setters below keep their value only in `given_`, so `settings()` does
    // not show it.
    remember("dummysilences", [p](AbstractCorvAlign& a) {
        if (CorvAlign* c = a.corv_align()) c->settings().inference_dummysilences_set(p);
    });
}

void corvala_listening::inference_occupancymodel_set(double x) {
    remember("occupancymodel", [x](AbstractCorvAlign& a) {
        if (CorvAlign* c = a.corv_align()) c->settings().inference_occupancymodel_set(x);
    });
}

void corvala_listening::inference_version_set(int v) {
    remember("version", [v](AbstractCorvAlign& a) {
        if (CorvAlign* c = a.corv_align()) c->settings().inference_version_set(v);
    });
}

void corvala_listening::inference_common_transition(double p) {
    remember("common_transition", [p](AbstractCorvAlign& a) {
        if (CorvAlign* c = a.corv_align()) c->settings().inference_common_transition(p);
    });
}

void corvala_listening::inference_rubato(int m) {
    remember("rubato", [m](AbstractCorvAlign& a) {
        if (CorvAlign* c = a.corv_align()) c->settings().inference_rubato(m);
    });
}

void corvala_listening::inference_dummy_observations(int n) {
    remember("dummy_observations",
             [n](AbstractCorvAlign& a) { a.inference_dummy_observations(n); });
}

void corvala_listening::inference_print_enable(const std::bitset<7>& mask) {
    remember("print_enable", [mask](AbstractCorvAlign& a) { a.inference_print_enable(mask); });
}

void corvala_listening::observation_kl_mode(int mode) {
    remember("kl_mode", [mode](AbstractCorvAlign& a) { a.observation_kl_mode(mode); });
}

// The verbosity is ignored: follower and aligner report the same at each level.
void corvala_listening::info(short) const {
    follow_.info();
    if (aligner_) aligner_->info();
}
