#include "RunTime/CorvalaCore.h"
#include "RunTime/OscManager.h"

#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Listening/ListeningInterface.h"
#include "Tree/Action.h"

#include <atomic>
#include <cstdio>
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
    corvala_verbosity(static_cast<short>(level));
    post_on_reporting_objectf("verbose() set to %d.", static_cast<int>(verbose()));
}

Environment* corvala_execution_context::get_globalenv_as_env() const {
    return global_env_ ? &global_env_->frame() : nullptr;
}

std::vector<Environment*>& corvala_execution_context::current_envs() const {
    ExecutionState& s = ExecutionState::current();
    return s.core == this && s.envs ? *s.envs : s.top_envs;
}

SharedPtr<CorvTimer> corvala_execution_context::current_exe() const {
    ExecutionState& s = ExecutionState::current();
    return s.core == this ? SharedPtr<CorvTimer>::try_retain(s.exe) : nullptr;
}

unsigned long corvala_execution_context::current_exe_uid() const {
    ExecutionState& s = ExecutionState::current();
    return s.core == this && s.exe ? s.exe->uid() : 0;
}

SharedPtr<CorvTimer> corvala_execution_context::find_exeuid(unsigned long uid) const {
    return global_env_ ? global_env_->find_exeuid(uid) : nullptr;
}

corvala_core::corvala_core() : corvala_scheduler(this) {
    set_last_seen_corvalacore_object(this);
    global_env_ = std::make_unique<GlobalEnvironment>(this);
    global_env_->install_predefined_variables();
    // The listening machine: the object's own aligner, reaching the environment.
    make_aligner(this);
    bind_scheduler(*this);
    global_env_->make_scopes(global_scheduler());
    corvala_osc::finalize(this);
    corvala_callback::finalize(this);
    finalized_ = true;
}

corvala_core::~corvala_core() {
    // The analysis thread aligns for this object: it ends before anything it reads goes.
    stop_audio();
    // The receive and reply threads take the environment lock: they are ended and joined
    // while no lock is held and the environment still exists.
    shutdown_osc();
    // Queued reports must not reach a core being torn down.
    retire_report_context();
    dying_ = true;
    being_destroyed_ = true;
    {
        ProtectEnv hold(global_env_.get());
        corvala_suivi(0);
        drop_messages = true;
        corvala_stop(false);
        corvala_core* self = this;
        last_seen.compare_exchange_strong(self, nullptr);
        road().killall(*this);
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
    ExecutionState& s = ExecutionState::current();
    if (s.core == this) {
        s.core = nullptr;
        s.envs = nullptr;
        s.exe = nullptr;
    }
    if (s.report == this) s.report = nullptr;
    global_env_.reset();
}

GlobalEnvironment* env_from(const corvala_core* core) {
    return core ? core->global_environment() : nullptr;
}

corvala_execution_context::~corvala_execution_context() = default;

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
    const std::string full = !name.empty() && name[0] == '$' ? name : "$" + name;
    global_env_->ExternalUpdateVar(full, value);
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
    corvala_identification::info(verbose());
    corvala_message::info(verbose());
    corvala_score::info(verbose());
    corvala_osc::info(verbose());
}

void corvala_core::corvala_verbosity(short level) {
    if (AbstractCorvAlign* a = aligner()) a->set_verbosity(level);
    corvala_forward::corvala_verbosity(level);
}

void corvala_core::corvala_BypassTempoReset(const std::string& word) {
    if (word == "on" || word == "ON" || word == "On")
        bypass_tempo_reset_ = true;
    else if (word == "off" || word == "OFF" || word == "Off")
        bypass_tempo_reset_ = false;
    else
        CORVALA_ERROR("bypass_temporeset can be just turned on or off! Command not known.");
}

const char* corvala_core::report_scope_name() {
    return name_current_context(this);
}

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
    for (SharedPtr<CorvTimer> t = exe; t; t = t->parent_instance()) {
        const Action* a = t->action;
        if (!a || a->name.empty()) continue;
        if (!is_an_anonymous_name(a->name) || a->location == noloc) return a->name.c_str();
        thread_local char buffer[64];
        std::ostringstream text;
        text << a->location << "  " << a->name;
        std::snprintf(buffer, sizeof buffer, "%s", text.str().c_str());
        return buffer;
    }
    return "<toplevel>";
}

std::string locate_current_context(corvala_core& core) {
    SharedPtr<CorvTimer> exe = core.current_exe();
    if (!exe) return "<unknown>";
    for (SharedPtr<CorvTimer> t = exe; t; t = t->parent_instance())
        if (t->action && !t->action->name.empty()) return t->action->name;
    return "<toplevel>";
}

Score* score_from(corvala_core* core) {
    return core ? core->get_score() : nullptr;
}

void corvala_message::purge_messages_when_assertion_fails(corvala_core* core) {
    if (!core) return;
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
    if (!core || corvala_build::running_instances() != 1 || !core->reports_through_object())
        return true;
    const GlobalEnvironment* env = core->global_environment();
    return !env || env->env_lock_held();
}
