/*
 * Answers the listening machine by reading the core's environment afresh on each call; nothing is
 * cached here. While the environment is missing, questions get a neutral answer (null, false or a
 * fixed tempo) and writes are dropped. The transport position, the external time, the last event
 * and the forward-only rule are asked of the core itself.
 */
#include "RunTime/Core/CoreListeningHost.h"

#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>

const Event* CoreListeningHost::position() const {
    return core_.Position();
}

const Event* CoreListeningHost::current_sub_event() const {
    const GlobalEnvironment* env = core_.global_environment();
    return env ? env->current_sub_event : nullptr;
}

void CoreListeningHost::set_current_sub_event(const Event* e) {
    if (GlobalEnvironment* env = core_.global_environment()) env->current_sub_event = e;
}

bool CoreListeningHost::jump_updated() const {
    const GlobalEnvironment* env = core_.global_environment();
    return env && env->get_jump_updated();
}

void CoreListeningHost::set_jump_updated(bool b) {
    GlobalEnvironment* env = core_.global_environment();
    // Written only on a real change, so repeating the same value leaves the variable untouched.
    if (env && env->get_jump_updated() != b) env->set_jump_updated(b);
}

void CoreListeningHost::recognise(const Event* e, double date) {
    GlobalEnvironment* env = core_.global_environment();
    if (!e || !env || !core_.get_score()) return;
    env->updatePosition_recognition(*e, date);
}

double CoreListeningHost::event_seconds(const Event* e, double beats) const {
    const GlobalEnvironment* env = core_.global_environment();
    // Without the ideal beat-to-seconds map there is nothing to index by event, so the default
    // conversion answers.
    if (!env || !env->ideal_beat2sec) return event_seconds_default(e, beats);
    return env->get_event_duration_in_seconds_from_index(e, beats);
}

// Energy is the complement of silence, floored at zero: a silence of 0.3 gives 0.7, and 1.2 gives
// 0 instead of -0.2.
void CoreListeningHost::update_energy(double silence) {
    if (GlobalEnvironment* env = core_.global_environment())
        env->update_energy_var(std::max(0.0, 1.0 - silence));
}

double CoreListeningHost::tempo() const {
    const GlobalEnvironment* env = core_.global_environment();
    // With no environment the answer is 60 beats per minute, one beat per second.
    return env ? env->get_tempo_bpm() : 60.0;
}

double CoreListeningHost::external_time() const {
    return core_.GetExternalTime();
}

const Event* CoreListeningHost::last_detected_event() const {
    const GlobalEnvironment* env = core_.global_environment();
    return env ? env->lastDetectedEvent() : nullptr;
}

const Event* CoreListeningHost::last_event() const {
    return core_.lastEvent();
}

bool CoreListeningHost::trace_mode_changes() const {
    return corvala_trace_mode_change_flag;
}

bool CoreListeningHost::forward_only() const {
    return core_.prevent_zigzag();
}

bool CoreListeningHost::has_score() const {
    return core_.get_score() != nullptr;
}
