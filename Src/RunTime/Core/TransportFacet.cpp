/*
 * Moves the object between its time and event states and runs what each change requires of the
 * clock, the aligner, the player, DSP and OSC. The start and stop commands and the awaited event
 * go through mode(), which undoes the old state, records the new one, then performs the entry
 * steps, event side before time side. A score must be admitted with mode_score_loaded first, since
 * mode() refuses to leave the "no score" state itself. The start and stop commands hold the
 * environment throughout.
 */
#include "RunTime/Core/TransportFacet.h"

#include "Base/Error.h"
#include "Listening/ListeningInterface.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <cstdarg>
#include <cstdio>

std::atomic<bool> corvala_trace_mode_change_flag{false};

namespace {
// Four time names, then four event names, in the order of the enum values: the event lookup adds
// 4, so value 2 reads entry 6, "eListener".
const char* const mode_names[8] = {"tStopped", "tNormal",  "tVirtual",  "tPaused",
                                   "eNoScore", "eStopped", "eListener", "ePlayer"};
}

const char* mode2string(TimeStatus t) {
    return t >= 0 && t <= 3 ? mode_names[t] : "<unknown time status mode>";
}

const char* mode2string(EventStatus e) {
    return e >= 0 && e <= 3 ? mode_names[4 + e] : "<unknown event status mode>";
}

corvala_transport::~corvala_transport() = default;

void corvala_transport::trace(const char* fmt, ...) const {
    if (!corvala_trace_mode_change_flag) return;
    // Longer messages are cut to 511 characters. The result is passed on through "%s" so that a
    // percent sign in it is not read as a format.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    CORVALA_WARNING("%s", text);
}

bool corvala_transport::should_follow() const {
    return corval()->follow_on() && event_status_ == eListener;
}

bool corvala_transport::is_following_on() const {
    const corvala_core& core = *corval();
    const AbstractCorvAlign* aligner = const_cast<corvala_core&>(core).aligner();
    // The answer is the aligner's real state; the expected one is compared only when verbose, and
    // a mismatch is reported, not corrected.
    const bool on = aligner && aligner->is_alignment_on();
    if (core.verbose() > 0) {
        const bool expected = core.follow_on() && event_status_ == eListener;
        if (on && !expected)
            CORVALA_ERROR("Warning (a) Listening Machine is ON while internal state is %s and "
                          "boolean suivi is %s",
                          mode2string(event_status_), core.follow_on() ? "ON" : "OFF");
        else if (!on && expected)
            CORVALA_ERROR("Warning (b) Listening Machine is OFF while internal state is %s and "
                          "boolean suivi is %s",
                          mode2string(event_status_), core.follow_on() ? "ON" : "OFF");
    }
    return on;
}

bool corvala_transport::mode(TimeStatus t, EventStatus e) {
    corvala_core& core = *corval();
    const TimeStatus T = time_status_;
    const EventStatus E = event_status_;
    // Without a score, a request for a full stop succeeds as a no-op and any other is refused.
    if (E == eNoScore) {
        if (t == tStopped && e == eStopped) return true;
        CORVALA_ERROR("No score!");
        return false;
    }
    // Once a score is in, the event status never goes back to "no score": a request for it is
    // a fault of the caller, refused before anything changes, or the object would be left
    // with a score it no longer admits to holding.
    if (e == eNoScore) {
        internal_error_report(__FILE__, __LINE__,
                              "bool corvala_transport::mode(TimeStatus, EventStatus)");
        return false;
    }
    core.clear_killall();
    // A change of time mode cancels a pending switch to normal at the next event. With the time
    // mode unchanged, the call ends here if the event status is unchanged too; a new event status
    // alone goes on and keeps the pending switch.
    if (t != T)
        normal_at_next_ = false;
    else if (e == E)
        return true;
    trace("Execution mode: leave %s, %s and go to %s, %s", mode2string(T), mode2string(E),
          mode2string(t), mode2string(e));
    // The steps for leaving a state run while the status fields still hold the old values, so
    // whatever they call sees the state being left.
    if (E == ePlayer && e != ePlayer) road_->terminate_player(core);
    if (E == eListener && e != eListener) core.stopAlignment();
    if (T == tVirtual && t != tVirtual) road_->clock_suspend(core);
    if (T == tStopped && t != tStopped)
        if (GlobalEnvironment* env = core.global_environment()) env->reset_now_origin();
    time_status_ = t;
    event_status_ = e;
    const bool noisy = core.verbose() > 0;
    switch (e) {
    case eStopped:
        if (noisy) CORVALA_WARNING("EventStatus::Stopped");
        core.stopAlignment();
        road_->terminate_player(core);
        break;
    case eListener:
        // Only an entry into listening restarts DSP and alignment; going from paused to normal
        // while listening keeps the aligner where it is.
        if (E != eListener) {
            DspDefinition::reset_dsp_chain(&core);
            DspDefinition::start_dsp_chain(&core);
            core.startAlignmentFromCurrentPosition();
        }
        break;
    case ePlayer:
        road_->run_player(core);
        break;
    case eNoScore: // refused above
        break;
    }
    switch (t) {
    case tStopped:
        if (noisy) CORVALA_WARNING("TimeStatus::Stopped");
        DspDefinition::stop_dsp_chain(&core);
        core.stopAlignment();
        road_->killall(core);
        // A stop ends the OSC targets and receivers that are not persistent.
        if (OscManager* m = core.osc_manager()) m->deleteall(false);
        road_->clear_scheduler(core);
        core.midiflush();
        core.reset_bad_receiver();
        core.corvala_init();
        break;
    case tNormal:
        road_->clock_normal_mode(core);
        break;
    case tVirtual:
        road_->clock_simulated_mode(core);
        road_->run_virtual_time(core);
        // Virtual time is a passage, not a resting state: once the run returns, the object is left
        // paused and stopped, whatever event status was asked for.
        time_status_ = tPaused;
        event_status_ = eStopped;
        trace("Execution mode: go to paused");
        break;
    case tPaused:
        road_->clock_simulated_mode(core);
        break;
    }
    return true;
}

