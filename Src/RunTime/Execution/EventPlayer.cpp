/*
 * Plays the score without a musician: a step reports one event to the core's road as a position
 * update, then waits that event's duration, passed through the play mode if there is one. A play
 * begins in run_player, which looks up the index for the start position and waits for that event's
 * beat. After that, callback schedules itself again until the events or the requested range run
 * out, and end_play then terminates the timer. `ev`, `date` and `first_event` carry the position
 * from one step to the next.
 */
#include "RunTime/Execution/EventPlayer.h"

#include "Base/Error.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Event.h"
#include "Tree/PlayMode.h"
#include "Tree/Score.h"

const std::string& FakeEventPlayerGroup::eventplayer_name() {
    static const std::string name = anonymous_name("eventplayer_fake_group", false);
    return name;
}

FakeEventPlayerGroup::FakeEventPlayerGroup(corvala_core* core) : Gfwd(core, eventplayer_name()) {
    position.set_prio(9);
}

EventPlayer::EventPlayer(corvala_core* core, FakeEventPlayerGroup& group, double start, double end,
                         const std::string& mode)
    : CorvTimer(core, &group, 0.0, nullptr, 0.0, RELATIVE, nullptr), start_position(start),
      end_position(end) {
    choose_play_mode(mode);
}

EventPlayer::~EventPlayer() = default;

SharedPtr<CorvTimer> EventPlayer::make(corvala_core* core, FakeEventPlayerGroup& group,
                                       double start, double end, const std::string& mode) {
    auto* fresh = new EventPlayer(core, group, start, end, mode);
    // Retained before build completes the instance, so that the returned handle still holds the
    // object if it ends meanwhile.
    SharedPtr<CorvTimer> handle = SharedPtr<CorvTimer>::retain(fresh);
    CorvTimer::build(fresh);
    return handle;
}

void EventPlayer::choose_play_mode(const std::string& name) {
    if (name.empty()) return;
    const Score* score = core() ? core()->get_score() : nullptr;
    // An unknown name leaves the mode null, and transformed then returns waits unchanged.
    play_mode = score ? score->play_modes.find(name) : nullptr;
    if (!play_mode)
        CORVALA_ERROR("Non existent play mode %s, switch to default play mode", name.c_str());
}

double EventPlayer::transformed(double wait) const {
    Score* score = core() ? core()->get_score() : nullptr;
    if (!play_mode || !score) return wait;
    // `date` is the position the wait starts from, so callers set it first.
    return score->play_modes.transform(*play_mode, static_cast<float>(date),
                                       static_cast<float>(wait));
}

void EventPlayer::reset_player(double start, double end, const std::string& mode) {
    // The pending wait is dropped and `playing` cleared, otherwise the next run_player would be
    // turned away as a second play.
    stop_waiting();
    playing = false;
    start_position = start;
    end_position = end;
    if (!mode.empty()) {
        play_mode = nullptr;
        choose_play_mode(mode);
    }
}

void EventPlayer::run_player(double start, double end, const std::string& mode) {
    reset_player(start, end, mode);
    run_player();
}

void EventPlayer::run_player() {
    if (playing) {
        CORVALA_WARNING("corvala_play...  supersedes a pevious play");
        return;
    }
    // A negative end means no end. A start of 8 with an end of 4 plays nothing.
    if (end_position >= 0 && start_position > end_position) return;
    corvala_core* c = core();
    if (!c || zombie) return;
    ev = c->find_index_and_lock(start_position);
    if (ev < 0) return;
    const Event* first = c->get_score()->event(ev);
    // A start at 2.5 with the event at beat 3 gives 0.5 to wait; an event at or before the start
    // is reported at once.
    first_delay = first->beatcum() - start_position;
    playing = true;
    first_event = true;
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    date = start_position;
    if (first_delay <= 1e-4)
        callback(nullptr);
    else
        schedule(transformed(first_delay), RELATIVE);
}

void EventPlayer::end_play() {
    playing = false;
    first_event = false;
    terminate();
}

void EventPlayer::callback(var_management*) {
    corvala_core* c = core();
    const Score* score = c ? c->get_score() : nullptr;
    if (!score) {
        end_play();
        return;
    }
    const long count = static_cast<long>(score->events().size());
    // The core's last event overrides `ev`, so a move made between two steps is followed: last
    // index 4 gives 5. A negative index gives count + 1, which the range test below turns into the
    // end of the play.
    if (const Event* last = c->lastEvent()) ev = last->index() < 0 ? count + 1 : last->index() + 1;
    stop_waiting();
    if (ev >= count || ev < 0) {
        end_play();
        return;
    }
    const Event* e = score->event(ev);
    if (!e || (end_position > 0 && e->beatcum() > end_position)) {
        end_play();
        return;
    }
    SharedPtr<CorvTimer> self = SharedPtr<CorvTimer>::retain(this);
    const long reported = ev;
    const ChangePosition kind = first_event ? cp_jump : cp_next;
    first_event = false;
    c->road().update_position(*c, e, false, 0.0, kind);
    // The update may have ended this player, which must then not be scheduled again.
    if (c->killall_activated() || zombie) {
        playing = false;
        return;
    }
    date = e->beatcum();
    const double wait = transformed(e->beat_duration());
    // Left alone if the update itself moved `ev`.
    if (ev == reported) ++ev;
    schedule(wait, RELATIVE);
}
