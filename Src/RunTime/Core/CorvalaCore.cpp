/*
 * Builds and tears down one core, and tracks which core, environment stack and instance each
 * thread is working for. The constructor creates the environment and then what relies on it; the
 * destructor ends the threads, empties the environment under its lock, and only then frees it. The
 * free functions let code holding just a core pointer, possibly null, put questions to the core or
 * its environment. The state they share is the thread's `ExecutionState`: contexts and scopes save
 * it, switch it and put it back, and error reports walk up from it to name the current scope.
 */
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Execution/ExecLoop.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscManager.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Compilation/Compiler.h"
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Libraries/LibraryWriters.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Listening/ListeningInterface.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Action.h"
#include "Tree/Proc.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <sstream>

namespace {
// Process-wide by nature (reports with no core at hand); atomic because tests and tools
// build cores on several threads.
std::atomic<int> live_cores{0};
std::atomic<corvala_core*> last_seen{nullptr};
} // namespace

corvala_core* last_seen_corvalacore_object() {
    return last_seen.load();
}

void set_last_seen_corvalacore_object(corvala_core* core) {
    last_seen.store(core);
}

corvala_build::corvala_build() {
    ++live_cores;
}

corvala_build::~corvala_build() {
    --live_cores;
}

int corvala_build::running_instances() {
    return live_cores.load();
}

void corvala_build::corvala_verbose(long level) {
    // The call is virtual, so it reaches the core's override and the aligner is set too; the post
    // then reads the level back instead of echoing the argument.
    corvala_verbosity(static_cast<short>(level));
    post_on_reporting_objectf("verbose() set to %d.", static_cast<int>(verbose()));
}

Environment* corvala_execution_context::get_globalenv_as_env() const {
    return core_global_frame(static_cast<const corvala_core*>(this));
}

std::vector<Environment*>& corvala_execution_context::current_envs() const {
    return core_current_envs(static_cast<const corvala_core*>(this));
}

SharedPtr<CorvTimer> corvala_execution_context::current_exe() const {
    ExecutionState& s = ExecutionState::current();
    // A thread working for one core gets null when it asks another core. The instance is returned
    // with a hold, so it stays alive while the caller uses it.
    return s.core == this ? SharedPtr<CorvTimer>::try_retain(s.exe) : nullptr;
}

unsigned long corvala_execution_context::current_exe_uid() const {
    return core_current_exe_uid(static_cast<const corvala_core*>(this));
}

SharedPtr<CorvTimer> corvala_execution_context::find_exeuid(unsigned long uid) const {
    return global_env_ ? global_env_->find_exeuid(uid) : nullptr;
}

corvala_core::corvala_core() : corvala_scheduler(this) {
    set_last_seen_corvalacore_object(this);
    // The environment comes first because the steps below use it: the aligner reaches it through
    // this core, and the scopes are made inside it.
    global_env_ = std::make_unique<GlobalEnvironment>(this);
    global_env_->dsp_chain().host = this;
    global_env_->install_predefined_variables();
    // The listening machine: the object's own aligner, reaching the environment.
    make_aligner(this);
    bind_scheduler(*this);
    // The scopes are made on the global queue, so the queue has to be bound before this.
    global_env_->make_scopes(global_scheduler());
    corvala_osc::finalize(this);
    corvala_callback::finalize(this);
    // Until this is set, `Killall` and `Killall_and_osc` return without touching the road or the
    // OSC manager.
    finalized_ = true;
}

corvala_core::~corvala_core() {
    // The analysis thread aligns for this object: it ends before anything it reads goes.
    stop_audio();
    // The receive and reply threads take the environment lock: they are ended and joined
    // while no lock is held and the environment still exists.
    shutdown_osc();
    // The files the score asked for are written (or reported as failed) while the object
    // can still report them.
    wait_library_writers(report_id());
    // Queued reports must not reach a core being torn down.
    retire_report_context();
    dying_.store(true, std::memory_order_release);
    being_destroyed_ = true;
    {
        // The hold ends with this block, before the wait on the computation threads: waiting with
        // the lock held would deadlock against a worker that needs it to leave.
        ProtectEnv hold(global_env_.get());
        corvala_suivi(0);
        drop_messages = true;
        corvala_stop(false);
        corvala_core* self = this;
        // Cleared only if it still names this core: when A and then B were built, destroying A
        // leaves B as the last seen.
        last_seen.compare_exchange_strong(self, nullptr);
        road().killall(*this);
        // With the flag up, any `ChangeContext` that ends from now on goes to the top level
        // instead of back to an instance that was just killed.
        killall_ = true;
        if (global_env_) global_env_->kill_all_cpu();
        road().terminate_player(*this);
        set_static_context();
    }
    // A computation still evaluating finds the kill-all raised and delivers nothing, but it
    // still takes this object's lock on its way out.
    if (global_env_) global_env_->wait_cpu_threads();
    clear_string_scores();
    set_score(nullptr);
    if (global_env_) {
        global_env_->clear_musician_data();
        global_env_->clear();
    }
    // The queue's host reads the environment: it goes first.
    unbind_scheduler();
    // `set_static_context` above made this core current on the calling thread, so the thread's
    // state is emptied here; otherwise it would keep pointing at a destroyed object.
    ExecutionState& s = ExecutionState::current();
    if (s.core == this) {
        s.core = nullptr;
        s.envs = nullptr;
        s.exe = nullptr;
    }
    // Tested on its own, because the thread may report through this core while working for another
    // one.
    if (s.report == this) s.report = nullptr;
    // The environment keeps bare pointers to events, so it is freed before the scores are
    // released.
    global_env_.reset();
    release_scores();
}

