/*
 * Answers the queue's requests for time, logical instants, locking and message sending by
 * forwarding them to the core and its environment. Construction registers this host with the queue
 * and the queue's clock with the core; destruction undoes both. Without an environment, dates read
 * 0 and beats convert to the same number of seconds.
 */
#include "RunTime/Time/EnvironmentSchedulerHost.h"

#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/GlobalQueue.h"

EnvironmentSchedulerHost::EnvironmentSchedulerHost(corvala_core& core, GlobalQueue& queue)
    : core_(core), queue_(queue), env_(core.global_environment()) {
    queue_.set_env(this);
    core_.set_queue_clock(&queue_.clock());
}

EnvironmentSchedulerHost::~EnvironmentSchedulerHost() {
    queue_.set_env(nullptr);
    core_.set_queue_clock(nullptr);
    // Holds still counted here are given back, so the environment's lock does not outlive its
    // holder.
    while (holds_ > 0)
        unlock();
}

double EnvironmentSchedulerHost::now() const {
    return env_ ? env_->now : 0.0;
}
double EnvironmentSchedulerHost::rnow() const {
    return env_ ? env_->rnow : 0.0;
}

double EnvironmentSchedulerHost::convert_ideal_beat2sec(double beat) const {
    return env_ ? env_->convert_ideal_beat2sec(beat) : beat;
}

void EnvironmentSchedulerHost::start_logical_instant(double date) {
    if (env_) env_->start_logical_instant(nullptr, date);
}

void EnvironmentSchedulerHost::end_logical_instant() {
    if (env_) env_->end_logical_instant();
}

void EnvironmentSchedulerHost::empty_logical_instant() {
    if (env_) env_->empty_logical_instant();
}

bool EnvironmentSchedulerHost::being_destroyed() const {
    return destroyed || core_.being_destroyed();
}

bool EnvironmentSchedulerHost::killall_activated() const {
    return core_.killall_activated();
}

void EnvironmentSchedulerHost::lock(double date) {
    // A negative date means none: it is passed as 0.0 with a false flag.
    if (env_) env_->take_env_lock(date >= 0 ? date : 0.0, date >= 0);
    ++holds_;
}

void EnvironmentSchedulerHost::unlock() {
    // An unlock without a matching lock is ignored.
    if (holds_ == 0) return;
    // Counted out before the release: another thread may take the lock at once.
    --holds_;
    if (env_) env_->release_env_lock();
}

bool EnvironmentSchedulerHost::is_protected() const {
    return !env_ || env_->is_protected();
}

void EnvironmentSchedulerHost::send_messages(const MessageBatch& batch) {
    core_.send_messages(batch);
}
