/*
 * Carries commands for a core to its global environment, its event player and its scheduler's
 * clock. Position updates and player starts first go through ensure_musician_scope, so that a
 * musician scope exists before anything is dated or scheduled against it. If the environment has
 * none, a scope and strategy owned here are installed, and the strategy reads coefficients, events
 * and tempo resets back through Source. At most one player is held at a time: prepared, run, then
 * terminated, with the environment lock taken at each of these steps.
 */
#include "RunTime/CoreExecutionRoad.h"

#include "Exp/Environment/GlobalEnvironment.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/EventPlayer.h"
#include "RunTime/SyncScope.h"
#include "RunTime/SynchroStrategy.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <cmath>
#include <limits>

// What the stand-in musician strategy reads of the environment and the score.
class CoreExecutionRoad::Source final : public MusicianSource {
public:
    explicit Source(corvala_core* core) : core_(core) {}
    // Without an environment the coefficient is a neutral 1.0, as is the ratio below.
    double global_coef() const override {
        const GlobalEnvironment* env = core_->global_environment();
        return env ? env->get_global_coef() : 1.0;
    }
    double ratio() const override {
        const GlobalEnvironment* env = core_->global_environment();
        return env ? env->get_ratio() : 1.0;
    }
    // Finds the n-th eligible event after x, in the order the score stores them. The 1e-4 margin
    // keeps an event at x itself from counting: with events at beats 0, 1 and 2, x = 1 and n = 1
    // give 2. The count drops only for events that pass the other tests, and n of 0 or less acts
    // like 1. Infinity means that too few events remain.
    double next_event_position(double x, long n) const override {
        const Score* score = core_->get_score();
        if (!score) return std::numeric_limits<double>::infinity();
        for (const Event* e : score->events())
            if (e && e->beatcum() > x + 1e-4 && e->isEvent() && !e->isNosync() && --n <= 0)
                return e->beatcum();
        return std::numeric_limits<double>::infinity();
    }
    double next_tempo_reset(double x) const override {
        const GlobalEnvironment* env = core_->global_environment();
        return env ? env->find_next_pos_bpm_reset(x) : std::numeric_limits<double>::infinity();
    }

private:
    corvala_core* core_;
};

CoreExecutionRoad::CoreExecutionRoad() = default;

CoreExecutionRoad::~CoreExecutionRoad() {
    if (player_handle_) player_handle_->terminate();
    player_handle_.reset();
    // The strategy may outlive the road inside the environment: it must not read a freed
    // source.
    if (musician_strategy_) musician_strategy_->source = nullptr;
    // The environment's scope is cleared only if it is still the one made here; a scope installed
    // by others stays. core_ is null until ensure_musician_scope has run once.
    if (core_ && stand_in_scope_)
        if (GlobalEnvironment* env = core_->global_environment();
            env && env->musician_scope.get() == stand_in_scope_->as_temporal_scope().get())
            env->musician_scope = nullptr;
    stand_in_scope_.reset();
    stand_in_strategy_.reset();
}

// Has three outcomes: a scope installed by others is left alone, a missing or stale one is built
// afresh, and our own is kept but given the new tempo map when that has changed. Callers hold the
// environment lock.
void CoreExecutionRoad::ensure_musician_scope(corvala_core& core) {
    core_ = &core;
    GlobalEnvironment* env = core.global_environment();
    if (!env) return;
    TemporalScope* mine = stand_in_scope_ ? stand_in_scope_->as_temporal_scope().get() : nullptr;
    if (env->musician_scope && env->musician_scope.get() != mine) return;
    // After the time origin moved back, the old scope's dates lie in the future: nothing
    // can wait in it any more, and a fresh one starts at the present.
    const bool stale = stand_in_scope_ && stand_in_scope_->empty() &&
                       stand_in_scope_->position_date > stand_in_scope_->now() + 1e-9;
    if (!env->musician_scope || stale) {
        if (!source_) source_ = std::make_unique<Source>(&core);
        musician_strategy_ = new SynchroStrategy_musician(source_.get(), 3);
        musician_strategy_->fully_progressive = true;
        stand_in_strategy_ = SharedPtr<SynchroStrategy>(musician_strategy_);
        if (env->ideal_tempo) {
            // The extension goes on a clone, so the environment's own map keeps its end. The added
            // piece has equal values at both ends: a map ending at 120 stays at 120 for ever.
            sim_t extended = env->ideal_tempo->clone();
            extended->add_last(IT_LINEAR, std::numeric_limits<double>::infinity(),
                               env->ideal_tempo->end_value(), env->ideal_tempo->end_value());
            stand_in_strategy_->set_ideal_sims(extended, 0.0, 0.0);
        }
        stand_in_tempo_ = env->ideal_tempo;
        stand_in_scope_ =
            SyncScope::make(core.global_scheduler(), stand_in_strategy_, {}, env->rnow);
        env->musician_scope = stand_in_scope_->as_temporal_scope();
        return;
    }
    if (env->ideal_tempo && env->ideal_tempo != stand_in_tempo_) {
        sim_t extended = env->ideal_tempo->clone();
        extended->add_last(IT_LINEAR, std::numeric_limits<double>::infinity(),
                           env->ideal_tempo->end_value(), env->ideal_tempo->end_value());
        stand_in_strategy_->set_ideal_sims(extended, 0.0, 0.0);
        stand_in_tempo_ = env->ideal_tempo;
        stand_in_scope_->update_ts(nullptr);
    }
}

