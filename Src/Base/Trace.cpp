/*
 * Writes call traces, instance counts and reports of odd doubles to standard error, and aborts at
 * start-up when modules disagree on the assertion mode. For a trace, show_in or show_out composes
 * a line in buffer_, then TraceProtect prints and empties it. These share one recursive lock, a
 * number and depth per thread, and last_pid, which tells when the output switches threads.
 * Instance counts have their own tables and lock; destroying the last live registration prints
 * them all.
 */
#include "Base/Trace.h"

#include "Base/Error.h"
#include "Base/Log.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Recursive because the trace methods hold it while calling short_thread_name, which locks it
// again, and because Protect may already hold it around them.
std::recursive_mutex& trace_mutex() {
    static std::recursive_mutex m;
    return m;
}

struct thread_names {
    std::map<std::thread::id, uint16_t> numbers;
    std::map<uint16_t, int> depth;
};
thread_names& names() {
    static thread_names n;
    return n;
}
} // namespace

// ---- build mode ----

#ifdef NDEBUG
extern const bool corvala_library_built_without_assertions = true;
#else
// Each build mode defines only one of the two names, so code that refers to the other mode's name
// fails to link. The extern is needed because a const at namespace scope is otherwise local to its
// unit.
extern const bool corvala_library_built_with_assertions = true;
#endif

CheckConsistencyFlag_NDEBUG::CheckConsistencyFlag_NDEBUG(bool debug_mode, const char* module) {
    // Function statics, because the callers are themselves static objects and the order of
    // initialisation between units is not fixed. The first caller sets the reference mode: after
    // two release modules, a debug one is reported as file 3, all three names are listed and the
    // process aborts.
    static bool first_mode = debug_mode;
    static std::vector<std::string> modules;
    static std::mutex m;
    std::lock_guard<std::mutex> hold(m);
    modules.push_back(module ? module : "");
    const int count = static_cast<int>(modules.size());
    if (debug_mode != first_mode) {
        CORVALA_ERROR("Inconsistent NDEBUG flag (%s mode) in file %d %s",
                      debug_mode ? "debug" : "release", count, module ? module : "");
        CORVALA_INTERNAL_ERROR();
        for (const std::string& name : modules)
            std::cerr << "-- init: " << name << '\n';
        std::cerr.flush();
        std::abort();
    }
    if (count == 1)
        CORVALA_LOG(LogLevel::INFO)
            << "Launch Corvala in " << (debug_mode ? "debug" : "release") << " mode";
}

// The base module's own check. Units that use values check theirs through Kind.h.
static CheckConsistencyFlag_NDEBUG check_consistency_flag_NDEBUG(CORVALA_DEBUG_MODE, __FILE__);

// ---- call tracer ----

bool Trace::tracing = true;
uint16_t Trace::last_pid = 0;

uint16_t Trace::short_thread_name() {
    std::lock_guard<std::recursive_mutex> hold(trace_mutex());
    auto& n = names();
    auto [it, fresh] = n.numbers.try_emplace(std::this_thread::get_id(), 0);
    if (fresh) {
        // The new entry is already counted in size(), so the first thread gets 1. That leaves 0
        // free for last_pid to mean that no thread has printed yet.
        it->second = static_cast<uint16_t>(n.numbers.size());
        n.depth[it->second] = 0;
    }
    return it->second;
}

std::ostream& Trace::show_in() const {
    if (!tracing) return buffer_;
    std::lock_guard<std::recursive_mutex> hold(trace_mutex());
    const uint16_t n = short_thread_name();
    int& d = names().depth[n];
    buffer_.str("");
    if (last_pid != 0 && last_pid != n) buffer_ << '\n';
    buffer_ << "pid:" << n << ' ' << std::string(4 * static_cast<size_t>(d), ' ') << "--> "
            << function_ << ' ';
    // Raised after the line is composed, so a call is indented by the calls around it: none for
    // the outermost, four blanks for the next. The returned buffer lets the caller append to the
    // line before it is printed.
    ++d;
    return buffer_;
}

