// The system library's installer, in its fixed order, and the answers about the build.
#include "Exp/Libraries/Function_system.h"

#include "Base/ReportContext.h"
#include "Base/ThreadStart.h"
#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_system_plot.h"
#include "RunTime/Core/CorvalaCore.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

std::string system_text_of(const Value& v) {
    if (v->is<StringValue>() || v->is<SymbValue>()) return v->get_ustring();
    return v->show();
}

// A worker keeps this number rather than the pointer, since the context may be gone by the time it
// reports. 0 stands for a call made outside any context.
std::uint64_t calling_report_context() {
    ReportContext* c = current_report_context();
    return c ? c->report_id() : 0;
}

void report_in_context(std::uint64_t context, const std::function<void()>& report) {
    with_report_context(context, [&](ReportContext* c) {
        // Built before the report runs and ended with the callback, so the context is current for
        // just the length of that one report.
        ReportContextGuard guard(c);
        report();
    });
}

namespace {

// `running` maps an owner's number to its count of unfinished writers and is touched only under
// `lock`. An owner with none has no entry at all: the waits below test for a missing key, not for
// a count of 0.
struct Writers {
    std::mutex lock;
    std::condition_variable ended;
    std::map<std::uint64_t, std::size_t> running;
};

// Never destroyed: a writer may still end while the process unloads.
Writers& writers() {
    static auto* w = new Writers;
    return *w;
}

// Held by the writer's body for as long as it lives: the count goes down once its last
// report has been made, whether the body ran or the thread never started.
struct WriterTicket {
    explicit WriterTicket(std::uint64_t owner) : owner(owner) {
        std::lock_guard<std::mutex> hold(writers().lock);
        // For a new owner the [] operator first creates a count of 0, so its first writer brings
        // it to 1.
        ++writers().running[owner];
    }
    ~WriterTicket() {
        Writers& w = writers();
        std::lock_guard<std::mutex> hold(w.lock);
        auto found = w.running.find(owner);
        // With two writers for owner 7 the count goes from 2 to 1 and the entry stays; the second
        // end brings it to 0 and erases it, which is what releases a wait on 7.
        if (found != w.running.end() && --found->second == 0) w.running.erase(found);
        // Waits for one owner and waits for all share this condition variable, so every waiter is
        // woken and tests its own condition again.
        w.ended.notify_all();
    }
    // A copy would lower the count a second time for a single raise.
    WriterTicket(const WriterTicket&) = delete;
    WriterTicket& operator=(const WriterTicket&) = delete;
    std::uint64_t owner;
};

} // namespace

bool start_library_writer(const char* what, std::uint64_t owner, std::function<void()> body) {
    // The count rises here, on the caller's thread, before the new thread exists: a wait that
    // follows this call cannot miss a writer that has not begun yet. The shared pointer lets the
    // closure be copied while the count is still raised and lowered once.
    auto ticket = std::make_shared<WriterTicket>(owner);
    return start_detached_thread(what, std::size_t{8} << 20,
                                 [ticket = std::move(ticket), body = std::move(body)]() mutable {
                                     body();
                                     body = nullptr; // what it holds goes before the count
                                 });
}

// Must not be called from a writer of the same owner: its own ticket lives until its body has
// returned, so the wait would never end.
void wait_library_writers(std::uint64_t owner) {
    Writers& w = writers();
    std::unique_lock<std::mutex> hold(w.lock);
    // The lock is released while waiting, so writers can end, and others can start. One started
    // for this owner in the meantime prolongs the wait.
    w.ended.wait(hold, [&] { return w.running.find(owner) == w.running.end(); });
}

void wait_all_library_writers() {
    Writers& w = writers();
    std::unique_lock<std::mutex> hold(w.lock);
    // Entries are erased at 0, so an empty map means that no writer of any owner is left. The same
    // rule holds as above: a writer that calls this waits for itself.
    w.ended.wait(hold, [&] { return w.running.empty(); });
}

