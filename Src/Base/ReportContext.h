// The object on whose behalf a thread is reporting. Reports made while a context is
// current go to that object's console and count against that object alone, so that an
// error in one instance never fails another instance's load or shows in its console.
// With no current context, reports go to the global console and the process counter.
//
// The current context is a field of the thread's `ExecutionState`. Reports queued by a
// real-time thread name their context by number and are posted later on another thread:
// a context is registered while it lives, and `retire_report_context`, which a derived
// class calls first in its destructor, waits for a post in progress on its behalf.
#pragma once

#include <atomic>
#include <cstdint>

struct t_object;

class ReportContext {
public:
    ReportContext();
    virtual ~ReportContext();
    ReportContext(const ReportContext&) = delete;
    ReportContext& operator=(const ReportContext&) = delete;

    // The host object whose console receives the lines; null sends them to the global
    // console (an object not yet complete or already dying answers null).
    virtual t_object* report_host_object() const { return nullptr; }

    // The run-time scope being executed, or null when nothing runs. The text may be
    // overwritten by the next call.
    virtual const char* report_scope_name() { return nullptr; }

    std::uint64_t report_id() const { return id_; }

    std::atomic<int> error_counter{0};

protected:
    // Stops queued reports from reaching this context; idempotent.
    void retire_report_context();

private:
    std::uint64_t id_;
    bool retired_ = false;
};

// The context of the calling thread, or null.
ReportContext* current_report_context();

// Runs `post` with the live context of that number (null when it is gone); the context
// cannot be retired while `post` runs.
template <typename Fn>
void with_report_context(std::uint64_t id, Fn&& post);
void with_report_context_fn(std::uint64_t id, void (*post)(ReportContext*, void*), void* arg);

template <typename Fn>
void with_report_context(std::uint64_t id, Fn&& post) {
    with_report_context_fn(
        id, [](ReportContext* c, void* a) { (*static_cast<Fn*>(a))(c); }, &post);
}

// Makes a context current on this thread for its lifetime; nests.
class ReportContextGuard {
public:
    explicit ReportContextGuard(ReportContext* ctx);
    ~ReportContextGuard();
    ReportContextGuard(const ReportContextGuard&) = delete;
    ReportContextGuard& operator=(const ReportContextGuard&) = delete;

private:
    ReportContext* previous_;
};
