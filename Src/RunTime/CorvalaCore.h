// The per-object core, made of facets over the common virtual base `corvala_forward`.
// STAND-IN: the verbosity and the execution-context facet (the global environment and
// the current environment stack) that variables and expressions read; the core object
// subsystem completes it with its other facets.
#pragma once

#include "Base/ReportContext.h"
#include "Base/SharedPtr.h"
#include "RunTime/MessageFacet.h"
#include "RunTime/SchedulerFacet.h"
#include "RunTime/TransportFacet.h"
#include "RunTime/exec.h"

#include <memory>
#include <vector>

class Environment;
class GlobalEnvironment;

class corvala_forward {
public:
    virtual ~corvala_forward() = default;
    // The verbosity level (0 quiet).
    short verbose() const { return verbosity_; }
    void corvala_verbosity(short level) { verbosity_ = level; }

protected:
    short verbosity_ = 0;
};

// A saved execution context of the calling thread: the environment stack (innermost
// last; null for the top level), the running instance (null at top level) and the core
// they belong to; `keep` holds the instance while the context is saved.
struct exe_context_t {
    std::vector<Environment*>* envs = nullptr;
    CorvTimer* exe = nullptr;
    corvala_core* core = nullptr;
    SharedPtr<CorvTimer> keep;
};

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
    // Raised first thing in the core's destructor: clearing then leaves the system
    // variables uninstalled and the clock alone.
    bool being_destroyed() const { return being_destroyed_; }

protected:
    std::unique_ptr<GlobalEnvironment> global_env_;
    bool killall_ = false;
    bool being_destroyed_ = false;
};

// The score facet. STAND-IN: the count of syntax errors of the score being read, and
// the current score (not owned), null before any load.
class Score;
class corvala_score : public virtual corvala_forward {
public:
    Score* get_score() const { return score_; }
    void set_score(Score* score) { score_ = score; }
    void add_syntax_error() { ++syntax_errors_; }
    int syntax_errors() const { return syntax_errors_; }
    void reset_syntax_errors() { syntax_errors_ = 0; }
    // Whether a score is preloaded: a reset then only rewinds positions and histories.
    bool PreloadedMode() const { return preloaded_; }
    void set_preloaded_mode(bool preloaded) { preloaded_ = preloaded; }

protected:
    int syntax_errors_ = 0;
    Score* score_ = nullptr;
    bool preloaded_ = false;
};

class corvala_core : public corvala_execution_context,
                     public corvala_score,
                     public corvala_scheduler,
                     public corvala_message,
                     public corvala_transport,
                     public ReportContext {
public:
    // Builds the global environment and installs the system variables.
    corvala_core();
    ~corvala_core() override;
    corvala_core(const corvala_core&) = delete;
    corvala_core& operator=(const corvala_core&) = delete;
};

inline short verbose(const corvala_core* core) {
    return core ? core->verbose() : 0;
}
inline corvala_core* corvala_from(corvala_core* core) {
    return core;
}
GlobalEnvironment* env_from(const corvala_core* core);

// Saves the thread's context and makes an instance current; the destructor restores the
// saved context, or the top-level one while a kill of every instance is under way.
class ChangeContext {
public:
    ChangeContext(corvala_core* core, CorvTimer* exe);
    ~ChangeContext();
    ChangeContext(const ChangeContext&) = delete;
    ChangeContext& operator=(const ChangeContext&) = delete;

private:
    corvala_core* core_;
    exe_context_t saved_;
};