// ---- build, architecture and memory ----

template <class T, T (*Getter)()>
Value GenericPredefinedFunction<T, Getter>::apply(_param_t& args) const {
    // This template is declared in the header but defined here, so the functions built from it
    // have to be instantiated in this file.
    if (bad_arg_number(args.size())) return Value();
    const T answer = Getter();
    // Only the branch for T is compiled. Any type other than bool and long falls to the last one,
    // so a getter of another type needs a branch of its own.
    if constexpr (std::is_same_v<T, bool>)
        return BoolValue(answer);
    else if constexpr (std::is_same_v<T, long>)
        return IntValue(answer);
    else
        return StringValue(answer);
}

namespace {

// Constants of the build this program is, not of another platform's.
bool arch_darwin() {
#if defined(__APPLE__)
    return true;
#else
    return false;
#endif
}
bool arch_linux() {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}
bool arch_windows() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}
// Decided by NDEBUG as it stands when this file is compiled, the same macro that turns off the
// standard assert.
bool is_configuration_debug() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}
bool is_configuration_release() {
    // Derived from the debug answer, so exactly one of the two is true in any build.
    return !is_configuration_debug();
}
long configuration_arch() {
    // The width of a pointer in bits: 8 bytes give 64, 4 bytes give 32.
    return static_cast<long>(sizeof(void*) * 8);
}
long configuration_audiosample() {
    // The width of a double in bits, 64 where it takes 8 bytes.
    return static_cast<long>(sizeof(double) * 8);
}
// The host the object is built for: our binding speaks that host's interface.
string_ptr_t configuration_target_architecture() {
    return std::make_shared<std::string>("MAX/msp");
}

// Sizes from the kernel's accounting of this process (pages in /proc/self/statm).
long statm_field(int index) {
    // The "e" asks for close-on-exec, so a program started meanwhile by another thread does not
    // inherit the descriptor. Where there is no /proc the open fails and the answer is -1.
    FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return -1;
    // Field 0 is the total program size and field 1 the resident part; `index` must be one of
    // these two.
    long fields[2] = {-1, -1};
    const int read = std::fscanf(f, "%ld %ld", &fields[0], &fields[1]);
    std::fclose(f);
    // Both fields must have been read, even when only the first is asked for.
    if (read != 2) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    // Turns pages into bytes: 2500 pages of 4096 bytes give 10240000.
    return page > 0 ? fields[index] * page : -1;
}

} // namespace

long virtual_memory_size() {
    return statm_field(0);
}
long resident_memory_size() {
    return statm_field(1);
}

// ---- build information ----

namespace {
// These answers are written by hand and not taken from the compiler or its options, so a change in
// the build does not alter them.
constexpr bool configuration_use_faust = false;
constexpr bool configuration_use_odeint = true;
const char* const corvala_compiler_name = "clang++";
} // namespace

UseFaust::UseFaust(ScoreEnvironment* env)
    : PredefinedFunction(env, "@configuration_faust", 0, true) {}
Value UseFaust::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    return BoolValue(configuration_use_faust);
}

UseOdeint::UseOdeint(ScoreEnvironment* env)
    : PredefinedFunction(env, "@configuration_odeint", 0, true) {}
Value UseOdeint::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    return BoolValue(configuration_use_odeint);
}

CompilerVersion::CompilerVersion(ScoreEnvironment* env)
    : PredefinedFunction(env, "@configuration_compiler_version", 0, true) {}
Value CompilerVersion::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    return string_value("C++17");
}

CompilerName::CompilerName(ScoreEnvironment* env)
    : PredefinedFunction(env, "@configuration_compiler_name", 0, true) {}
Value CompilerName::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    return string_value(corvala_compiler_name);
}

RuntimeStatistics::RuntimeStatistics(ScoreEnvironment* env)
    : PredefinedFunction(env, "@usage_statistics", 0, false) {}