ScoreEnvironment* env_from(const corvala_core* core) {
    return core ? core->global_environment() : nullptr;
}

bool exeuid_exist_in_some_object(unsigned long exe_number) {
    return GlobalEnvironment::exeuid_exist_in_some_object(exe_number);
}

Environment* core_global_frame(const corvala_core* core) {
    GlobalEnvironment* genv = core ? core->global_environment() : nullptr;
    return genv ? &genv->frame() : nullptr;
}

short verbose(const corvala_core* core) {
    // The cast selects the inline overload for a non-const core, which answers 0 for null. Without
    // it the call would resolve to this same function and recurse without end.
    return verbose(const_cast<corvala_core*>(core));
}

Score* core_score_being_read(const corvala_core* core) {
    return core ? core->score_being_read() : nullptr;
}

void core_add_syntax_error(corvala_core* core) {
    if (core) core->add_syntax_error();
}

bool core_is_stopped(const corvala_core* core) {
    return core && core->is_stopped();
}

std::string core_header_message(const corvala_core* core) {
    return core ? core->corvala_header_message() : std::string();
}

bool core_being_destroyed(const corvala_core* core) {
    return core && core->being_destroyed();
}

// Null covers several cases alike: no core, no environment, an instance that has ended, or one
// whose `proc` is null.
ProcDefinition* core_exe_definition(const corvala_core* core, unsigned long uid) {
    const GlobalEnvironment* env = core ? core->global_environment() : nullptr;
    const SharedPtr<CorvTimer> exe = env ? env->find_exeuid(uid) : nullptr;
    return exe ? exe->proc : nullptr;
}

void core_kestro_trace_init(corvala_core* core, const std::string& host, long port) {
    if (core) core->kestro_trace_init(host, port);
}

float core_global_transposition(const corvala_core* core) {
    return core ? core->GlobalTransposition() : 0.0f;
}

bool core_open_text_editor(const corvala_core* core, const std::string& path) {
    return core && core->open_external_text_editor(path);
}

// At top level `envs` is null and the thread's own `top_envs` is used, as it is when the thread
// works for another core. That vector belongs to the thread, so two threads at top level never
// push onto the same stack.
std::vector<Environment*>& core_current_envs(const corvala_core* core) {
    ExecutionState& s = ExecutionState::current();
    return s.core == core && s.envs ? *s.envs : s.top_envs;
}

SharedPtr<CorvTimer> core_current_exe(const corvala_core* core) {
    return core ? core->current_exe() : nullptr;
}

unsigned long core_current_exe_uid(const corvala_core* core) {
    ExecutionState& s = ExecutionState::current();
    return core && s.core == core && s.exe ? s.exe->uid() : 0;
}

SharedPtr<CorvTimer> core_find_exe(const corvala_core* core, unsigned long uid) {
    return core ? core->find_exeuid(uid) : nullptr;
}

void core_set_static_context(corvala_core* core) {
    if (core) core->set_static_context();
}

bool core_killall_activated(const corvala_core* core) {
    return core && core->killall_activated();
}

exe_context_t save_execution_context() {
    return corvala_execution_context::get_context();
}

void restore_execution_context(const exe_context_t& context) {
    corvala_execution_context::restore_context(context);
}

// Built on the same `enter` and `leave` as `ChangeContext`, so it follows the same rule: if a
// kill-all is raised meanwhile, leaving goes to the top level and the saved context is dropped.
InstanceContext::InstanceContext(corvala_core* core, CorvTimer* exe)
    : core_(core), saved_(ChangeContext::enter(core, exe)) {}

