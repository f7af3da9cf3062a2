// The road from a new score position to its effects: tempo and detection histories, the
// event's instant and system variables, the musician scopes, observers, and the actions
// attached to the event; the manual tempo inputs; and the kill of every running instance.
#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Listening/ListeningInterface.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionRoad.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Smallest gap between two dates at which the same event counts as played again. With a last
// detection at 4.0, a date of 4.005 is dropped and 4.5 goes through.
constexpr double repeated_detection = 0.01;

// An event with an empty pitch list reads as 0, so the callers have a number to record and front()
// is not called on an empty vector.
float first_pitch(const Event& e) {
    const std::vector<float>& p = e.pitch_list();
    return p.empty() ? 0.0f : p.front();
}

// A trill or multi-event speaks through the note the listening machine placed it on.
float sounding_pitch(const Event& position, const Event* sub) {
    if (!sub) return first_pitch(position);
    // Types below 2 keep their own first pitch even while a sub-event is current; from 2 on, the
    // sub-event's pitch counts.
    return position.type() < 2 ? first_pitch(position) : first_pitch(*sub);
}

// Both lists are compared in order and exactly: {60, 64} and {64, 60} count as different.
bool same_pitches(const Event& a, const Event& b) {
    return a.type() == b.type() && a.pitch_list() == b.pitch_list();
}

// A note of a trill or multi-event sounds without a new position: the trace outlet and
// the notation tool hear it here, where a new event would reach them through the outlets'
// road and the firing of its actions.
void send_event_traces(corvala_core& core) {
    core.send_event_trace();
    if (core.kestro_traces()) core.send_event_trace_KE();
}

} // namespace

// Filters what the listening machine reports before it becomes a position. A detection that passes
// goes on as recognised and with kind cp_next, so it can trigger the catch-up of skipped actions
// in corvala_actions.
void GlobalEnvironment::updatePosition_recognition(const Event& event, double date) {
    const Event* current = Position();
    // A step back is refused unless the score declares it as a jump: from event 12 to event 9,
    // CheckJump(12, 9) must agree. Without a score no step back is accepted.
    if (prevent_zigzag && current && event.index() < current->index()) {
        const Score* score = core_ ? core_->get_score() : nullptr;
        if (!score || !score->CheckJump(current->index(), event.index())) return;
    }
    // The same event again is a new detection (a repeated note) only with a date of its
    // own, apart from the last one.
    if (&event == current &&
        !(date > 0 &&
          std::fabs(date - detected_events_.last_detection_time()) >= repeated_detection))
        return;
    // Through the object's road, which every position change takes: the transport learns
    // there that an event arrived.
    if (core_)
        core_->road().update_position(*core_, &event, true, date, cp_next);
    else
        updatePosition(event, true, date, cp_next);
}

