#include "RunTime/EnvironmentSchedulerHost.h"

#include "Exp/Environment/GlobalEnvironment.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/GlobalQueue.h"

#include <new>
#include <vector>

namespace {

// Every wake-up holds the lock through a hold of its own: each thread keeps the blocks of
// the holds it released, so steady waking does not reach the allocator. A block goes back
// to the list of the thread that released its hold, after the release, so no other thread
// can be handed it while it is in use.
struct HoldBlocks {
    static constexpr std::size_t kept = 8;
    std::vector<void*> free;
    ~HoldBlocks();
};
// Trivial, so it stays readable after the list is gone at thread exit.
thread_local bool hold_blocks_gone = false;
thread_local HoldBlocks hold_blocks;

HoldBlocks::~HoldBlocks() {
    hold_blocks_gone = true;
    for (void* p : free)
        ::operator delete(p);
}

void* take_hold_block() {
    if (!hold_blocks_gone && !hold_blocks.free.empty()) {
        void* p = hold_blocks.free.back();
        hold_blocks.free.pop_back();
        return p;
    }
    return ::operator new(sizeof(ProtectEnv));
}

void give_back_hold_block(void* p) noexcept {
    if (!hold_blocks_gone) {
        std::vector<void*>& free = hold_blocks.free;
        if (free.capacity() == 0) {
            try {
                free.reserve(HoldBlocks::kept);
            } catch (...) {
            }
        }
        if (free.size() < free.capacity()) {
            free.push_back(p);
            return;
        }
    }
    ::operator delete(p);
}

} // namespace

EnvironmentSchedulerHost::EnvironmentSchedulerHost(corvala_core& core, GlobalQueue& queue)
    : core_(core), queue_(queue), env_(core.global_environment()) {
    queue_.set_env(this);
    core_.set_queue_clock(&queue_.clock());
}

EnvironmentSchedulerHost::~EnvironmentSchedulerHost() {
    queue_.set_env(nullptr);
    core_.set_queue_clock(nullptr);
    while (!holds_.empty())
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
    void* block = take_hold_block();
    ProtectEnv* hold = nullptr;
    try {
        hold = date >= 0 ? new (block) ProtectEnv(env_, date) : new (block) ProtectEnv(env_);
    } catch (...) {
        give_back_hold_block(block);
        throw;
    }
    holds_.push_back(hold);
}

void EnvironmentSchedulerHost::unlock() {
    if (holds_.empty()) return;
    // Released after it leaves the list: another thread may take the lock at once.
    ProtectEnv* last = holds_.back();
    holds_.pop_back();
    last->~ProtectEnv();
    give_back_hold_block(last);
}

bool EnvironmentSchedulerHost::is_protected() const {
    return !env_ || env_->is_protected();
}

void EnvironmentSchedulerHost::send_messages(const MessageBatch& batch) {
    core_.send_messages(batch);
}