std::ostream& Trace::show_out() const {
    if (!tracing) return buffer_;
    std::lock_guard<std::recursive_mutex> hold(trace_mutex());
    const uint16_t n = short_thread_name();
    int& d = names().depth[n];
    buffer_.str("");
    // Lowered before the line is composed, so the exit arrow falls under its entry arrow. The test
    // keeps the depth at 0 when the entry was not counted, as when tracing was switched on in
    // between.
    if (d > 0) --d;
    if (n != last_pid) {
        buffer_ << '\n';
        // Recording the thread here keeps TraceProtect from adding a second line break for the
        // same switch.
        last_pid = n;
    }
    buffer_ << "pid:" << n << ' ' << std::string(4 * static_cast<size_t>(d), ' ') << "<-- "
            << function_ << ' ';
    return buffer_;
}

void Trace::TraceProtect() const {
    std::lock_guard<std::recursive_mutex> hold(trace_mutex());
    const uint16_t n = short_thread_name();
    std::cerr.flush();
    if (last_pid != 0 && last_pid != n) std::cerr << '\n';
    std::cerr << buffer_.str() << '\n';
    buffer_.str("");
    last_pid = n;
}

void Trace::show_same(const char* text) {
    if (!tracing) return;
    std::lock_guard<std::recursive_mutex> hold(trace_mutex());
    const uint16_t n = short_thread_name();
    const int d = names().depth[n];
    if (last_pid != 0 && last_pid != n) std::cerr << '\n';
    // show_in has already raised the depth, hence d - 1; the four extra blanks take the width of
    // the arrow, so the text starts under the function name. At depth 2 that makes eight blanks.
    std::cerr << "pid:" << n << ' ' << std::string(d > 0 ? 4 * static_cast<size_t>(d - 1) : 0, ' ')
              << "    " << (text ? text : "") << '\n';
}

// Holds the trace lock for the object's lifetime, so several trace calls of one thread come out as
// a block. It must be destroyed on the thread that created it.
Trace::Protect::Protect() {
    trace_mutex().lock();
}
Trace::Protect::~Protect() {
    trace_mutex().unlock();
}

// ---- module markers ----

namespace {
std::atomic<int> marker_count{0};
}

TraceInit_of_file::TraceInit_of_file(const char* module) : module_(module ? module : "") {
    const int count = ++marker_count;
    std::cerr << "\n>>>>>>>>>>>>>>>>>>> file init (" << count << ") :  " << module_ << '\n';
}

TraceInit_of_file::~TraceInit_of_file() {
    // fetch_sub returns the value before the subtraction, so markers destroyed in reverse order
    // close with the number they opened with.
    const int count = marker_count.fetch_sub(1);
    std::cerr << "<<<<<<<<<<<<<<<<<<< file de-init (" << count << ") :  " << module_ << "\n\n";
}

// ---- instance counting ----

namespace {

struct counting_tables {
    // Holds pointers to the counters, so a listing reads their current values. The three final_
    // lists below hold copies instead, and one index means the same class in each.
    std::map<std::string, std::pair<const long*, const long*>> counters;
    std::vector<std::string> final_names;
    std::vector<long> final_creations;
    std::vector<long> final_deletions;
    std::set<std::pair<std::string, const void*>> tracked;
    int live_registrations = 0;
};
// Returns the pointer by reference so that the first registration can install the tables. They are
// never freed, which keeps them usable for registrations destroyed late at exit.
counting_tables*& tables() {
    static counting_tables* t = nullptr;
    return t;
}
// Registrations are statics of classes whose instances may live on any thread; the lock
// is never destroyed, so that registrations destroyed late at exit can still take it.
std::mutex& counting_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

void header() {
    std::cerr << "\nCounting instances creations and deletions\n" << std::string(42, '-') << '\n';
}

} // namespace

RegisterCountingInstances::RegisterCountingInstances(const char* class_name, const long* creations,
                                                     const long* deletions, bool tracked)
    : name_(class_name), creations_(creations), deletions_(deletions), tracked_(tracked) {
    std::lock_guard<std::mutex> hold(counting_mutex());
    if (!tables()) tables() = new counting_tables;
    // A second registration under the same name replaces the pointers, yet still counts as a live
    // registration of its own.
    tables()->counters[name_] = {creations_, deletions_};
    ++tables()->live_registrations;
}