// A null event changes nothing and does not signal an arrival. The scope is ensured first because
// the environment's update moves the musician scope.
void CoreExecutionRoad::update_position(corvala_core& core, const Event* event, bool tempo_update,
                                        double date, ChangePosition kind) {
    GlobalEnvironment* env = core.global_environment();
    if (!env || !event) return;
    ProtectEnv hold(env);
    ensure_musician_scope(core);
    env->updatePosition(*event, tempo_update, date, kind);
    // The transition a paused replay waits for changes the transport: under the lock.
    core.event_arrived();
}

const Event* CoreExecutionRoad::last_event(const corvala_core& core) const {
    const GlobalEnvironment* env = core.global_environment();
    return env ? env->last_fired_event : nullptr;
}

void CoreExecutionRoad::forget_last_event(corvala_core& core) {
    if (GlobalEnvironment* env = core.global_environment()) env->last_fired_event = nullptr;
}

// Null when there is no player, so callers test the result.
EventPlayer* CoreExecutionRoad::player() const {
    return EventPlayer::as_eventplayer(player_handle_.get());
}

// A live player is rewound in place and keeps its identity; otherwise a new one is made. A null
// mode counts as an empty name.
void CoreExecutionRoad::prepare_player(corvala_core& core, double from, double to,
                                       const char* mode) {
    ProtectEnv hold(core.global_environment());
    ensure_musician_scope(core);
    const std::string name = mode ? mode : "";
    // A player that has ended would schedule nothing: a new play needs a new one.
    if (EventPlayer* p = player(); p && !p->is_zombie()) {
        p->reset_player(from, to, name);
        return;
    }
    player_handle_.reset();
    core.clear_killall();
    if (!player_group_) player_group_.reset(new FakeEventPlayerGroup(&core));
    // Saves the caller's context before switching to the top level, so the player is created with
    // no running instance as its parent context; the saved one comes back on return.
    ChangeContext context(&core, nullptr);
    core.set_static_context();
    player_handle_ = EventPlayer::make(&core, *player_group_, from, to, name);
}

void CoreExecutionRoad::run_player(corvala_core& core) {
    ProtectEnv hold(core.global_environment());
    ensure_musician_scope(core);
    // This extra reference keeps the player alive until its run returns, even if the run leads to
    // the member being replaced or emptied.
    SharedPtr<CorvTimer> keep = player_handle_;
    if (EventPlayer* p = player()) p->run_player();
}

void CoreExecutionRoad::terminate_player(corvala_core& core) {
    ProtectEnv hold(core.global_environment());
    // Taken out of the member before it is terminated, so code reached from terminate() no longer
    // finds it as the current player.
    SharedPtr<CorvTimer> ended = std::move(player_handle_);
    if (ended) ended->terminate();
}

// Without a player the index is dropped, not kept for the next one.
void CoreExecutionRoad::set_player_next_index(long index) {
    if (EventPlayer* p = player()) p->ev = index;
}

void CoreExecutionRoad::clock_normal_mode(corvala_core& core) {
    core.global_scheduler().clock().set_normal_mode();
}

void CoreExecutionRoad::clock_simulated_mode(corvala_core& core) {
    core.global_scheduler().clock().set_simul_mode();
}

void CoreExecutionRoad::clock_suspend(corvala_core& core) {
    core.global_scheduler().clock().suspend();
}

void CoreExecutionRoad::end_virtual_time(corvala_core& core, double seconds, double beats,
                                         bool exact) {
    core.global_scheduler().clock().end_virtual_time(seconds, beats, exact);
}

void CoreExecutionRoad::run_virtual_time(corvala_core& core) {
    core.global_scheduler().clock().run_virtual_time();
    // The whole replay runs under the command's hold of the lock, so no batch was taken
    // out meanwhile: what a muted replay produced is discarded here, before the transport
    // lets messages leave again.
    if (core.ff_message_mode == scrub_mute) core.out_batch.clear();
}

void CoreExecutionRoad::clear_scheduler(corvala_core& core) {
    ProtectEnv hold(core.global_environment());
    core.global_scheduler().clear();
}

// No lock is taken here because Killall takes it itself. Unlike clear_scheduler, which only
// empties the queue, this also ends the running instances.
void CoreExecutionRoad::killall(corvala_core& core) {
    if (GlobalEnvironment* env = core.global_environment()) env->Killall();
}
