/*
 * Starts threads with a checked stack size and runs each body behind a catch-all, so that an
 * exception ends as a console line instead of terminating the process. Both public starters go
 * through one helper, which hands a heap-allocated record to the new thread; that thread frees it
 * after the body. A failed start is reported with the system's error text and returns false.
 */
#include "Base/ThreadStart.h"

#include "Base/ConsoleSink.h"
#include "Base/ExecutionState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

struct Start {
    std::function<void()> body;
    // Kept as a bare pointer and read again if the body throws, so the text must outlive the
    // thread; a string literal does.
    const char* what;
};

void report(const char* what, const char* why, int code) {
    char text[256];
    std::snprintf(text, sizeof text, "Cannot start the %s thread: %s (%s)", what, why,
                  std::strerror(code));
    console_line(ConsoleLineKind::error, nullptr, text);
}

void* run(void* p) {
    Start* s = static_cast<Start*>(p);
    measure_thread_stack();
    try {
        s->body();
    } catch (const std::exception& e) {
        char text[256];
        std::snprintf(text, sizeof text, "The %s thread failed: %s", s->what, e.what());
        console_line(ConsoleLineKind::error, nullptr, text);
    } catch (...) {
        char text[256];
        std::snprintf(text, sizeof text, "The %s thread failed", s->what);
        console_line(ConsoleLineKind::error, nullptr, text);
    }
    delete s;
    return nullptr;
}

bool start(pthread_t& thread, const char* what, std::size_t stack_size, bool detached,
           std::function<void()> body) {
    if (stack_size == 0) stack_size = evaluation_stack_size;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        report(what, "no thread attributes", rc);
        return false;
    }
    rc = pthread_attr_setstacksize(&attr, stack_size);
    std::size_t granted = 0;
    if (rc == 0) rc = pthread_attr_getstacksize(&attr, &granted);
    // When the size read back is too small, rc is still 0, so EINVAL supplies the error text.
    if (rc != 0 || granted < stack_size) {
        report(what, "the stack size is refused", rc ? rc : EINVAL);
        pthread_attr_destroy(&attr);
        return false;
    }
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* s = new Start{std::move(body), what};
    // Once this succeeds the record belongs to the new thread, which may already have deleted it;
    // only the failure branch may still touch it.
    rc = pthread_create(&thread, &attr, run, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete s;
        report(what, "the system refuses a new thread", rc);
        return false;
    }
    return true;
}

} // namespace

bool start_joinable_thread(pthread_t& thread, const char* what, std::size_t stack_size,
                           std::function<void()> body) {
    return start(thread, what, stack_size, false, std::move(body));
}

bool start_detached_thread(const char* what, std::size_t stack_size, std::function<void()> body) {
    pthread_t thread;
    return start(thread, what, stack_size, true, std::move(body));
}

std::size_t current_thread_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}
