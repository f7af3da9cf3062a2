/*
 * Turns score following on and off, places the aligner at the core's current event, and records
 * what the listening commands set. A setter writes settings_ first and, where the aligner or the
 * global environment has a matching control, passes the value on if that object exists; the other
 * setters only record. The paths that decide against following go through stopAlignment(), which
 * does nothing without an aligner.
 */
#include "RunTime/ListeningFacet.h"

#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Listening/ListeningInterface.h"
#include "RunTime/CorvalaCore.h"
#include "Tree/Score.h"

// Any non-zero value counts as on. Switching on only sets the flag: alignment begins at the next
// call of startAlignmentFromCurrentPosition(), whereas switching off stops it at once.
void corvala_listening::corvala_suivi(long on) {
    follow_ = on != 0;
    if (!follow_) stopAlignment();
}

// The score is handed over as the core holds it, null included.
void corvala_listening::give_score_to_aligner() {
    if (aligner_) aligner_->setScore(corval()->get_score());
}

void corvala_listening::stopAlignment() {
    if (!aligner_) return;
    if (corvala_trace_mode_change_flag && aligner_->is_alignment_on())
        CORVALA_WARNING("Execution mode: stopping alignment (corvala_core)");
    aligner_->stopAlignment();
}

void corvala_listening::startAlignmentFromCurrentPosition() {
    corvala_core& core = *corval();
    // This call can also stop a running alignment: it does so when following is off or when events
    // do not come from the listener.
    if (!follow_ || core.event_status() != eListener) {
        stopAlignment();
        return;
    }
    const Event* current = core.Position();
    const Score* score = core.get_score();
    // With a single event, and that event current, there is nothing further to align to, so it is
    // handled like a missing score or position.
    if (!current || !score || (current->index() == 0 && score->events().size() == 1)) {
        stopAlignment();
        return;
    }
    if (!aligner_) return;
    // An alignment already running is not started again, only moved to the new position below.
    if (!aligner_->is_alignment_on()) {
        if (corvala_trace_mode_change_flag)
            CORVALA_WARNING("Execution mode: starting alignment (corvala_core) with "
                            "startAlignmentFromCurrentPosition()");
        aligner_->startAlignment();
    }
    const TimeStatus t = core.time_status();
    // Past the first event, in normal or virtual time, the aligner is set on the current event
    // itself. At index 0, or in another time status, it is told to wait for the following event
    // instead.
    if ((t == tNormal || t == tVirtual) && current->index() != 0) {
        aligner_->set_Position(current);
        return;
    }
    // Only a result above zero is taken as an event index. From index 0, a result of 1 makes the
    // aligner wait for event 1; a result of 0 or less sets it on the current event.
    const long next = score->nextEvent_with_silence_and_grace_note(current->index());
    if (next > 0)
        aligner_->wait_Position(score->event(next));
    else
        aligner_->set_Position(current);
}

void corvala_listening::corvala_printscore() {
    // A missing score is reported to the user, but a score without an aligner prints nothing.
    if (!corval()->get_score()) {
        post_on_reporting_object("No current valid score.");
        return;
    }
    if (aligner_) aligner_->print_statechain();
}

void corvala_listening::corvala_variance(double v) {
    settings_.variance = v;
}

void corvala_listening::corvala_ForwardOnly(const std::string& word) {
    // Three spellings of each word are accepted. Another one, such as "oN", is reported and leaves
    // the setting as it was.
    if (word == "on" || word == "ON" || word == "On")
        settings_.forward_only = true;
    else if (word == "off" || word == "OFF" || word == "Off")
        settings_.forward_only = false;
    else
        CORVALA_ERROR("preventzigzag can be just turned on or off! Command not known.");
}

void corvala_listening::inference_sight_playing(long on) {
    settings_.sight_playing = on;
}
void corvala_listening::tempo_smoothness(double v) {
    // A value outside the range is dropped without a message: 1.5 keeps the previous smoothness.
    if (v >= 0.0 && v <= 1.0) settings_.tempo_smoothness = v;
}
void corvala_listening::tempo_alpha(double v) {
    // The initial 0.0 lies outside this range, so it stays until a first value from 100 to 500 is
    // given.
    if (v >= 100.0 && v <= 500.0) settings_.tempo_alpha = v;
}
void corvala_listening::gamma_set(double v) {
    settings_.gamma = v;
}
void corvala_listening::tuning_set(double v) {
    settings_.tuning = v;
    if (aligner_) aligner_->set_tune(static_cast<float>(v));
}
void corvala_listening::calibrate_set_internal(long v) {
    settings_.calibrate = v;
}
void corvala_listening::nofharm_set(long v) {
    settings_.nofharm = v;
}
void corvala_listening::tempo_inputset(double v) {
    settings_.tempo = v;
}
void corvala_listening::tempo_estimation(long v) {
    settings_.tempo_estimation = v;
    // The setting keeps the number as given while the environment gets only a flag: 2 is stored as
    // 2 and becomes true there.
    if (GlobalEnvironment* env = corval()->global_environment()) env->tempo_tracking = v != 0;
}
void corvala_listening::tempo_limitation(long v) {
    settings_.tempo_limitation = v;
    if (GlobalEnvironment* env = corval()->global_environment()) env->tempo_limitation = v != 0;
}
void corvala_listening::tempo_coef_inputset(double v) {
    settings_.tempo_coef = v;
}
void corvala_listening::calibration_mode(long v) {
    settings_.calibration_mode = v;
}
void corvala_listening::pedal_set(long v) {
    settings_.pedal = v;
}
void corvala_listening::pedalcoeff_set(double v) {
    settings_.pedalcoeff = v;
    if (aligner_) aligner_->pedalcoeff_set(v);
}
void corvala_listening::pedaltime_set(double v) {
    settings_.pedaltime = v;
    if (aligner_) aligner_->pedaltime_set(v);
}
void corvala_listening::harmlist_set(std::vector<double>& weights) {
    // The settings keep their own copy of the list, independent of the caller's vector.
    settings_.harmlist = weights;
    if (aligner_) aligner_->set_harmlist(weights);
}
void corvala_listening::KLexp_set(double v) {
    settings_.obsexp = v;
    if (aligner_) aligner_->KLexp_set(v);
}
void corvala_listening::Ntmin_set(double v) {
    settings_.normin = v;
    if (aligner_) aligner_->Ntmin_set(v);
}
void corvala_listening::PianoMode(long v) {
    settings_.piano = v;
    if (aligner_) aligner_->set_PianoMode(v);
}
void corvala_listening::inference_decode_window_length(long v) {
    settings_.decode_window = v;
    if (aligner_) aligner_->inference_decode_window_length(v);
}
void corvala_listening::set_musician_bpm(std::shared_ptr<NewInterpolatedMap>) {
    // The simulated musician's tempo belongs to the event player.
}
void corvala_listening::set_musician_bpm_sim_from_score_bpm() {
    if (GlobalEnvironment* env = corval()->global_environment()) {
        // Held to the end of the block, so the environment stays protected during the whole
        // update.
        ProtectEnv hold(env);
        env->set_musician_bpm_sim_from_score_bpm();
    }
}
void corvala_listening::set_musician_bpm_from_markers(std::shared_ptr<NewInterpolatedMap>) {}
void corvala_listening::corvala_analysisParameters(long window, long hop) {
    settings_.window = window;
    settings_.hop = hop;
}
