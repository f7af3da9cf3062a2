// What the data model asks of the object's core, over an opaque core: its environment and
// global frame, its verbosity, its score, the calling thread's execution context. Model
// files include this instead of RunTime/Core/CorvalaCore.h, so that a change to a facet of the
// core does not rebuild the model; the definitions live in the run time (CorvalaCore.cpp).
// Every function takes a null core and answers as for no object.
#pragma once

#include "Base/SharedPtr.h"

#include <string>
#include <vector>

class corvala_core;
class CorvTimer;
class Environment;
class ScoreEnvironment;
class Score;

ScoreEnvironment* env_from(const corvala_core* core);
// The frame of the core's global variables.
Environment* core_global_frame(const corvala_core* core);
// The verbosity level (0 quiet).
short verbose(const corvala_core* core);
Score* score_from(const corvala_core* core);
// The score being parsed, while a load is under way.
Score* core_score_being_read(const corvala_core* core);
void core_add_syntax_error(corvala_core* core);
// Raised first thing in the core's destructor.
bool core_being_destroyed(const corvala_core* core);
// Opens the trace link a score asks for.
void core_kestro_trace_init(corvala_core* core, const std::string& host, long port);
// Neither following nor running time.
bool core_is_stopped(const corvala_core* core);
// The score facet's transposition, in midicents (0 without a core).
float core_global_transposition(const corvala_core* core);
// Opens a file in the user's configured text editor; false when none could be started.
bool core_open_text_editor(const corvala_core* core, const std::string& path);
// Whether a running instance with that number is alive in some core object.
bool exeuid_exist_in_some_object(unsigned long exe_number);
// The frame hook: called by a frame that goes away with receivers bound to its variables.
void osc_frame_ends(Environment& frame, corvala_core* core);

// ---- the calling thread's execution context for that core ----
// The environment stack, innermost last (empty at top level).
std::vector<Environment*>& core_current_envs(const corvala_core* core);
// The running instance, null at top level or when the thread works for another core.
SharedPtr<CorvTimer> core_current_exe(const corvala_core* core);
// 0 at top level.
unsigned long core_current_exe_uid(const corvala_core* core);
// The live running instance of that number, null when it has ended.
SharedPtr<CorvTimer> core_find_exe(const corvala_core* core, unsigned long uid);
// The calling thread goes back to the core's top level.
void core_set_static_context(corvala_core* core);
// Whether a kill of every running instance is under way.
bool core_killall_activated(const corvala_core* core);

// A result the host's clock waits for: while it is held, a host running in simulated
// time does not move its clock past the present date, so the result arrives at the same
// date on every run. Real time never waits for it.
void hold_host_time();
void release_host_time();

// The banner's first line (a host may give its own).
std::string core_header_message(const corvala_core* core);
// The build's own banner texts, which need no object: generated sources open with them.
std::string corvala_copyright_message();
std::string corvala_version_message();
std::string corvala_date_compilation_message();
std::string corvala_documentation_message();
std::string corvala_short_version();
// The version number alone, as the update service writes it.
const char* corvala_version_number();

// The name of the running scope, null at top level; "<toplevel>" when no running
// instance up to the top has a name.
const char* name_current_context(corvala_core* core);
std::string locate_current_context(corvala_core& core);
// With exactly one complete core alive: whether the calling thread holds its environment
// lock; true otherwise.
bool check_thread_protected();

// A saved execution context of the calling thread: the environment stack (innermost
// last; null for the top level), the running instance (null at top level) and the core
// they belong to; `keep` holds the instance while the context is saved.
struct exe_context_t {
    std::vector<Environment*>* envs = nullptr;
    CorvTimer* exe = nullptr;
    corvala_core* core = nullptr;
    SharedPtr<CorvTimer> keep;
};

// What `ChangeContext` (RunTime/Core/CorvalaCore.h, inline for the run time's steps) does, out
// of line for the model: saves the thread's context and makes an instance current; the
// destructor restores the saved context, or the top-level one while a kill of every
// instance is under way.
class InstanceContext {
public:
    InstanceContext(corvala_core* core, CorvTimer* exe);
    ~InstanceContext();
    InstanceContext(const InstanceContext&) = delete;
    InstanceContext& operator=(const InstanceContext&) = delete;

private:
    corvala_core* core_;
    exe_context_t saved_;
};

// Saves the thread's context and puts exactly it back when it goes, whatever happened
// meanwhile (nothing with a null core).
class ContextRestorer {
public:
    explicit ContextRestorer(corvala_core* core);
    ~ContextRestorer();
    ContextRestorer(const ContextRestorer&) = delete;
    ContextRestorer& operator=(const ContextRestorer&) = delete;

private:
    corvala_core* core_;
    exe_context_t saved_;
};

// The calling thread's context, whatever core it works for, and its exact restoration.
// Destroying a saved context needs the running instance's type (RunTime/Execution/exec.h).
exe_context_t save_execution_context();
void restore_execution_context(const exe_context_t& context);