InstanceContext::~InstanceContext() {
    ChangeContext::leave(core_, saved_);
}

// Switches nothing on entry and only remembers. The destructor puts the saved context back even
// during a kill-all, and does nothing when the core is null.
ContextRestorer::ContextRestorer(corvala_core* core)
    : core_(core), saved_(corvala_execution_context::get_context()) {}

ContextRestorer::~ContextRestorer() {
    if (core_) corvala_execution_context::restore_context(saved_);
}

// The instance's own stack is used in place, so what the evaluation pushes stays with the
// instance. Without an instance the stack pointer is null, which means top level.
ExecutionScope::ExecutionScope(corvala_core* core, CorvTimer* exe) {
    enter(core, exe, exe ? &exe->envs : nullptr);
}

// Runs on a private copy of the inherited stack, so this thread and the one it came from can push
// and pop independently. Only the vector is copied: the environments it points to are shared.
ExecutionScope::ExecutionScope(const Inherited& from) : own_envs_(from.envs) {
    enter(from.core, from.exe.get(), &own_envs_);
}

void ExecutionScope::enter(corvala_core* core, CorvTimer* exe, std::vector<Environment*>* envs) {
    // One look-up of the thread's state for the whole scope: every wake-up enters one.
    ExecutionState& s = ExecutionState::current();
    // Kept so that the destructor needs no second look-up; the scope must therefore end on the
    // thread that entered it.
    state_ = &s;
    // Measured only when the thread has no limit recorded yet.
    if (!s.stack_limit) measure_thread_stack();
    core_ = s.core;
    envs_ = s.envs;
    exe_ = s.exe;
    report_ = s.report;
    // A clock's wake-up enters the core's top level: no instance to hold.
    if (exe) keep_ = SharedPtr<CorvTimer>::try_retain(exe);
    // Reports follow the switch as well: while the scope lives, what this thread reports goes to
    // `core`.
    s.core = core;
    s.envs = envs;
    s.exe = exe;
    s.report = core;
}

// Restores the four saved fields exactly, kill-all or not. The hold in `keep_` is released after
// this body, when the thread's state no longer names the instance through this scope.
ExecutionScope::~ExecutionScope() {
    ExecutionState& s = *state_;
    s.core = core_;
    s.envs = envs_;
    s.exe = exe_;
    s.report = report_;
}

// To be called on the thread that hands work over, since it reads that thread's state. It copies
// the stack and takes a hold on the instance, so both remain usable after the calling thread has
// moved on; outside any core the stack stays empty.
ExecutionScope::Inherited ExecutionScope::inherit() {
    ExecutionState& s = ExecutionState::current();
    Inherited from{s.core, SharedPtr<CorvTimer>::try_retain(s.exe), {}};
    if (s.core) from.envs = s.core->current_envs();
    return from;
}

corvala_execution_context::~corvala_execution_context() = default;

// Differs from `Killall_and_osc` only in the flag passed to the OSC manager's `deleteall`.
void corvala_execution_context::Killall() {
    corvala_core* core = static_cast<corvala_core*>(this);
    if (!core->finalized()) return;
    core->road().killall(*core);
    if (OscManager* m = core->osc_manager()) m->deleteall(false);
}

void corvala_execution_context::Killall_and_osc() {
    corvala_core* core = static_cast<corvala_core*>(this);
    if (!core->finalized()) return;
    core->road().killall(*core);
    if (OscManager* m = core->osc_manager()) m->deleteall(true);
}

void corvala_execution_context::set_user_variables(const std::string& name,
                                                   const TaggedValue& value) const {
    if (!global_env_) return;
    if (!static_cast<const corvala_core*>(this)->get_score()) {
        post_on_reporting_objectf(
            "Ignore message 'set_user_variable' on '%s' until a score is loaded", name.c_str());
        return;
    }
    // The prefix is added only when missing: `x` and `$x` both reach `$x`, and an empty name
    // becomes a lone `$`.
    const std::string full = !name.empty() && name[0] == '$' ? name : "$" + name;
    global_env_->ExternalUpdateVar(full, value);
}

void corvala_execution_context::set_user_variables(const std::string& name, double value) const {
    set_user_variables(name, Value(FloatValue(value)));
}

void corvala_execution_context::set_user_variables(const std::string& name, int value) const {
    set_user_variables(name, Value(IntValue(static_cast<long>(value))));
}