// Works in a fixed order under the environment's lock: callbacks waiting for the event, tempo
// tracking, opening of the instant, recording of the system variables, waking of scopes and
// observers, then the actions. Code that needs a value of this event must come after its record.
void GlobalEnvironment::updatePosition(const Event& event, bool recognized, double date,
                                       ChangePosition kind) {
    ProtectEnv hold(this);
    // Relies on the order of the enumeration: cp_jump and the kinds above it forget the last fired
    // event. corvala_actions then sees no predecessor, so it catches up nothing and treats the new
    // position as a first one.
    if (kind >= cp_jump) last_fired_event = nullptr;
    const Event* position = Position();

    // Another note inside the current event: only the pitch is refreshed and sent. The detection
    // history, the tempo and the event's actions stay as they are, hence the early return.
    if (&event == position && current_sub_event) {
        start_logical_instant(nullptr, -1.0);
        const double p = sounding_pitch(*position, current_sub_event);
        record_system(SV_PITCH, FloatValue(p), now, rnow);
        wake_system_observers(SV_PITCH);
        if (editor_message) editor_message("pitch", {p});
        if (core_) {
            core_->notenumsend();
            core_->midisend();
            send_event_traces(*core_);
        }
        end_logical_instant();
        return;
    }

    const double clock = core_ ? core_->GetExternalTime() : now;
    // The first event dates from 0. For the others the later of the two times wins, so the date
    // does not fall behind the environment: clock 3.2 and now 3.5 give 3.5.
    detection_date = event.index() == 0 ? 0.0 : std::max(clock, now);
    // True only when a pending next_event_function ran; it then forces a tempo reset in the
    // tracking below and marks this event as the first detected one.
    const bool restart = callback_todo_at_event(&event);
    // Written as a negation so that a NaN date is replaced too, along with zero and negative ones.
    if (!(date > 0)) date = detection_date;
    // Must be read before the tracking, which may overwrite $RT_TEMPO; the comparison after it
    // tells whether this event brought a new tempo.
    const bool rt_was_undef = rt_tempo_is_undef();
    const double rt_before = rt_was_undef ? 0.0 : system_value(SV_RT_TEMPO)->get_double();
    const bool reset = track_tempo_from_position_update(event, date, recognized, restart);
    // The tempo a recognised event measured is new to $RT_TEMPO's observers even when the
    // musician scope already agrees with it below.
    const bool measured = recognized && tempo_tracking && !rt_tempo_is_undef() &&
                          (rt_was_undef || system_value(SV_RT_TEMPO)->get_double() != rt_before);
    // This is the date that updatePosition_recognition compares a repeat of the same event with.
    detected_events_.insert_event(&event, date);

    start_logical_instant(&event, date);
    // Copied before any observer runs, so that the choices below follow the state in which the
    // instant was opened.
    const bool event_moment = event_instant;
    const bool synchronised = synchronised_position;

    // The event's variables are recorded first and their observers woken further down: an observer
    // that reads several of them must not meet a new pitch beside an old duration.
    record_system(SV_BEAT_POS, FloatValue(rnow), now, rnow);
    if (restart) record_system(SV_FIRST_DETECTED_EVENT, BoolValue(true), now, rnow);
    // The input's energy as the aligner last saw it, so that actions at the event read it;
    // its observers are woken by the listening machine, not here.
    if (const AbstractCorvAlign* aligner = core_ ? core_->aligner() : nullptr)
        record_system(SV_ENERGY, FloatValue(aligner->get_pitchobs()), now, rnow);
    const std::string label = event.cuename();
    // An event without a label leaves the previous label in place, and its observers are not woken
    // below.
    if (!label.empty())
        record_system(SV_LAST_EVENT_LABEL, Value(StringValue(std::make_shared<std::string>(label))),
                      now, rnow);
    const double pitch = sounding_pitch(event, current_sub_event);
    record_system(SV_PITCH, FloatValue(pitch), now, rnow);
    if (editor_message) editor_message("pitch", {pitch});
    record_system(SV_DURATION, FloatValue(event.beat_duration()), now, rnow);
    record_system(SV_LOCAL_TRANSPOSITION, FloatValue(event.localTranspose()), now, rnow);

    const double tempo = get_tempo_at(rnow);
    bool tempo_changed = rt_tempo_is_undef() || system_value(SV_RT_TEMPO)->get_double() != tempo;
    if (tempo_tracking && tempo_changed) {
        const long slot = system_slot(SV_RT_TEMPO);
        // Has to be read before the record that follows. If the variable was already written at
        // this very date, now is not greater than previous and the change is not announced a
        // second time; a missing slot counts as date 0.
        const double previous =
            slot < 0 ? 0.0
                     : globals_.get_vm(static_cast<size_t>(slot))
                           .dates[globals_.get_vm(static_cast<size_t>(slot)).slot_of(0)];
        record_system(SV_RT_TEMPO, FloatValue(tempo), now, rnow);
        tempo_changed = now > previous;
    }
    // Suppose $RT_TEMPO was 60 and the tracking recorded 72. If get_tempo_at also gives 72, the
    // comparison above finds no change, and without this line the observers would miss the step
    // from 60 to 72.
    if (measured) tempo_changed = true;

    // The scopes are moved before anything is propagated to them, each to its own notion of the
    // position: rnow, rcnow or rnow_ns. Exchanging these would place a scope at another scope's
    // beat.
    if (kind >= cp_jump) {
        if (conservative_scope) conservative_scope->jump_to_beatpos(rnow);
        if (musician_scope) musician_scope->jump_to_beatpos(rcnow);
        if (conservative_ns_scope) conservative_ns_scope->jump_to_beatpos(rnow_ns);
    }
    if (synchronised) {
        if (musician_scope) musician_scope->set_beat_pos_and_propagate(rcnow);
        if (conservative_ns_scope) conservative_ns_scope->set_beat_pos_and_propagate(rnow_ns);
    }

    if (rcnow_changed) wake_system_observers(SV_RCNOW);
    if (rnow_ns_changed) wake_system_observers(SV_RNOW_NS);
    if (event_moment && conservative_scope) conservative_scope->set_beat_pos_and_propagate(rnow);
    if (rnow_changed) wake_system_observers(SV_RNOW);
    // The position of an event without duration is recorded above but not announced to observers
    // of $BEAT_POS.
    if (event.beat_duration() > 0) wake_system_observers(SV_BEAT_POS);
    if (restart) wake_system_observers(SV_FIRST_DETECTED_EVENT);
    wake_system_observers(SV_PITCH);
    wake_system_observers(SV_DURATION);
    wake_system_observers(SV_LOCAL_TRANSPOSITION);
    if (!label.empty()) wake_system_observers(SV_LAST_EVENT_LABEL);
    if (tempo_changed) wake_system_observers(SV_RT_TEMPO);
    if (reset) wake_system_observers(SV_SCORE_TEMPO);

    if (editor_message) {
        // The editor gets the place of the sounding note when there is a sub-event. The detour
        // through float rounds the beat to single precision.
        const Event& at = current_sub_event ? *current_sub_event : event;
        editor_message("event_beatpos", {static_cast<double>(static_cast<float>(at.beatcum()))});
        if (tempo_changed) editor_message("tempo", {tempo});
    }
    // Three cases: nothing fired yet, as after a jump; the event has already fired, so only a new
    // sub-event reaches the outlets; or another event, where corvala_actions itself decides
    // whether last_fired_event moves.
    if (!last_fired_event) {
        corvala_actions(kind);
        last_fired_event = Position();
    } else if (last_fired_event == Position()) {
        if (current_sub_event && core_) {
            core_->notenumsend();
            core_->temposend();
            core_->midisend();
            send_event_traces(*core_);
        }
    } else {
        corvala_actions(kind);
    }
    // Closed only here, so that the actions fired above still belong to the event's instant.
    end_logical_instant();
}

