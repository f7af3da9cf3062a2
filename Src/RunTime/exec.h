// Running instances of compound actions.
// STAND-IN: the identity, the environment stack, the observer hook and the context
// switch that variables and expressions use; action execution completes it (the
// instance kinds, waiting, kill, end).
#pragma once

#include "Base/SharedPtr.h"

#include <memory>
#include <vector>

class CorvDuration;
class ProcDefinition;
class corvala_core;
class Environment;
class TemporalScope;
class var_management;

class CorvTimer : public SharedObject<CorvTimer> {
public:
    // Takes the next unique number and registers the instance in its core's global
    // environment, which finds it by number while it lives.
    explicit CorvTimer(corvala_core* core, int priority = 0);
    CorvTimer(const CorvTimer&) = delete;
    CorvTimer& operator=(const CorvTimer&) = delete;
    virtual ~CorvTimer();

    unsigned long uid() const { return uid_; }
    int priority() const { return priority_; }
    unsigned long creation_number() const { return creation_number_; }
    corvala_core* core() const { return core_; }

    // The reaction to a change of a variable the instance observes.
    virtual void callback(var_management* var);

    // Makes the instance and its environment stack the core's current context.
    void set_context();

    // The environments of the instance, innermost last.
    std::vector<Environment*> envs;
    TemporalScope* scope = nullptr;

    // The process or object definition the instance runs, null for other actions; set
    // through `set_proc`, which keeps the definition's set of instances.
    ProcDefinition* proc = nullptr;
    void set_proc(ProcDefinition* p);
    // The launch date the instance was created with, and its delay (null: none).
    double launch_date = 0.0;
    std::unique_ptr<CorvDuration> delay;

private:
    corvala_core* core_;
    unsigned long uid_;
    int priority_;
    unsigned long creation_number_;
};

// The order of the observers of a variable: syntactic priority, then creation number;
// a null second operand is greater than anything.
struct cllbck_compare {
    bool operator()(const CorvTimer* a, const CorvTimer* b) const;
};
