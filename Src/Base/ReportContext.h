// The object on whose behalf a thread is reporting. Reports made while a context is
// current go to that object's console and count against that object alone, so that an
// error in one instance never fails another instance's load or shows in its console.
// With no current context, reports go to the global console and the process counter.
#pragma once

#include <atomic>

struct t_object;

class ReportContext {
public:
    virtual ~ReportContext() = default;

    // The host object whose console receives the lines; null sends them to the global
    // console (an object not yet complete or already dying answers null).
    virtual t_object* report_host_object() const { return nullptr; }

    // The run-time scope being executed, or null when nothing runs. The text may be
    // overwritten by the next call.
    virtual const char* report_scope_name() { return nullptr; }

    std::atomic<int> error_counter{0};
};

// The context of the calling thread, or null.
ReportContext* current_report_context();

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