// Decides whether the event restarts the tempo, yields a measured one, merely joins the history or
// is ignored. Returns true only for a restart, which is when $SCORE_TEMPO is written and its
// observers need waking.
bool GlobalEnvironment::track_tempo_from_position_update(const Event& event, double date,
                                                         bool recognized, bool restart) {
    const double p = event.beatcum();
    auto do_reset = [&] {
        tempo_events_.insert_ratio_and_reset(date, p, global_coef, &event);
        const double bpm = tempo_events_.last_bpm();
        record_system(SV_RT_TEMPO, FloatValue(bpm), now, rnow);
        record_system(SV_SCORE_TEMPO, FloatValue(bpm), now, rnow);
        return true;
    };
    // Events 0 and 1 restart the tempo whatever the remaining conditions say.
    if (event.index() <= 1) return do_reset();
    const Event* c = tempo_events_.lastEventBefore_crop(p);
    const Score* score = core_ ? core_->get_score() : nullptr;
    // No earlier event to measure from: the event becomes a reference for later ones, unless it
    // carries a tempo change itself.
    if (!c) {
        if (event.scoretruetempochange()) return do_reset();
        tempo_events_.insert_event(date, p, &event);
        return false;
    }
    // An interval that spans a change of the score's tempo would mix two tempi, so the measure
    // starts anew.
    if (restart || (score && score->trueTempoChangeBetween(c->index(), event.index())))
        return do_reset();
    // These events do not enter the tempo history at all, so the earlier reference stays and a
    // later event is measured over the longer interval. Repeated pitches are among them.
    if (event.isNosync() || !event.isEvent() || !(event.beat_duration() > 0) ||
        (c == &event || same_pitches(*c, event)))
        return false;
    const Event* current = Position();
    // Without a core this is false, so no tempo is measured.
    const bool transport_free =
        core_ && !core_->is_playing_on() && !core_->is_waiting() && !core_->is_fastforward();
    // The declared jump is asked last: a dynamic jump evaluates its expression, and reports
    // its faults, only when the answer matters.
    const auto declared_jump = [&] {
        return score && current && score->CheckJump(current->index(), event.index());
    };
    if (recognized && tempo_tracking && transport_free && c->direction() != 1 && !c->fermata() &&
        !declared_jump()) {
        tempo_events_.insert_and_compute_tempo(date, p, &event);
        record_system(SV_RT_TEMPO, FloatValue(tempo_events_.last_bpm()), now, rnow);
        return false;
    }
    // Kept as a reference without computing a tempo: $RT_TEMPO keeps its value.
    tempo_events_.insert_event(date, p, &event);
    return false;
}

