#include "RunTime/Core/CoreExecutionRoad.h"

#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/EventPlayer.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

CoreExecutionRoad::CoreExecutionRoad() = default;

CoreExecutionRoad::~CoreExecutionRoad() {
    if (player_handle_) player_handle_->terminate();
    player_handle_.reset();
}

void CoreExecutionRoad::update_position(corvala_core& core, const Event* event, bool tempo_update,
                                        double date, ChangePosition kind) {
    GlobalEnvironment* env = core.global_environment();
    if (!env || !event) return;
    ProtectEnv hold(env);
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

EventPlayer* CoreExecutionRoad::player() const {
    return EventPlayer::as_eventplayer(player_handle_.get());
}

void CoreExecutionRoad::prepare_player(corvala_core& core, double from, double to,
                                       const char* mode) {
    ProtectEnv hold(core.global_environment());
    const std::string name = mode ? mode : "";
    // A player that has ended would schedule nothing: a new play needs a new one.
    if (EventPlayer* p = player(); p && !p->is_zombie()) {
        p->reset_player(from, to, name);
        return;
    }
    player_handle_.reset();
    core.clear_killall();
    if (!player_group_) player_group_.reset(new FakeEventPlayerGroup(&core));
    ChangeContext context(&core, nullptr);
    core.set_static_context();
    player_handle_ = EventPlayer::make(&core, *player_group_, from, to, name);
}

void CoreExecutionRoad::run_player(corvala_core& core) {
    ProtectEnv hold(core.global_environment());
    SharedPtr<CorvTimer> keep = player_handle_;
    if (EventPlayer* p = player()) p->run_player();
}

void CoreExecutionRoad::terminate_player(corvala_core& core) {
    ProtectEnv hold(core.global_environment());
    SharedPtr<CorvTimer> ended = std::move(player_handle_);
    if (ended) ended->terminate();
}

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

void CoreExecutionRoad::killall(corvala_core& core) {
    if (GlobalEnvironment* env = core.global_environment()) env->Killall();
}

// Defined beside the road the transport starts on and falls back to, so that the
// transport's own source does not reach the event player.
corvala_transport::corvala_transport() : road_(std::make_unique<CoreExecutionRoad>()) {}

void corvala_transport::set_execution_road(std::unique_ptr<execution_road> road) {
    road_ = road ? std::move(road) : std::make_unique<CoreExecutionRoad>();
}
