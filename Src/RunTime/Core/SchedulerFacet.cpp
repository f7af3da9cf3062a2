/*
 * Ties the instance's time queue to its environment and answers questions of time: elapsed seconds
 * come from one of three clocks, while the logical date and beat come from the environment. The
 * instance binds the queue once its environment exists and unbinds it for good at the end. Around
 * a wake-up, a start and a stop call mark the running thread and its date, so that other code can
 * tell whether it runs on the scheduler's thread.
 */
#include "RunTime/Core/SchedulerFacet.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <cstdio>

void Global_scheduler::init_now() {
    if (has_pending()) CORVALA_ERROR("reset time origin while delay pending");
    GlobalQueue::init_now();
    // -1 is the value between wake-ups, so no date counted from the former origin stays behind.
    current_date = -1.0;
}

SendMessagesAtTimerLevel::SendMessagesAtTimerLevel(Global_scheduler& scheduler,
                                                   MessageBatch* list) {
    // The list must come from new, as prepare_out_messages gives it when called with null: the
    // unique_ptr frees it with delete.
    scheduler.send_at_timer_level(std::unique_ptr<MessageBatch>(list));
}

corvala_scheduler::~corvala_scheduler() {
    unbind_scheduler();
}

void corvala_scheduler::bind_scheduler(corvala_core& core) {
    host_ = std::make_unique<EnvironmentSchedulerHost>(core, global_scheduler_);
    // The host installs a clock reading the queue's: that is the default already, and a
    // clock a test installs must stay.
    clock_ = nullptr;
    queue_clock_ = nullptr;
}

void corvala_scheduler::unbind_scheduler() {
    // host_ doubles as the mark of a bound queue: a second call, such as the destructor's after an
    // explicit unbinding, ends here.
    if (!host_) return;
    // The clock stops while the host still exists, so that no wake-up finds the host gone.
    global_scheduler_.stop_clock_definitely();
    host_.reset();
    clock_ = nullptr;
    queue_clock_ = nullptr;
}

// A queue clock wins over a clock function, and the queue's own clock serves when neither is set.
// Each setter clears the other's choice, so the two are not set together.
double corvala_scheduler::GetExternalTime() const {
    if (queue_clock_) return queue_clock_->GetExternalTime();
    if (clock_) return clock_();
    return global_scheduler_.clock().GetExternalTime();
}

double corvala_scheduler::GetInternalTime() const {
    const GlobalEnvironment* env = core_ ? core_->global_environment() : nullptr;
    return env ? env->now : 0.0;
}

double corvala_scheduler::get_rnow() const {
    const GlobalEnvironment* env = core_ ? core_->global_environment() : nullptr;
    return env ? env->rnow : 0.0;
}

void corvala_scheduler::corvala_BypassTempoReset(const std::string& word) {
    if (word == "on" || word == "ON" || word == "On")
        corvala_bypass_temporeset(true);
    else if (word == "off" || word == "OFF" || word == "Off")
        corvala_bypass_temporeset(false);
    else
        CORVALA_ERROR("bypass_temporeset can be turned On or Off!");
}

void corvala_scheduler::corvala_bypass_temporeset(bool on) {
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    bypass_tempo_reset_.store(on, std::memory_order_relaxed);
    if (on)
        post_on_reporting_objectf("Fully progressive mode (no tempo reset)");
    else
        post_on_reporting_objectf("Limited progressive mode (reset tempo in absence of events)");
}

void corvala_scheduler::info(short verbosity) const {
    if (verbosity <= 1) return;
    const char* indent = corvala_identification::info_indent2;
    post_on_reporting_objectf("%sTimer Policy implementation: %s", indent,
                              enum2string(TimerPolicy::host_provided_timer));
    post_on_reporting_objectf("%sFundamental Clock: %s", indent,
                              global_scheduler_.clock().clock_description().c_str());
}

void corvala_scheduler::start_runing_global_scheduler(double date) {
    // A default thread id stands for no wake-up under way. Any other id, even this thread's own,
    // is an overlap, so wake-ups cannot nest.
    if (scheduler_thread_.load(std::memory_order_acquire) != std::thread::id()) {
        CORVALA_ERROR("Global scheduler overlap");
        std::fprintf(stderr, "### Global scheduler overlap\n");
        CORVALA_INTERNAL_ERROR();
    }
    // The store pairs with the acquire load in current_thread_is_global_scheduler. A thread finds
    // its own id there only if it set the mark itself.
    scheduler_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    global_scheduler_.current_date = date;
}

void corvala_scheduler::stop_runing_global_scheduler() {
    scheduler_thread_.store(std::thread::id(), std::memory_order_release);
    global_scheduler_.current_date = -1.0;
}