// Runs the callback tied to this event, then the one waiting for any next event. Only the second
// makes the result true.
bool GlobalEnvironment::callback_todo_at_event(const Event* event) {
    if (!event) return false;
    auto it = do_at_event.find(event);
    if (it != do_at_event.end()) {
        const instant_callback_t fn = it->second;
        // Taken out before the call, so each registration runs once and a callback may register
        // itself again for the same event without being erased afterwards.
        do_at_event.erase(it);
        if (fn) fn(core_);
    }
    if (!next_event_function) return false;
    const instant_callback_t fn = next_event_function;
    // Cleared before the call for the same reason: a function installed by the callback survives
    // for the next event.
    next_event_function = nullptr;
    fn(core_);
    return true;
}

// Catches up the actions of skipped events where that applies, fires those of the current
// position, and moves last_fired_event when the step counts as progress.
void GlobalEnvironment::corvala_actions(ChangePosition kind) {
    Score* score = core_ ? core_->get_score() : nullptr;
    const Event* last = last_fired_event;
    const Event* position = Position();
    const bool actions_on = core_ && core_->score_actions_on();
    // Without a last fired event both this and the forward test are false, which rules out any
    // catch-up.
    const bool jump = last && position && position->index() != 0 && score &&
                      score->CheckJump(last->index(), position->index());
    const bool forward = last && position && last->index() < position->index();
    // Only a real gap is caught up: from 4 to 7 the score is asked for 5 to 7, while from 4 to 5
    // nothing was skipped. A declared jump leaves the events between unplayed on purpose.
    if (actions_on && forward && position->index() != 0 && !jump &&
        position->index() - last->index() > 1) {
        if (verbose(core_) > 0)
            post_on_reporting_objectf("        PFWD HUNT: %i to %i", last->index() + 1,
                                      position->index());
#ifndef NDEBUG
        // Developers reading a catch-up in a debug session need the three positions at once.
        const Event* detected = lastDetectedEvent();
        std::cerr << "#--- at position " << position->index() << " jump from  lastEvent "
                  << last->index() << " to  lastDetectedEvent "
                  << (detected ? detected->index() : -1) << std::endl;
#endif
        // cp_visit is absent here though it fires below: a visit plays the event's own action
        // without catching up the skipped ones.
        if (score && (kind == cp_next || kind == cp_jump))
            score->PriorityAction(last->index() + 1, position->index());
    }
    // The notation tool hears the notes that stop and start here before the actions fire.
    if (core_ && core_->kestro_traces()) core_->send_event_trace_KE();
    const bool firing_kind = kind == cp_next || kind == cp_jump || kind == cp_visit;
    if (actions_on && position && firing_kind) {
        // A step from event 0 to event 0 is not forward, so it needs a case of its own to fire.
        const bool both_origin = last && last->index() == 0 && position->index() == 0;
        if (!last || forward || jump || both_origin) {
            const Action* a = position->action();
            if (a && a->is_fireable()) position->fire_associated_action();
        }
    }
    if (!last) last_fired_event = position;
    if (core_) core_->corvala_actions_out();
    // A step back without a declared jump leaves the mark alone: after 7, a move to 5 fires
    // nothing, and neither does 6, until the position passes 7 again.
    if (last && (forward || jump)) last_fired_event = position;
}