void corvala_execution_context::initialize_user_variables(const std::string& name,
                                                          const std::string& text) const {
    if (!global_env_) return;
    ProtectEnv hold(global_env_.get());
    const Value v(StringValue(std::make_shared<std::string>(text)));
    // The name is used exactly as given, with no `$` added, and no loaded score is needed, unlike
    // in `set_user_variables`.
    global_env_->frame().define_var(name, -1, v, false, false);
}

void corvala_execution_context::call_user_proc(const std::string& proc_name,
                                               const std::string& arg) {
    corvala_core* core = static_cast<corvala_core*>(this);
    if (!global_env_) return;
    ProtectEnv hold(global_env_.get());
    ProcDefinition* proc = global_env_->get_proc(proc_name);
    if (!proc) return;
    // Saved only once the process is known to exist, so the early returns leave the thread's
    // context alone. Every path past this point must reach the matching restore at the end.
    const exe_context_t saved = get_context();
    core->set_static_context();
    pack_storage<1> cells(1);
    _param_t pack(1, cells.cells());
    pack[0] = Value(StringValue(std::make_shared<std::string>(arg)));
    const TemporalScope* musician = global_env_->musician_scope.get();
    // Before the musician's scope exists, the environment's `rnow` serves as the date.
    const double date = musician ? musician->real_beat_position() : global_env_->rnow;
    proc->execute(pack, date, 0.0, RELATIVE, Exe_RunMode(0), nullptr, nullptr);
    restore_context(saved);
}

void corvala_execution_context::reset_from_new_score() {
    if (!global_env_) return;
    ProtectEnv hold(global_env_.get());
    global_env_->reset(false);
}

bool corvala_execution_context::current_exe_is_top_level() const {
    const SharedPtr<CorvTimer> exe = current_exe();
    // Three cases count as top level: no current instance, an instance without an action, and a
    // block that has no parent action.
    return !exe || !exe->action || (exe->action->is_bloc() && !exe->action->parent);
}

CorvTimer* corvala_execution_context::current_exe_if_not_top() const {
    if (current_exe_is_top_level()) return nullptr;
    // `current_exe` answers null for an instance of another core, which the test above treats as
    // top level; so the pointer read here belongs to this core.
    ExecutionState& s = ExecutionState::current();
    return s.exe;
}

bool corvala_execution_context::exeuid_exist(unsigned long uid) const {
    return GlobalEnvironment::exeuid_exist_in_some_object(uid);
}

std::size_t corvala_execution_context::ActiveSize() const {
    return global_env_ ? global_env_->live_count() : 0;
}

void corvala_execution_context::kill_proc_by_name(const std::string& name, rec_type rec,
                                                  const yy::location& loc) {
    if (global_env_) global_env_->kill_proc_by_name(name, rec, loc);
}

void corvala_execution_context::kill_group_by_name(const std::string& name, rec_type rec,
                                                   const yy::location& loc) {
    if (global_env_) global_env_->kill_group_by_name(name, rec, loc);
}

void corvala_execution_context::kill_by_name(const Expression* target, rec_type rec,
                                             const yy::location& loc) {
    if (global_env_) global_env_->kill_by_name(target, rec, loc);
}

void corvala_execution_context::kill_of_by_name(const std::string& group, const std::string& owner,
                                                const yy::location& loc) {
    if (global_env_) global_env_->kill_of_by_name(group, owner, loc);
}

void corvala_execution_context::kill_of_by_name(const Expression* group, const Expression* owner,
                                                const yy::location& loc) {
    if (global_env_) global_env_->kill_of_by_name(group, owner, loc);
}

void corvala_execution_context::info(short) const {
    if (!global_env_) return;
    // The instants that feed the statistics change them under this lock.
    ProtectEnv hold(global_env_.get());
    global_env_->statistics().post_statistic(corvala_identification::info_indent2);
}

void corvala_core::corvala_init() {
    ProtectEnv hold(global_env_.get());
    if (global_env_) global_env_->reset(false);
    clear_string_scores();
    set_static_context();
}

void corvala_core::corvala_init_preloaded() {
    // Under the lock like every change of the environment, though nothing here waits on
    // the audio thread.
    ProtectEnv hold(global_env_.get());
    midiflush();
    set_static_context();
    if (global_env_) global_env_->reset(false);
}

void corvala_core::corvala_info() const {
    const char* indent = corvala_identification::info_indent2;
    post_on_reporting_objectf("%sverbose(): %hd", indent, verbose());
    // Several facets declare an `info`, so each call names its facet; an unqualified call would be
    // ambiguous.
    corvala_identification::info(verbose());
    corvala_scheduler::info(verbose());
    corvala_execution_context::info(verbose());
    corvala_message::info(verbose());
    corvala_osc::info(verbose());
    corvala_score::info(verbose());
    corvala_listening::info(verbose());
    corvala_audio::info(verbose());
    corvala_dsp::info(verbose());
}

