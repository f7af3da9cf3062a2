// Positioning, fast-forward, navigation by event and label, and player mode.
#include "Base/Error.h"
#include "Listening/ListeningHost.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <sstream>
#include <string>

// Asks the core and reads no transport state. Player mode checks this itself because it does not
// go through `navigate`.
bool corvala_transport::valid_score() const {
    return corval()->hasValidScore();
}

// The index of the last event whose actions were launched, or -1 when there is none. Callers rely
// on -1 being below every real index, so a loop counting down from it simply does not run.
long corvala_transport::last_index() const {
    const Event* e = lastEvent();
    return e ? e->index() : -1;
}

void corvala_transport::at_label(const std::string& label,
                                 void (corvala_transport::*at_beat)(double), at_zero zero) {
    // A negative beat means the lookup failed, so nothing moves. From here on the beat is zero or
    // more, and zero is settled by `zero`.
    const double beat = corval()->corvala_label_to_pos(label);
    if (beat < 0.0) return;
    // With `start`, a label at beat 0 becomes a full start instead of a fast-forward of no length.
    // With `same` the beat form gets 0, and with `ignore` neither branch is taken. A label at beat
    // 8 goes to `at_beat(8)` whatever `zero` says.
    if (beat == 0.0 && zero == at_zero::start)
        corvala_start("");
    else if (beat > 0.0 || zero == at_zero::same)
        (this->*at_beat)(beat);
}

void corvala_transport::prepare_player(double from, double to, const std::string& play_mode) {
    corvala_core& core = *corval();
    // The kill state is cleared only when no player exists yet. A player that is already there is
    // prepared again without touching it.
    if (!road_->has_player()) core.clear_killall();
    road_->prepare_player(core, from, to, play_mode.c_str());
}

// ---- positioning ----

void corvala_transport::setPosition(long i, bool tempo_update, ChangePosition kind) {
    corvala_core& core = *corval();
    const Score* score = core.get_score();
    // An index outside the score stops the alignment instead of leaving it on the old position.
    // Callers may therefore pass a failed search result such as -1, but they should expect the
    // follower to stop.
    if (!score || i < 0 || i >= static_cast<long>(score->events().size())) {
        core.stopAlignment();
        return;
    }
    // The position is updated first, because the alignment restarts from whatever the current
    // position is at that moment.
    road_->update_position(core, score->event(i), tempo_update, 0.0, kind);
    core.startAlignmentFromCurrentPosition();
}

void corvala_transport::fullSetPosition(long i, bool tempo_update, ChangePosition kind) {
    corvala_core& core = *corval();
    const Score* score = core.get_score();
    // The same test as in `setPosition`, needed here as well because the event is dereferenced for
    // its beat before `setPosition` gets to run.
    if (!score || i < 0 || i >= static_cast<long>(score->events().size())) {
        core.stopAlignment();
        return;
    }
    // The environment's musician data moves to the event's beat before the position changes. This
    // and the player index below are what the full form adds to `setPosition`.
    if (GlobalEnvironment* env = core.global_environment())
        env->translate_musician_data(score->event(i)->beatcum());
    setPosition(i, tempo_update, kind);
    // An existing player has its own next index. It is set to the same event so that player and
    // position agree.
    if (road_->has_player()) road_->set_player_next_index(i);
}

void corvala_transport::fastforward(double beat, scrub_type scrub, bool reset) {
    corvala_core& core = *corval();
    // Without a score there is nothing to run through, and the state stays `eNoScore`.
    if (event_status_ == eNoScore) return;
    // With `reset`, the transport passes through the stopped state before the virtual run. Only
    // `corvala_visitbeat` passes false and keeps the state it finds.
    if (reset) mode(tStopped, eStopped);
    const int saved = core.ff_message_mode;
    // A mute already in force wins over the requested scrub: with `scrub_mute` saved, asking for
    // `scrub_skip_local` still gives `scrub_mute`. Any other saved mode is replaced for the run
    // and put back at the end, so a new early return after this line must restore it too.
    core.ff_message_mode = saved == scrub_mute ? scrub_mute : scrub;
    {
        std::ostringstream text;
        text << beat;
        trace("Execution mode: fastforward upto %s", text.str().c_str());
    }
    if (beat < 0) {
        road_->end_virtual_time(core, -1.0, -1.0, true);
    } else {
        GlobalEnvironment* env = core.global_environment();
        // Without an environment there is no tempo to convert with, so the beat number itself
        // serves as seconds.
        double seconds = env ? env->convert_ideal_beat2sec(beat) : beat;
        double beats = beat;
        // Both limits stop 0.001 short of the target: beat 4 gives 3.999 beats. Values of 0.001 or
        // less are left alone, so this step never makes them negative.
        if (seconds > 0.001) seconds -= 0.001;
        if (beats > 0.001) beats -= 0.001;
        road_->end_virtual_time(core, seconds, beats, false);
    }
    prepare_player(0.0, beat - 0.001, "");
    // The player must be prepared and the mode virtual before `terminate_player` is called.
    // Together, `tVirtual` and `ePlayer` are what `is_fastforward` tests.
    mode(tVirtual, ePlayer);
    road_->terminate_player(core);
    // Arms the switch back to normal time, which then waits for the next event to arrive.
    normal_at_next_event();
    core.ff_message_mode = saved;
}