// One callback per event: a second registration replaces the first, and a null event is ignored.
void GlobalEnvironment::set_do_at_event(const Event* event, instant_callback_t fn) {
    if (event) do_at_event[event] = fn;
}

// Without a score, or with an index outside it, nothing is registered and the error is reported.
void GlobalEnvironment::set_do_at_event(long index, instant_callback_t fn) {
    const Score* score = core_ ? core_->get_score() : nullptr;
    if (index >= 0 && score && index < static_cast<long>(score->events().size())) {
        set_do_at_event(score->event(index), fn);
        return;
    }
    CORVALA_ERROR("Bad event specification in do_at_event");
    CORVALA_INTERNAL_ERROR();
}

// Observers are woken for any defined tempo, but the editor hears only positive ones.
void GlobalEnvironment::propagate_tempo() {
    if (rt_tempo_is_undef()) return;
    wake_system_observers(SV_RT_TEMPO);
    const double t = system_value(SV_RT_TEMPO)->get_double();
    if (t > 0 && editor_message) editor_message("tempo", {t});
}

void GlobalEnvironment::propagate_coef() {
    if (!tempo_coef_is_not_undef()) return;
    if (system_value(SV_TEMPO_COEF)->get_double() > 0) wake_system_observers(SV_TEMPO_COEF);
}

// The tempo is given and the coefficient derived from it; reset_manual_ratio goes the other way.
// Both variables are recorded before any observer is woken, so either group reads a matching pair.
void GlobalEnvironment::reset_manual_tempo(double bpm, bool propagate) {
    tempo_events_.insert_manual_bpm_and_reset(now, rnow, bpm);
    global_coef = tempo_events_.last_ratio();
    record_system(SV_RT_TEMPO, FloatValue(bpm), now, rnow);
    record_system(SV_TEMPO_COEF, FloatValue(global_coef), now, rnow);
    if (!propagate) return;
    propagate_coef();
    propagate_tempo();
}

void GlobalEnvironment::reset_manual_ratio(double ratio, bool propagate) {
    global_coef = ratio;
    tempo_events_.insert_manual_ratio_and_reset(now, rnow, ratio);
    record_system(SV_RT_TEMPO, FloatValue(tempo_events_.last_bpm()), now, rnow);
    record_system(SV_TEMPO_COEF, FloatValue(ratio), now, rnow);
    if (!propagate) return;
    propagate_coef();
    propagate_tempo();
}

// Leaves global_coef untouched and wakes no observer; a caller that wants the new tempo announced
// must do so itself, for instance with propagate_tempo.
void GlobalEnvironment::reset_ratio(double date, double beats, double ratio, const Event* event) {
    tempo_events_.insert_ratio_and_reset(date, beats, ratio, event);
    record_system(SV_RT_TEMPO, FloatValue(tempo_events_.last_bpm()), now, rnow);
}

void GlobalEnvironment::insert_tempo_event(double date, double beats, const Event& event) {
    tempo_events_.insert_event(date, beats, &event);
}

void GlobalEnvironment::update_tempo(double date, const Event& event) {
    tempo_events_.insert_and_compute_tempo(date, event.beatcum(), &event);
    record_system(SV_RT_TEMPO, FloatValue(tempo_events_.last_bpm()), now, rnow);
}

bool GlobalEnvironment::get_jump_updated() const {
    return system_value(SV_JUMP_UPDATED)->get_bool();
}

