/*
 * Marks which thread runs a scheduler wake-up, keeps its date and sends the message batches queued
 * for it. A wake-up is bracketed by the start and stop calls, and the date is -1 outside them.
 */
#include "RunTime/SchedulerFacet.h"

#include "Base/Error.h"
#include "RunTime/CorvalaCore.h"

#include <cstdio>

void Global_scheduler::init_now() {
    if (has_pending()) CORVALA_ERROR("reset time origin while delay pending");
    if (core_) core_->rebase_clock();
    current_date = -1.0;
}

void Global_scheduler::run_immediate() {
    std::vector<std::unique_ptr<std::vector<message_t>>> due;
    {
        std::lock_guard<std::mutex> hold(immediate_lock_);
        // Swapping under the lock and sending after it lets a send queue further batches without
        // deadlock; those wait for the next call.
        due.swap(immediate_);
    }
    for (auto& list : due)
        if (core_ && list) core_->send_messages(*list);
}

size_t Global_scheduler::immediate_count() const {
    std::lock_guard<std::mutex> hold(immediate_lock_);
    return immediate_.size();
}

SendMessagesAtTimerLevel::SendMessagesAtTimerLevel(Global_scheduler& scheduler,
                                                   std::vector<message_t>* list) {
    std::lock_guard<std::mutex> hold(scheduler.immediate_lock_);
    scheduler.immediate_.emplace_back(list);
}

double corvala_scheduler::GetExternalTime() const {
    // A clock that was set is returned as it is, so rebase_clock affects only the steady clock.
    if (clock_) return clock_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void corvala_scheduler::start_runing_global_scheduler(double date) {
    // A default thread id means that no wake-up is under way, so a nested start is an overlap even
    // on the same thread.
    if (scheduler_thread_.load(std::memory_order_acquire) != std::thread::id()) {
        CORVALA_ERROR("Global scheduler overlap");
        std::fprintf(stderr, "### Global scheduler overlap\n");
        CORVALA_INTERNAL_ERROR();
    }
    scheduler_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    global_scheduler_.current_date = date;
}

void corvala_scheduler::stop_runing_global_scheduler() {
    scheduler_thread_.store(std::thread::id(), std::memory_order_release);
    global_scheduler_.current_date = -1.0;
}
