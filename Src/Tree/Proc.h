// Process and object definitions, as far as functions, values and method calls use them:
// the name, the core, the parameters and their defaults, the methods, the running
// instances and the starting of a new one. The action tree derives the processes and
// objects of a score from this class and gives them their bodies.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Exp/Environment/EnvironmentHandle.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/Attributes.h"
#include "Tree/duration.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class Action;
class CorvTimer;
class Gfwd;
class ObjProc;
class Score;
class Var;
class Environment;
class Expression;
class FunctionDefinition;
class ScoreEnvironment;
class Value;
class _param_t;
class corvala_core;

// Instances in the order of their numbers, that is of their creation.
struct exe_uid_less {
    bool operator()(const CorvTimer* a, const CorvTimer* b) const;
};

// How a new running instance is started; 0 is the ordinary start.
enum Exe_RunMode : int { EXE_RUN_NORMAL = 0 };

class ProcDefinition : public ARoot {
public:
    // Registers the definition under its name in `env` when given.
    ProcDefinition(ScoreEnvironment* env, std::string name, int nb_params,
                   const yy::location& loc = noloc);
    // Leaves the process table, and every live instance forgets the definition.
    ~ProcDefinition() override;
    ProcDefinition(const ProcDefinition&) = delete;
    ProcDefinition& operator=(const ProcDefinition&) = delete;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;

    // Starts a new running instance with the arguments, launch date and delay; answers its
    // number, 0 when the definition has no body to run.
    virtual unsigned long execute(_param_t& args, double date, double delay, duration_type unit,
                                  Exe_RunMode mode, Action* a1, Action* a2);

    virtual int argpos(UniqueIdentifier label) const;
    virtual int nb_defaults() const { return 0; }
    virtual Expression* default_val(int) const { return nullptr; }
    // The object definition itself, null for a process.
    virtual const ObjProc* is_obj_def() const { return nullptr; }
    // The object definition whose process this is, null for a plain process.
    virtual ProcDefinition* is_obj_instance() const { return nullptr; }
    virtual bool is_user_defined() const { return false; }
    // The frame of an object definition's local variables, null when it declares none.
    virtual Environment* localvar() const { return nullptr; }
    virtual const std::list<Var*>* localvar_list() const { return nullptr; }
    virtual double specified_duration() const { return 0.0; }
    // Propagates track membership through what the definition holds.
    virtual void compute_and_propage(Score*) {}

    virtual FunctionDefinition* method(UniqueIdentifier id) const;
    FunctionDefinition* method(const std::string& name) const;
    // False, after a report, when the name already has a method: the earlier one stays.
    bool register_method(const std::string& name, FunctionDefinition* f);
    // Without `check`, an earlier method of that name is replaced.
    bool register_method(UniqueIdentifier id, FunctionDefinition* f, bool check);
    virtual bool register_method_in_instance(UniqueIdentifier id, FunctionDefinition* f,
                                             bool check) {
        return register_method(id, f, check);
    }
    virtual const std::map<UniqueIdentifier, FunctionDefinition*>& dico_method() const {
        return methods_;
    }
    const std::map<UniqueIdentifier, FunctionDefinition*>& methods() const { return dico_method(); }

    // Kept by the running instances themselves.
    void register_instance(CorvTimer* exe);
    void unregister_instance(CorvTimer* exe);
    const std::set<CorvTimer*, exe_uid_less>& instances() const { return instances_; }
    // The numbers of the running instances, in order: a walk that may start or end
    // instances goes over these, and an ended instance is still named by its number.
    std::vector<unsigned long> instance_uids() const;
    // A reset of the instance: the instances still running no longer count as this
    // definition's.
    void forget_instances() { instances_.clear(); }

    // The registry's environment while it lives, else null.
    ScoreEnvironment* live_env() const { return env ? env_handle_.get() : nullptr; }
    // The process table is going away: the definition no longer has one to leave.
    void forget_environment() { env = nullptr; }