RegisterCountingInstances::~RegisterCountingInstances() {
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(counting_mutex());
        counting_tables* t = tables();
        if (!t) return;
        if (tracked_) {
            t->final_names.push_back(name_);
            t->final_creations.push_back(creations_ ? *creations_ : 0);
            t->final_deletions.push_back(deletions_ ? *deletions_ : 0);
        }
        last = --t->live_registrations == 0;
    }
    // Called after the block has released the lock: show_all_counters takes the same mutex, which
    // is not recursive, and would deadlock inside it.
    if (last) show_all_counters();
}

void RegisterCountingInstances::add(const void* instance) {
    std::lock_guard<std::mutex> hold(counting_mutex());
    // The class name is part of the key because an object and its first member can share an
    // address. A duplicate is reported and the set stays as it was.
    if (!tables()->tracked.insert({name_, instance}).second) {
        CORVALA_INTERNAL_ERROR();
        std::cerr << "Bad: creation of a " << name_ << " already registered " << instance << '\n';
    }
}

void RegisterCountingInstances::rem(const void* instance) {
    std::lock_guard<std::mutex> hold(counting_mutex());
    if (tables()->tracked.erase({name_, instance}) == 0) {
        CORVALA_INTERNAL_ERROR();
        std::cerr << "Bad: deletion of a " << name_ << " not registered " << instance << '\n';
    }
}

void RegisterCountingInstances::show_counters(const char* prefix) const {
    std::cerr << (prefix ? prefix : "") << name_ << ": " << (creations_ ? *creations_ : 0)
              << " creations  and  " << (deletions_ ? *deletions_ : 0) << " destructions\n";
}

void RegisterCountingInstances::show_all_counters() {
    std::lock_guard<std::mutex> hold(counting_mutex());
    counting_tables* t = tables();
    if (!t) return;
    header();
    for (const auto& [name, counts] : t->counters) {
        const long c = counts.first ? *counts.first : 0;
        const long d = counts.second ? *counts.second : 0;
        std::cerr << '\t' << std::setw(3) << c - d << " remaining from " << std::setw(4) << c
                  << " creations and " << std::setw(4) << d << " destructions of: " << name << '\n';
    }
    std::cerr << "\n\n" << std::dec;
}

// Prints the copies taken as each tracked registration was destroyed, so an instance deleted after
// that moment still shows as remaining, unlike in show_all_counters.
void RegisterCountingInstances::show_final_counters() {
    std::lock_guard<std::mutex> hold(counting_mutex());
    counting_tables* t = tables();
    if (!t) return;
    header();
    for (size_t i = 0; i < t->final_names.size(); ++i) {
        const long c = t->final_creations[i], d = t->final_deletions[i];
        std::cerr << '\t' << std::setw(3) << c - d << " remaining from " << std::setw(4) << c
                  << " creations and " << std::setw(4) << d
                  << " destructions of: " << t->final_names[i] << '\n';
    }
    std::cerr << "\n\n" << std::dec;
}

// ---- checked double ----

void debug_double::check(double x) {
    // Reports only: the callers go on to use the value. Copies are checked too, so one bad value
    // is reported again each time it is copied.
    if (std::isinf(x))
        std::cerr << "## infinite double\n";
    else if (std::isnan(x))
        std::cerr << "## nan double\n";
}
debug_double::debug_double(double x) : value_(x) {
    check(x);
}
debug_double::debug_double(const debug_double& other) : value_(other.value_) {
    check(value_);
}
debug_double& debug_double::operator=(const debug_double& other) {
    check(other.value_);
    value_ = other.value_;
    return *this;
}
debug_double& debug_double::operator+=(const debug_double& other) {
    check(other.value_);
    value_ += other.value_;
    return *this;
}

void trap_for_breakpoint_in_Base_cpp() {}
void trap_for_breakpoint_in_Base_cpp2() {
    std::cerr << "trap2 for breakpoint in Base.cpp\n";
}
