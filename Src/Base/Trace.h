// Diagnostic aids beside the reporting road: the start-up check that every module was
// built in the same assertion mode, a call tracer whose lines are indented per thread
// and name threads by short numbers, the lock that serialises diagnostic output on
// standard error, module start and end markers, and the counting of class instances.
// Their state is process-wide on purpose: they describe the process, not an instance.
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

// The build mode of the unit being compiled: a macro, so that each unit answers its own.
#ifdef NDEBUG
#define CORVALA_DEBUG_MODE false
#else
#define CORVALA_DEBUG_MODE true
#endif

// The mode is checked when linking: a unit reads the mode constant that only a library
// of its own mode defines, so a unit of the other mode does not link (nor load, with
// immediate binding) instead of stopping a running host.
#ifdef NDEBUG
extern const bool corvala_library_built_without_assertions;
#define CORVALA_LINKED_MODE (!corvala_library_built_without_assertions)
#else
extern const bool corvala_library_built_with_assertions;
#define CORVALA_LINKED_MODE corvala_library_built_with_assertions
#endif

class CheckConsistencyFlag_NDEBUG {
public:
    // `debug_mode` true for a build with assertions. A module whose mode differs from the
    // first module's stops the process after its reports, at once: the link-time check
    // makes this a last guard, which must not hold a host up.
    CheckConsistencyFlag_NDEBUG(bool debug_mode, const char* module);
};

class Trace {
public:
    explicit Trace(const char* function) : function_(function) {}

    static bool tracing;
    // The short number of the thread that wrote the last trace line, 0 before any; read
    // and written under the trace lock.
    static uint16_t last_pid;
    // The calling thread's number: 1, 2, 3... in order of first use.
    static uint16_t short_thread_name();
    // An entry (exit) line in the buffer, to which the caller appends details before
    // `TraceProtect` writes it; the depth of the thread rises (falls).
    std::ostream& show_in() const;
    std::ostream& show_out() const;
    void TraceProtect() const;
    static void show_same(const char* text);

    // Holds the trace lock, which any diagnostic writer on standard error may take.
    class Protect {
    public:
        Protect();
        ~Protect();
        Protect(const Protect&) = delete;
        Protect& operator=(const Protect&) = delete;
    };

private:
    const char* function_;
    mutable std::ostringstream buffer_;
};

#define TRACE_M1(text) Trace::show_same(text)

class TraceInit_of_file {
public:
    explicit TraceInit_of_file(const char* module);
    ~TraceInit_of_file();
    TraceInit_of_file(const TraceInit_of_file&) = delete;
    TraceInit_of_file& operator=(const TraceInit_of_file&) = delete;

private:
    std::string module_;
};

// The counts of one class, meant to be a static of that class. With tracking, each
// instance address is also recorded, so a double creation or a stray deletion is seen.
class RegisterCountingInstances {
public:
    RegisterCountingInstances(const char* class_name, const long* creations, const long* deletions,
                              bool tracked);
    ~RegisterCountingInstances();
    RegisterCountingInstances(const RegisterCountingInstances&) = delete;
    RegisterCountingInstances& operator=(const RegisterCountingInstances&) = delete;

    void add(const void* instance);
    void rem(const void* instance);
    void show_counters(const char* prefix) const;
    static void show_all_counters();
    static void show_final_counters();

private:
    const char* name_;
    const long* creations_;
    const long* deletions_;
    bool tracked_;
};

// A double that says on standard error when it becomes infinite or NaN.
class debug_double {
public:
    debug_double(double x);
    debug_double(const debug_double& other);
    debug_double& operator=(const debug_double& other);
    debug_double& operator+=(const debug_double& other);
    operator double() const { return value_; }

private:
    static void check(double x);
    double value_;
};

void trap_for_breakpoint_in_Base_cpp();
void trap_for_breakpoint_in_Base_cpp2();
