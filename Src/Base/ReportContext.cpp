/*
 * Gives each reporting object a number and turns that number back into a pointer only while the
 * object is still registered. Construction and retirement edit one locked map; a post looks its
 * number up there, pins it, and runs with the lock released. Separately, a guard swaps the
 * thread's current context and puts the previous one back when it ends.
 */
#include "Base/ReportContext.h"

#include "Base/ExecutionState.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace {

// Contexts by number. A post in progress pins its context: retirement waits for it.
struct Registry {
    std::mutex mutex;
    std::condition_variable unpinned;
    std::unordered_map<std::uint64_t, ReportContext*> live;
    // Numbers start at 1 because 0 in `pinned` means that nothing is pinned.
    std::uint64_t next_id = 1;
    std::uint64_t pinned = 0;
};

Registry& registry() {
    static Registry* r = new Registry; // contexts may die during static destruction
    return *r;
}

} // namespace

ReportContext::ReportContext() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    id_ = r.next_id++;
    r.live.emplace(id_, this);
}

ReportContext::~ReportContext() {
    retire_report_context();
}

void ReportContext::retire_report_context() {
    if (retired_) return;
    retired_ = true;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.live.erase(id_);
    // Once erased, the context cannot be found by a later post; the wait covers one that found it
    // before.
    r.unpinned.wait(lock, [&] { return r.pinned != id_; });
}

void with_report_context_fn(std::uint64_t id, void (*post)(ReportContext*, void*), void* arg) {
    Registry& r = registry();
    ReportContext* ctx = nullptr;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        // One drainer posts at a time; a second waits for the pin.
        r.unpinned.wait(lock, [&] { return r.pinned == 0; });
        auto it = r.live.find(id);
        if (it != r.live.end()) {
            ctx = it->second;
            r.pinned = id;
        }
    }
    // Runs without the lock, so other contexts can be made or retired meanwhile; the pin alone
    // holds this one.
    post(ctx, arg);
    if (ctx) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.pinned = 0;
        r.unpinned.notify_all();
    }
}

ReportContext* current_report_context() {
    return ExecutionState::current().report;
}

ReportContextGuard::ReportContextGuard(ReportContext* ctx)
    : previous_(ExecutionState::current().report) {
    ExecutionState::current().report = ctx;
}

ReportContextGuard::~ReportContextGuard() {
    ExecutionState::current().report = previous_;
}