// Moves to a beat with the score's actions switched off for the length of the fast-forward. The
// previous setting is saved and not assumed to be on, since the user may have turned actions off.
void corvala_transport::corvala_gotobeat(double b) {
    ProtectEnv hold(corval()->global_environment());
    const bool saved = score_actions_;
    score_actions_ = false;
    fastforward(b, scrub_mute, true);
    // The fast-forward made the player the source of events. This hands that role back to the
    // listener and keeps the time status as the fast-forward left it.
    mode(time_status_, eListener);
    score_actions_ = saved;
}

void corvala_transport::corvala_gotolabel(const std::string& l) {
    at_label(l, &corvala_transport::corvala_gotobeat, at_zero::start);
}

// The same path as `corvala_gotobeat`, except that `score_actions_` is left as it is.
void corvala_transport::corvala_startfrombeat(double b) {
    ProtectEnv hold(corval()->global_environment());
    fastforward(b, scrub_mute, true);
    mode(time_status_, eListener);
}

void corvala_transport::corvala_startfromlabel(const std::string& l) {
    at_label(l, &corvala_transport::corvala_startfrombeat, at_zero::start);
}

void corvala_transport::corvala_resetfrombeat(double b) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    fastforward(b, scrub_mute, true);
    // The kill comes after the fast-forward so that it also covers whatever the run launched. The
    // kill state is then cleared before the listener takes over.
    road_->killall(core);
    core.clear_killall();
    mode(time_status_, eListener);
}

void corvala_transport::corvala_resetfromlabel(const std::string& l) {
    at_label(l, &corvala_transport::corvala_resetfrombeat, at_zero::start);
}

void corvala_transport::corvala_scrubtobeat(double b) {
    ProtectEnv hold(corval()->global_environment());
    // The scrub forms differ from the start forms in the message mode, `scrub_skip_local` instead
    // of `scrub_mute`.
    fastforward(b, scrub_skip_local, true);
    mode(time_status_, eListener);
}

void corvala_transport::corvala_scrubtolabel(const std::string& l) {
    // A label at beat 0 still scrubs, to 0, where the goto, start and reset forms would make a
    // fresh start.
    at_label(l, &corvala_transport::corvala_scrubtobeat, at_zero::same);
}

void corvala_transport::corvala_visitbeat(double b) {
    ProtectEnv hold(corval()->global_environment());
    CORVALA_WARNING("Semantics of visitbeat is not yet established. Report what you want.");
    const bool saved = score_actions_;
    score_actions_ = false;
    // No reset here: the transport is not stopped before the run, unlike in `corvala_gotobeat`.
    fastforward(b, scrub_mute, false);
    mode(time_status_, eListener);
    score_actions_ = saved;
}

// Works on the event and not on its beat: it looks the label up in the score's own table and sets
// the position directly, with no fast-forward.
void corvala_transport::corvala_visitlabel(const std::string& l) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    const Score* score = core.get_score();
    // Stays -1 for a missing score, an unknown label and a label with no event, so all three end
    // in the same error.
    long index = -1;
    if (score) {
        auto it = score->event_labels.find(l);
        if (it != score->event_labels.end() && it->second.event) index = it->second.event->index();
    }
    if (index < 0) {
        CORVALA_ERROR("visitlabel: unknown label '%s'", l.c_str());
        return;
    }
    fullSetPosition(index, false, cp_visit);
}

void corvala_transport::corvala_update_position(double b) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    const Score* score = core.get_score();
    if (!score) return;
    const Event* current = Position();
    // The search is given the current event's index, raised to 0 if negative. The offset it also
    // takes is not used afterwards: the position lands on an event, not between two.
    long index = current ? current->index() : 0;
    if (index < 0) index = 0;
    double offset = 0.0;
    score->search_event(b, offset, index);
    setPosition(index, false, cp_next);
}

// ---- navigation ----

