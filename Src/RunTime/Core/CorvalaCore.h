// The per-object core: everything one object instance owns, as facets over the common
// virtual base `corvala_forward`, built, completed and destroyed in one fixed order. The
// core reaches its host only through the hooks of its facets.
//
// Entry: `corvala_core`. May include: every layer but Targets. Design: docs/design/core.md,
// docs/design/scheduling.md.
#pragma once

#include "Base/ExecutionState.h"
#include "Base/ReportContext.h"
#include "Base/SharedPtr.h"
#include "Exp/CoreAccess.h"
#include "RunTime/Core/AudioFacet.h"
#include "RunTime/Core/CallbackFacet.h"
#include "RunTime/Core/CorvalaForward.h"
#include "RunTime/Core/DspFacet.h"
#include "RunTime/Core/IdentificationFacet.h"
#include "RunTime/Core/ListeningFacet.h"
#include "RunTime/Core/MessageFacet.h"
#include "RunTime/Core/SchedulerFacet.h"
#include "RunTime/Core/ScoreFacet.h"
#include "RunTime/Core/TraceFacet.h"
#include "RunTime/Core/TrackFacet.h"
#include "RunTime/Core/TransportFacet.h"
#include "RunTime/Execution/exec.h"
#include "RunTime/Osc/OscFacet.h"

#include <memory>
#include <vector>

class Environment;
class GlobalEnvironment;

// The execution context is not stored here: it is a field of each thread's
// `ExecutionState`, so that threads evaluating for one object never share it. A core reads
// the calling thread's context when the thread works for it, and the top level otherwise.
class corvala_execution_context : public virtual corvala_forward {
public:
    GlobalEnvironment* global_environment() const { return global_env_.get(); }
    // The global frame of the core.
    Environment* get_globalenv_as_env() const;

    // The current environment stack of the calling thread, innermost last (empty at top
    // level).
    std::vector<Environment*>& current_envs() const;
    SharedPtr<CorvTimer> current_exe() const;
    // 0 at top level.
    unsigned long current_exe_uid() const;
    // The live running instance of that number, null when it has ended.
    SharedPtr<CorvTimer> find_exeuid(unsigned long uid) const;

    // The calling thread's context, whatever core it works for.
    static exe_context_t get_context();
    // Makes this core current on the calling thread with that stack and instance (the
    // caller keeps the instance alive while it is current).
    struct exe_switch_t {
        std::vector<Environment*>* envs = nullptr;
        CorvTimer* exe = nullptr;
    };
    void set_context(exe_switch_t context);
    // Puts back exactly a context saved by `get_context`.
    static void restore_context(const exe_context_t& context);
    // The calling thread goes back to this core's top level.
    void set_static_context();
    bool killall_activated() const { return killall_; }
    void clear_killall() { killall_ = false; }
    // Raised by the environment's kill-all; the transport clears it.
    void raise_killall() { killall_ = true; }
    // Kills every running instance (nothing before the core is complete).
    void Killall();
    void Killall_and_osc();
    // Assigns a score variable by name (a leading "$" is added when missing); ignored, with
    // a post, while no score is loaded.
    void set_user_variables(const std::string& name, const TaggedValue& value) const;
    void set_user_variables(const std::string& name, double value) const;
    void set_user_variables(const std::string& name, int value) const;
    // Defines (or redefines) a global variable holding `text` as current and initial value.
    void initialize_user_variables(const std::string& name, const std::string& text) const;
    // Runs the score's process `proc_name` with the one argument `arg` (a string) at the
    // musician's position, from the top level; an unknown process does nothing.
    void call_user_proc(const std::string& proc_name, const std::string& arg);
    void reset_from_new_score();
    // True at top level, or while the top-level group of an event runs.
    bool current_exe_is_top_level() const;
    // The running instance unless at top level; no hold is taken.
    CorvTimer* current_exe_if_not_top() const;
    bool exeuid_exist(unsigned long uid) const;
    std::size_t ActiveSize() const;
    // The "abort" forms, reported by the environment when the name is unknown.
    void kill_proc_by_name(const std::string& name, rec_type rec, const yy::location& loc);
    void kill_group_by_name(const std::string& name, rec_type rec, const yy::location& loc);
    void kill_by_name(const Expression* target, rec_type rec, const yy::location& loc);
    void kill_of_by_name(const std::string& group, const std::string& owner,
                         const yy::location& loc);
    void kill_of_by_name(const Expression* group, const Expression* owner, const yy::location& loc);
    // The run-time statistics of the environment.
    void info(short verbosity) const;
    // Raised first thing in the core's destructor: clearing then leaves the system
    // variables uninstalled and the clock alone.
    bool being_destroyed() const { return being_destroyed_; }

protected:
    // Out of line: the environment is only declared here.
    corvala_execution_context() = default;
    ~corvala_execution_context();