// Returns the value held before, which is why it is read ahead of the record.
bool GlobalEnvironment::set_jump_updated(bool value) {
    const bool previous = get_jump_updated();
    record_system(SV_JUMP_UPDATED, BoolValue(value), now, rnow);
    return previous;
}

void GlobalEnvironment::update_energy_var(double energy) {
    const Value& current = system_value(SV_ENERGY);
    // An unchanged energy is not recorded again, so a steady input wakes nobody.
    if (current.is_numeric() && current->get_double() == energy) return;
    const long slot = system_slot(SV_ENERGY);
    if (slot < 0) return;
    var_management& vm = globals_.get_vm(static_cast<size_t>(slot));
    const double before = vm.dates[vm.slot_of(0)];
    record_system(SV_ENERGY, FloatValue(energy), now, rnow);
    // Without observers the value is recorded but neither the lock nor a logical instant is spent
    // on it.
    if (vm.timers.empty() && vm.scopes.empty()) return;
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    if (now > before) wake_system_observers(SV_ENERGY);
    end_logical_instant();
}

void GlobalEnvironment::update_global_transposition(double value) {
    const long slot = system_slot(SV_GLOBAL_TRANSPOSITION);
    if (slot < 0) return;
    ProtectEnv hold(this);
    start_logical_instant(nullptr, -1.0);
    // Fetched after the instant has opened, so the stored date is compared with the instant's own
    // time.
    var_management& vm = globals_.get_vm(static_cast<size_t>(slot));
    const double before = vm.dates[vm.slot_of(0)];
    record_system(SV_GLOBAL_TRANSPOSITION, FloatValue(value), now, rnow);
    if (now > before) wake_system_observers(SV_GLOBAL_TRANSPOSITION);
    end_logical_instant();
}

// Stops everything in order: the kill flag goes up first, the scheduler is emptied so that nothing
// pending starts, and only then are the instances terminated one by one.
void GlobalEnvironment::Killall() {
    ProtectEnv hold(this);
    if (core_) {
        core_->raise_killall();
        core_->set_static_context();
    }
    kill_all_cpu();
    if (core_) core_->stopDspChain();
    if (core_) {
        core_->global_scheduler().clear();
        core_->set_static_context();
    }
    // The snapshot holds a reference to each instance, so none is freed during the loop and
    // exe_lock_ is not held while terminate runs. Ending one may end others, hence the is_live
    // test before each call.
    std::vector<SharedPtr<CorvTimer>> snapshot = live_instances();
    for (SharedPtr<CorvTimer>& t : snapshot)
        if (is_live(t.get())) t->terminate();
    // Gives up these references before the check, so that instances with no other owner can go
    // now.
    snapshot.clear();
    // Nothing may start while the flag is raised: an instance still running escaped.
    if (!only_zombie_in_active_set()) CORVALA_INTERNAL_ERROR();
    force_cpu_reset();
}

// Also true when no instance is left at all.
bool GlobalEnvironment::only_zombie_in_active_set() const {
    std::lock_guard<std::mutex> guard(exe_lock_);
    return std::all_of(live_.begin(), live_.end(), [](const CorvTimer* t) { return t->zombie; });
}

// Stricter than the test above: a zombie that still has children does not qualify.
bool GlobalEnvironment::only_zombie_waiting_destruction_in_active_set() const {
    std::lock_guard<std::mutex> guard(exe_lock_);
    return std::all_of(live_.begin(), live_.end(),
                       [](const CorvTimer* t) { return t->zombie && t->children().empty(); });
}

std::vector<SharedPtr<CorvTimer>> GlobalEnvironment::live_instances() const {
    std::vector<SharedPtr<CorvTimer>> held;
    std::lock_guard<std::mutex> guard(exe_lock_);
    held.reserve(live_.size());
    // An instance whose last owner has already let go cannot be retained and is left out, so the
    // result may be shorter than live_.
    for (const CorvTimer* t : live_)
        if (auto h = SharedPtr<CorvTimer>::try_retain(const_cast<CorvTimer*>(t)))
            held.push_back(std::move(h));
    return held;
}