void corvala_core::corvala_verbosity(short level) {
    // The aligner holds a level of its own and may not exist yet, so it is set apart from the
    // core's level.
    if (AbstractCorvAlign* a = aligner()) a->set_verbosity(level);
    corvala_forward::corvala_verbosity(level);
}

const char* corvala_core::report_scope_name() {
    return name_current_context(this);
}

namespace {

// A loop firing its body in place stands for the body's instance as well.
const Action* body_in_step(const CorvTimer& t) {
    // The cast gives null for an instance that is not a loop, and the callers then fall back on
    // the instance's own action.
    const auto* loop = dynamic_cast<const exec_loop*>(&t);
    return loop ? loop->body_in_step() : nullptr;
}

} // namespace

// The walk up from the current instance to the first action with a name. An anonymous
// name is shown with its location, in a buffer of the calling thread (callers on several
// threads must not rewrite each other's answer).
const char* name_current_context(corvala_core* core) {
    if (!core) return nullptr;
    // Only the thread that holds the lock runs an instance; a worker reporting meanwhile (an
    // ODE solver, a CPU domain) has no current instance, and waiting for the lock could
    // deadlock it against a holder that waits for the worker's answer.
    const GlobalEnvironment* genv = core->global_environment();
    if (!genv || !genv->env_lock_held()) return nullptr;
    SharedPtr<CorvTimer> exe = core->current_exe();
    if (!exe) return nullptr;
    // Goes from the innermost instance outwards, and at each one tries the body in step before the
    // instance's action, the body being the deeper of the two. An unnamed action inside a loop
    // named L is thus reported as L.
    for (SharedPtr<CorvTimer> t = exe; t; t = t->parent_instance())
        for (const Action* a : {body_in_step(*t), static_cast<const Action*>(t->action)}) {
            if (!a || a->name.empty()) continue;
            // These names are returned as a pointer into the action itself, so they last no longer
            // than the action does.
            if (!is_an_anonymous_name(a->name) || a->location == noloc) return a->name.c_str();
            // Holds 63 characters and the terminator; longer text is cut. The next anonymous name
            // asked for on this thread overwrites it, so a caller that keeps the answer must copy
            // it.
            thread_local char buffer[64];
            std::ostringstream text;
            text << a->location << "  " << a->name;
            std::snprintf(buffer, sizeof buffer, "%s", text.str().c_str());
            return buffer;
        }
    // There is an instance, but no action up the chain has a name; null is kept for when no scope
    // can be told at all.
    return "<toplevel>";
}

// Walks the chain like `name_current_context` but returns a copy of the bare name, without a
// location, and `<unknown>` when no instance is current. It does not test the environment lock, so
// the caller must already be where reading the instance chain is allowed.
std::string locate_current_context(corvala_core& core) {
    SharedPtr<CorvTimer> exe = core.current_exe();
    if (!exe) return "<unknown>";
    for (SharedPtr<CorvTimer> t = exe; t; t = t->parent_instance())
        for (const Action* a : {body_in_step(*t), static_cast<const Action*>(t->action)})
            if (a && !a->name.empty()) return a->name;
    return "<toplevel>";
}

Score* score_from(const corvala_core* core) {
    return core ? core->get_score() : nullptr;
}

void corvala_message::purge_messages_when_assertion_fails(corvala_core* core) {
    if (!core) return;
    // The queue's own thread can send at once, from a batch on its stack. Any other thread takes
    // the pending messages out as a list and passes it to the timer level, and nothing is posted
    // when that list is null.
    if (core->current_thread_is_global_scheduler()) {
        MessageBatch local;
        if (core->prepare_out_messages(&local)) core->send_messages(local);
        return;
    }
    if (MessageBatch* list = core->prepare_out_messages(nullptr))
        SendMessagesAtTimerLevel(core->global_scheduler(), list);
}

bool check_thread_protected() {
    corvala_core* core = last_seen_corvalacore_object();
    // The test means something only with exactly one core alive: with two, the last seen may not
    // be the one concerned. Whenever it cannot be decided (no core, several cores, reports not
    // going through the object, no environment) the answer is true, so that no false alarm is
    // raised.
    if (!core || corvala_build::running_instances() != 1 || !core->reports_through_object())
        return true;
    const GlobalEnvironment* env = core->global_environment();
    return !env || env->env_lock_held();
}
