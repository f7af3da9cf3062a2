#include "RunTime/EnvironmentSchedulerHost.h"

#include "Exp/Environment/GlobalEnvironment.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/GlobalQueue.h"

EnvironmentSchedulerHost::EnvironmentSchedulerHost(corvala_core& core, GlobalQueue& queue)
    : core_(core), queue_(queue), env_(core.global_environment()) {
    queue_.set_env(this);
    core_.set_clock([q = &queue_] { return q->clock().GetExternalTime(); });
}

EnvironmentSchedulerHost::~EnvironmentSchedulerHost() {
    queue_.set_env(nullptr);
    core_.set_clock(nullptr);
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
    auto hold =
        date >= 0 ? std::make_unique<ProtectEnv>(env_, date) : std::make_unique<ProtectEnv>(env_);
    holds_.push_back(std::move(hold));
}

void EnvironmentSchedulerHost::unlock() {
    if (holds_.empty()) return;
    // Released after it leaves the list: another thread may take the lock at once.
    std::unique_ptr<ProtectEnv> last = std::move(holds_.back());
    holds_.pop_back();
    last.reset();
}

bool EnvironmentSchedulerHost::is_protected() const {
    return !env_ || env_->is_protected();
}

void EnvironmentSchedulerHost::send_messages(const std::vector<message_t>& batch) {
    core_.send_messages(batch);
}