    std::string name;
    ScoreEnvironment* env = nullptr;
    corvala_core* core = nullptr;
    int nb_params = 0;
    yy::location location;
    // The definition this one displaced in the registry, put back when a load fails.
    ProcDefinition* displaced = nullptr;
    // Its place among the definitions of its environment (0: made outside one).
    std::uint64_t definition_number = 0;
    // The number of the instance `execute` launched last; 0 before the first.
    unsigned long last_instance = 0;
    bool exclusive = false;

protected:
    EnvironmentHandle env_handle_;
    // Not owned: a method is a function of the environment's tables.
    std::map<UniqueIdentifier, FunctionDefinition*> methods_;
    std::set<CorvTimer*, exe_uid_less> instances_;
};

// Starts `group` as a running instance of `from`; with `owned` the instance keeps the
// group (a copy made for it) and frees it when it ends. Answers the instance's number.
class ProcLauncher {
public:
    virtual ~ProcLauncher() = default;
    virtual unsigned long launch(Gfwd* group, bool owned, double date, double delay,
                                 duration_type unit, Exe_RunMode mode, ProcDefinition* from) = 0;
    // Kills the instance and its live children.
    virtual void kill(CorvTimer* instance) = 0;
};
// The run time's launcher is installed from the start; a test may put another one, or
// none (then nothing is launched and a copy is freed at once). Answers the one replaced.
ProcLauncher* set_proc_launcher(ProcLauncher* launcher);
ProcLauncher* proc_launcher();
// The launcher of the run time (defined there, with the instances it starts); it holds no
// state, so one serves every object.
ProcLauncher& run_time_proc_launcher();

// The instances of a definition that goes, before its actions go: they and their
// descendants end at once, firing nothing (the continuations go with the score), and
// forget those actions, so that an instance a value still holds never reaches them.
// Defined in the run time.
void end_instances_of(ProcDefinition& definition);

// A process of the score: "@proc_def ::name(params) attributes { body }". Its body group
// is built once; a call launches that group, or a copy of it that shares its actions when
// the call brings continuations or the process is not statically scoped.
//
// Ownership: the definition owns its parameter variables, its default expressions and its
// body group; the score it was read with owns the definition.
class UserProc : public ProcDefinition {
public:
    // Takes the parameter variables, the defaults, the body's actions (the lists stay the
    // caller's) and the attribute list. With a score, the score adopts the definition.
    UserProc(corvala_core* core, Score* score, const std::string& name,
             const std::list<Var*>* parameters, const std::list<Expression*>* defaults,
             const std::list<Action*, node_pool::Allocator<Action*>>* body,
             AttributeList* attributes, const yy::location& loc, ObjProc* owner = nullptr);
    ~UserProc() override;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    unsigned long execute(_param_t& args, double date, double delay, duration_type unit,
                          Exe_RunMode mode, Action* followed_by, Action* ended_by) override;
    ProcDefinition* is_obj_instance() const override;
    bool is_user_defined() const override { return true; }
    int argpos(UniqueIdentifier label) const override;
    int nb_defaults() const override { return static_cast<int>(defaults.size()); }
    Expression* default_val(int i) const override;
    Environment* localvar() const override;
    const std::list<Var*>* localvar_list() const override;
    void compute_and_propage(Score* score) override;
    double specified_duration() const override;

    std::list<Var*> parameters;
    Gfwd* body = nullptr;
    std::vector<std::string> param_names;
    std::vector<UniqueIdentifier> param_ids;
    std::map<UniqueIdentifier, int> positions;
    std::vector<Expression*> defaults;
    bool static_scope = false;
    ObjProc* owner = nullptr;
};

// Starts the definition with a complete pack, inside the running instance being evaluated
// (its launch date and delay) or else at the musician's current position; answers the
// Exe value of the new instance (number 0 when none was started).
Value launch_proc(ProcDefinition* def, ScoreEnvironment* env, _param_t& args);