Value RuntimeStatistics::apply(_param_t& args) const {
    bad_arg_number(args.size());
    return Value();
}

// ---- the installer ----

void install_predefined_system_function(ScoreEnvironment* env) {
    // The installer keeps no pointer to what it creates and deletes none of it. The last argument
    // is `at_load`: true for these answers, which are fixed once the program is built.
    new GenericPredefinedFunction<bool, arch_darwin>(env, "@arch_darwin", true);
    new GenericPredefinedFunction<bool, arch_linux>(env, "@arch_linux", true);
    new GenericPredefinedFunction<bool, arch_windows>(env, "@arch_windows", true);
    new GenericPredefinedFunction<bool, is_configuration_debug>(env, "@configuration_debug", true);
    new GenericPredefinedFunction<bool, is_configuration_release>(env, "@configuration_release",
                                                                  true);
    new GenericPredefinedFunction<long, configuration_arch>(env, "@configuration_arch", true);
    new GenericPredefinedFunction<long, configuration_audiosample>(
        env, "@configuration_audiosample", true);
    new GenericPredefinedFunction<string_ptr_t, configuration_target_architecture>(
        env, "@configuration_target_architecture", true);
    new Yield(env);
    new Sleep(env);
    new Terminate(env);
    new CerrPrint(env);
    new PostPrint(env);
    new ErrorPrint(env);
    new CheckAssertion(env);
    new UseFaust(env);
    new UseOdeint(env);
    new CompilerVersion(env);
    new CompilerName(env);
    // False for `at_load`, unlike the build constants: the memory sizes change while the process
    // runs.
    new GenericPredefinedFunction<long, virtual_memory_size>(env, "@usage_virtual_memory_size",
                                                             false);
    new GenericPredefinedFunction<long, resident_memory_size>(env, "@usage_resident_memory_size",
                                                              false);
    new RuntimeStatistics(env);
    new SystemCall(env);
    new GnuPlot(env);
    new LoadValue(env);
    new SaveValue(env);
    new DumpVariable(env);
    new LoadVariable(env);
    new GetPriority(env);
    new String2Proc(env);
    new String2Fun(env);
    new String2Obj(env);
    new ActiveExe(env);
    new ActiveNumber(env);
    new ParentExe(env);
    new ExeChildOf(env);
    new SetOscHandlingTab(env);
    new SetOscHandlingInt(env);
    new SetOscHandlingDouble(env);
    new ExternalTime(env);
    new SpecifiedDuration(env);
    // One class serves the six transport states, each entry giving the name and the const member
    // function to ask. A further state needs only a line here, provided its predicate has that
    // same signature.
    new ExecutionModeStatus(env, "@is_fastforward", &corvala_transport::is_fastforward);
    new ExecutionModeStatus(env, "@is_paused", &corvala_transport::is_paused);
    new ExecutionModeStatus(env, "@is_stopped", &corvala_transport::is_stopped);
    new ExecutionModeStatus(env, "@is_playing_on", &corvala_transport::is_playing_on);
    new ExecutionModeStatus(env, "@is_following_on", &corvala_transport::is_following_on);
    new ExecutionModeStatus(env, "@is_running", &corvala_transport::is_running);
    new MaxMessages(env);
    new TimeDate(env);
    new ScoreDuration(env);
    new BachScore(env);
    new StringXml(env);
    new ReadXml(env);
    new StringJson(env);
    new ReadJson(env);
    new WriteJson(env);
    new ReadString(env);
    new Pwd(env);
    new UserDirectory(env);
    new CurrentLoadDirectory(env);
    new MaxAbsolutePath(env);
    new MaxPatchPath(env);
    new ReadDirectory(env);
    new StripPath(env);
    new GetIPAddress(env);
    new Compilation(env);
    new TypeCheck(env);
    new LibRef(env);
}