    std::unique_ptr<GlobalEnvironment> global_env_;
    bool killall_ = false;
    bool being_destroyed_ = false;
};

class corvala_core : public corvala_build,
                     public corvala_identification,
                     public corvala_execution_context,
                     public corvala_scheduler,
                     public corvala_message,
                     public corvala_score,
                     public corvala_track,
                     public corvala_trace,
                     public corvala_listening,
                     public corvala_audio,
                     public corvala_dsp,
                     public corvala_callback,
                     public corvala_transport,
                     public corvala_osc,
                     public ReportContext {
public:
    // Builds the facets, then completes them in order: the global environment with its
    // system variables, the command table.
    corvala_core();
    ~corvala_core() override;
    corvala_core(const corvala_core&) = delete;
    corvala_core& operator=(const corvala_core&) = delete;

    corvala_core* corval() override { return this; }
    const corvala_core* corval() const override { return this; }

    // Back to the start of a performance: environment reset, string scores dropped, the
    // calling thread at the top level. Taken each time time stops.
    void corvala_init();
    // The re-initialisation for a preloaded score about to start: sounding MIDI notes are
    // flushed first, then the environment is reset as `corvala_init` does (the string
    // scores stay).
    void corvala_init_preloaded();
    virtual void corvala_info() const;
    void corvala_verbosity(short level) override;

    // Runs a command of the table on this core (see `corvala_command_table::invoke`).
    bool run_command(const std::string& name, const std::vector<Value>& args,
                     command_origin origin = command_origin::local) {
        return command_table().invoke(*this, name, args, origin);
    }

    // ---- traces and the editor (hooks the host and the editor link implement) ----
    void corvala_trace_mode_change(long on) { corvala_trace_mode_change_flag = on != 0; }
    // Action traces to the editor links: posts the change of state.
    virtual void vist_trace(long on);
    // The loaded score, in chunks, to the tablet that asked for it.
    virtual void send_current_score();
    virtual void vistrelwidth_set(long) {}
    virtual void vistrelheight_set(long) {}
    virtual void vistrelxy_set(long, long) {}
    // ---- MIDI and time-stretch outputs: no effect in this host ----
    virtual void corvala_send_midi(long, long, long) {}
    virtual void corvala_send_timestretch(double, long) {}

    // The name of the scope being executed, for the "current scope" line of errors.
    const char* report_scope_name() override;
};

// The run time's own form of the door's `verbose`, inline: instants and positions ask it.
inline short verbose(corvala_core* core) {
    return core ? core->verbose() : 0;
}
inline corvala_core* corvala_from(corvala_core* core) {
    return core;
}

// Every step of an instance switches the context in and out: kept inline.
inline exe_context_t corvala_execution_context::get_context() {
    ExecutionState& s = ExecutionState::current();
    return {s.envs, s.exe, s.core, SharedPtr<CorvTimer>::try_retain(s.exe)};
}

inline void corvala_execution_context::set_context(exe_switch_t context) {
    ExecutionState& s = ExecutionState::current();
    s.core = static_cast<corvala_core*>(this);
    s.envs = context.envs;
    s.exe = context.exe;
}

inline void corvala_execution_context::restore_context(const exe_context_t& context) {
    ExecutionState& s = ExecutionState::current();
    s.core = context.core;
    s.envs = context.envs;
    s.exe = context.exe;
}

inline void corvala_execution_context::set_static_context() {
    ExecutionState& s = ExecutionState::current();
    s.core = static_cast<corvala_core*>(this);
    s.envs = nullptr;
    s.exe = nullptr;
}

// Saves the thread's context and makes an instance current; the destructor restores the
// saved context, or the top-level one while a kill of every instance is under way. Every
// step of an instance takes one: kept inline (the model's form is `InstanceContext`).
class ChangeContext {
public:
    ChangeContext(corvala_core* core, CorvTimer* exe) : core_(core), saved_(enter(core, exe)) {}
    ~ChangeContext() { leave(core_, saved_); }
    ChangeContext(const ChangeContext&) = delete;
    ChangeContext& operator=(const ChangeContext&) = delete;

    static exe_context_t enter(corvala_core* core, CorvTimer* exe) {
        exe_context_t saved = corvala_execution_context::get_context();
        if (core && exe) exe->set_context();
        return saved;
    }
    static void leave(corvala_core* core, const exe_context_t& saved) {
        if (!core) return;
        if (core->killall_activated())
            core->set_static_context();
        else
            corvala_execution_context::restore_context(saved);
    }

private:
    corvala_core* core_;
    exe_context_t saved_;
};