void corvala_transport::mode_score_loaded() {
    if (event_status_ != eNoScore) return;
    trace("Execution mode: leave No_score and go to Stopped_e");
    event_status_ = eStopped;
}

void corvala_transport::startCorvala() {
    trace("Execution mode: starting Corvala");
    // Stopping first makes the next call a true change even when already listening: the time
    // origin is reset and alignment restarts. The start clauses come last, once the clock is in
    // normal mode.
    mode(tStopped, eStopped);
    mode(tNormal, eListener);
    corval()->eval_start_clause();
}

void corvala_transport::stopCorvala() {
    if (event_status_ != eNoScore) mode(tStopped, eStopped);
}

void corvala_transport::corvala_stop(bool with_message) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    if (event_status_ != eNoScore) mode(tStopped, eStopped);
    // mode() clears this before its own killall step, so it is cleared again after the stop; this
    // also covers an object without a score, where mode() is not called.
    core.clear_killall();
    if (with_message) post_on_reporting_object("Stopped!");
}

void corvala_transport::corvala_start(const std::string& name) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    if (!name.empty()) {
        // Looked up before anything is stopped, so an unknown name leaves the current performance
        // running.
        Score* preloaded = core.preloaded_score(name);
        if (!preloaded) {
            CORVALA_ERROR("No preloaded score for '%s'", name.c_str());
            return;
        }
        // The stop must come before the swap, so that its cleanup runs while the old score is
        // still current.
        if (event_status_ != eNoScore) mode(tStopped, eStopped);
        core.make_preloaded_score_current(name);
        core.send_vist_mess("startpreloaded", name);
        if (GlobalEnvironment* env = core.global_environment()) {
            env->reset_now_origin();
            env->set_musician_data(0);
            env->translate_musician_data(0);
        }
        // Must precede startCorvala: on a first load the status is still "no score", and mode()
        // would refuse to start.
        mode_score_loaded();
        core.give_score_to_aligner();
        startCorvala();
        post_on_reporting_objectf("Starting \"%s\"... .", name.c_str());
        return;
    }
    if (core.get_score()) {
        post_on_reporting_object("Starting...");
        startCorvala();
        return;
    }
    CORVALA_ERROR("No score defined or loaded! Do not expect to follow nothing...");
    if (event_status_ != eNoScore) mode(tStopped, eStopped);
}

void corvala_transport::corvala_actionsOnOff(const std::string& word) {
    // Just these three spellings are accepted; "oN" falls through to the error and leaves the
    // setting unchanged.
    if (word == "on" || word == "ON" || word == "On") {
        score_actions_ = true;
        post_on_reporting_object("Turning remote forwarding ON.");
    } else if (word == "off" || word == "OFF" || word == "Off") {
        score_actions_ = false;
        post_on_reporting_object("Turning remote forwarding OFF.");
    } else {
        CORVALA_ERROR("Score actions can be just turned On or Off! Command not known.");
    }
}

void corvala_transport::corvala_in_rehearsal_mode() {
    if (rehearsal_) return;
    CORVALA_WARNING("Corvala is in rehearsal mode");
    rehearsal_ = true;
}

void corvala_transport::normal_at_next_event() {
    normal_at_next_ = true;
}

void corvala_transport::event_arrived() {
    if (!normal_at_next_) return;
    // Cleared before the mode change, so one request acts on one event and later events return at
    // once.
    normal_at_next_ = false;
    mode(tNormal);
}

const Event* corvala_transport::lastEvent() const {
    return road_->last_event(*corval());
}

const Event* corvala_transport::Position() const {
    // Before any event is detected the position is the score's event 0, and null without a score.
    if (const Event* e = lastEvent()) return e;
    const Score* score = corval()->get_score();
    return score ? score->event(0) : nullptr;
}