namespace {

// Reports `no_score` without a score; otherwise runs `move(core, score)` under the
// environment lock.
template <class Move>
void navigate(corvala_transport& t, const char* no_score, Move move) {
    corvala_core& core = *t.corval();
    if (!core.hasValidScore()) {
        CORVALA_ERROR("%s", no_score);
        return;
    }
    // Held until `move` returns, so finding the target and moving to it happen under one hold of
    // the lock.
    ProtectEnv hold(core.global_environment());
    move(core, *core.get_score());
}

constexpr const char* jump_to_what = "Jump to what? You have not loaded any score yet!";

// The first event after `start` that has a cue name, or -1. `start` itself is excluded, so
// repeating a next-label command moves on instead of finding the same label again.
long next_labelled(const Score& score, long start) {
    const auto& events = score.events();
    for (size_t i = static_cast<size_t>(start + 1); i < events.size(); ++i)
        if (events[i] && !events[i]->cuename().empty()) return static_cast<long>(i);
    return -1;
}

// Where a next-label command starts (the last launched event, or the current position),
// whether it stops on the event before the label, and whether the tempo follows.
struct label_move {
    bool from_position = false;
    bool before = false;
    bool tempo_update = false;
};

void to_next_label(corvala_transport& t, label_move how) {
    navigate(t, jump_to_what, [&](corvala_core&, const Score& score) {
        const Event* at = how.from_position ? t.Position() : t.lastEvent();
        // With no event to start from, the search begins after event 0, so a label on event 0 is
        // not a target. Keeping `start` at 0 or more also lets the error below read that event's
        // beat.
        const long start = at ? std::max<long>(at->index(), 0) : 0;
        const long target = next_labelled(score, start);
        if (target < 0) {
            if (how.before)
                CORVALA_ERROR("No next label at the current position!");
            else
                CORVALA_ERROR("No next label at the current position %f!",
                              score.event(start)->beatcum());
            return;
        }
        t.setPosition(how.before ? score.previousEvent(target) : target, how.tempo_update, cp_next);
    });
}

} // namespace

void corvala_transport::corvala_nextEvent(bool with_silence) {
    navigate(*this, "No score loaded!", [&](corvala_core& core, const Score& score) {
        const Event* last = lastEvent();
        const long start = last ? last->index() : -1;
        const long next =
            with_silence ? score.nextEvent_with_silence(start) : score.nextEvent(start);
        // Event 0 counts as no next event, just like a negative result.
        if (next <= 0) {
            CORVALA_ERROR("No next event at current position (event %i beat %g)!",
                          static_cast<int>(start), last ? last->beatcum() : -1.0);
            return;
        }
        // Once an event has been launched, this is an ordinary step: the tempo is updated and the
        // change is `cp_next`. Only a stopped time is switched to normal; a paused one stays
        // paused.
        if (last) {
            if (time_status_ == tStopped) mode(tNormal, event_status_);
            setPosition(next, true, cp_next);
            return;
        }
        // The first move out of a stopped transport passes through event 0 before jumping to the
        // target. The tempo is not updated, as there is no earlier event to measure from.
        if (time_status_ == tStopped) {
            mode(tNormal, event_status_);
            road_->update_position(core, score.event(0), false, 0.0, cp_jump);
        }
        setPosition(next, false, cp_jump);
    });
}

void corvala_transport::corvala_DynamicJumpToCue(const std::string& cue) {
    navigate(*this, "Before asking for a cue, you must define a score!",
             [&](corvala_core& core, const Score& score) {
                 const auto& events = score.events();
                 // Events are scanned in score order, so when several share a cue name the first
                 // one wins, wherever the current position is.
                 for (size_t i = 0; i < events.size(); ++i) {
                     if (events[i] && events[i]->cuename() == cue) {
                         setPosition(static_cast<long>(i), false, cp_jump);
                         // The follower is told the move came from outside.
                         if (ListeningHost* host = core.listening_host())
                             host->set_jump_updated(true);
                         return;
                     }
                 }
                 CORVALA_ERROR("Given cue %s does not exist in the score!", cue.c_str());
             });
}

void corvala_transport::corvala_nextlabel() {
    to_next_label(*this, {});
}

void corvala_transport::next_label_with_tempo_update() {
    to_next_label(*this, {.from_position = true, .tempo_update = true});
}

void corvala_transport::corvala_beforenextlabel() {
    to_next_label(*this, {.before = true});
}

void corvala_transport::corvala_previouslabel() {
    navigate(*this, "You have not loaded any score yet!", [&](corvala_core&, const Score& score) {
        // Two searches run backward from the last launched event: the nearest label at or before
        // it, then the label before that. With labels on events 3, 7 and 12 and the last event 9,
        // `i` is 7 and the move goes to 3. With the last event 5, `i` is 3 and the command reports
        // an error.
        const long last = last_index();
        auto labelled = [&](long i) { return !score.event(i)->cuename().empty(); };
        long i = -1;
        for (long k = last; k >= 1; --k)
            if (labelled(k)) {
                i = k;
                break;
            }
        long j = -1;
        // Both loops stop at event 1, so a second label can exist only if the first is at 2 or
        // later.
        if (i >= 2)
            for (long k = i - 1; k >= 1; --k)
                if (labelled(k)) {
                    j = k;
                    break;
                }
        if (last <= 0 || j < 1) {
            CORVALA_ERROR("No previous label on current position!");
            return;
        }
        setPosition(j, false, cp_jump_silent);
    });
}

