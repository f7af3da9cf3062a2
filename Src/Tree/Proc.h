// Process and object definitions, as far as functions, values and method calls use them:
// the name, the core, the parameters and their defaults, the methods, the running
// instances and the starting of a new one. The action tree derives the processes and
// objects of a score from this class and gives them their bodies.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/duration.h"

#include <map>
#include <set>
#include <string>

class Action;
class CorvTimer;
class Environment;
class Expression;
class FunctionDefinition;
class GlobalEnvironment;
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
    ProcDefinition(GlobalEnvironment* env, std::string name, int nb_params,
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
    // The object definition whose process this is, null for a plain process.
    virtual ProcDefinition* is_obj_instance() const { return nullptr; }
    // The frame of an object definition's local variables, null when it declares none.
    virtual Environment* localvar() const { return nullptr; }

    FunctionDefinition* method(UniqueIdentifier id) const;
    FunctionDefinition* method(const std::string& name) const;
    // False, after a report, when the name already has a method: the earlier one stays.
    bool register_method(const std::string& name, FunctionDefinition* f);
    const std::map<UniqueIdentifier, FunctionDefinition*>& methods() const { return methods_; }

    // Kept by the running instances themselves.
    void register_instance(CorvTimer* exe);
    void unregister_instance(CorvTimer* exe);
    const std::set<CorvTimer*, exe_uid_less>& instances() const { return instances_; }
    // A reset of the instance: the instances still running no longer count as this
    // definition's.
    void forget_instances() { instances_.clear(); }

    // The process table is going away: the definition no longer has one to leave.
    void forget_environment() { env = nullptr; }

    std::string name;
    GlobalEnvironment* env = nullptr;
    corvala_core* core = nullptr;
    int nb_params = 0;
    yy::location location;

protected:
    // Not owned: a method is a function of the environment's tables.
    std::map<UniqueIdentifier, FunctionDefinition*> methods_;
    std::set<CorvTimer*, exe_uid_less> instances_;
};

// Starts the definition with a complete pack, inside the running instance being evaluated
// (its launch date and delay) or else at the musician's current position; answers the
// Exe value of the new instance (number 0 when none was started).
Value launch_proc(ProcDefinition* def, GlobalEnvironment* env, _param_t& args);