void corvala_transport::corvala_previousEvent() {
    navigate(*this, "Can not go to previous event without a score!",
             [&](corvala_core&, const Score& score) {
                 const Event* current = Position();
                 const long i = current ? current->index() : 0;
                 // An event whose `notenum` is 0 is stepped over before the search: at index 5
                 // with `notenum` 0 the search starts from 4, otherwise from 5. Index 0 stays 0.
                 const long e = (i > 0 && score.event(i)->notenum() != 0) ? i : (i > 0 ? i - 1 : 0);
                 const long p = score.previousEvent(e);
                 if (p <= 0) {
                     CORVALA_ERROR("No previous event at the current position!");
                     return;
                 }
                 setPosition(p, false, cp_jump_silent);
             });
}

void corvala_transport::corvala_nextFWD() {
    navigate(*this, jump_to_what, [&](corvala_core& core, const Score& score) {
        const long start = last_index() < 0 ? 0 : last_index();
        const long target = score.nextAction(start);
        // The target must lie strictly after the start and inside the score, so this command can
        // never stay in place or move backward.
        if (target <= start || target >= static_cast<long>(score.events().size())) {
            CORVALA_ERROR("No next event with bounded symbols at the current position!");
            return;
        }
        if (core.verbose() >= 2) {
            const Event* current = Position();
            post_on_reporting_objectf("   Next action launch on %i - lastact %i, pos %i",
                                      static_cast<int>(target), static_cast<int>(start),
                                      current ? current->index() : 0);
        }
        setPosition(target, false, cp_jump);
    });
}

// ---- player mode ----

void corvala_transport::corvala_playmode(double from, double to, const std::string& play_mode,
                                         bool stop) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    if (!valid_score()) {
        CORVALA_ERROR("No score to play! Load a score first...");
        return;
    }
    // A negative `to` means no end was given, so only a real end is compared: 4 to 2 is refused, 4
    // to -1 is accepted.
    if (to >= 0.0 && from > to) {
        CORVALA_ERROR("Cannot play backward from %g to %g.", from, to);
        return;
    }
    std::string text = "Sequence playback";
    if (!play_mode.empty()) text += " (" + play_mode + ")";
    text += " from beat position " + std::to_string(from);
    if (to > 0.0) text += " to beat " + std::to_string(to);
    post_on_reporting_objectf("%s...", text.c_str());
    core.set_static_context();
    // The stop comes before the player is prepared, and the playing mode is set last, once the
    // player is ready and the last event forgotten.
    if (stop) mode(tStopped, eStopped);
    prepare_player(from, to, play_mode);
    road_->forget_last_event(core);
    mode(tNormal, ePlayer);
}

void corvala_transport::corvala_playfrombeat(double b) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    core.set_static_context();
    if (b < 0.0) return;
    if (b == 0.0) {
        // `corvala_playmode` takes the environment lock again while this method holds it, so
        // `ProtectEnv` has to allow nesting on one thread.
        corvala_playmode(0.0, -1.0, "", true);
        return;
    }
    // The virtual run brings the state up to `b` first; a second player is then prepared from `b`
    // with no end.
    fastforward(b, scrub_mute, true);
    // A negative index means no event was found for this beat. Time is left running but no player
    // is started.
    if (core.find_index_and_lock(b) < 0) {
        mode(tNormal, eStopped);
        return;
    }
    prepare_player(b, -1.0, "");
    mode(tNormal, ePlayer);
}

void corvala_transport::corvala_playfromlabel(const std::string& l) {
    at_label(l, &corvala_transport::corvala_playfrombeat, at_zero::same);
}

void corvala_transport::corvala_playtobeat(double b) {
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    ProtectEnv hold(env);
    core.set_static_context();
    // Playback starts at the environment's current beat, `rnow`, or at 0 without an environment.
    // There is no stop or fast-forward before it, so it goes on from where things stand.
    prepare_player(env ? env->rnow : 0.0, b, "");
    mode(tNormal, ePlayer);
}

void corvala_transport::corvala_playtolabel(const std::string& l) {
    // A label at beat 0 leaves nothing to play up to, so it is ignored.
    at_label(l, &corvala_transport::corvala_playtobeat, at_zero::ignore);
}
