// Assignments that are not plain expressions: the timed assignment that object
// definitions and compiled patterns build, and the assignment whose value is computed in
// a CPU domain ("with" domain "do" ...).
#pragma once

#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/Action.h"

#include <cstdint>
#include <memory>

class ProcDefinition;

class Assignment : public AtomicAction {
public:
    Assignment(corvala_core* core, const std::string& name, Expression* value,
               const CorvDuration* delay, AttributeList* attributes, const yy::location& loc);
    void set_parent(Bloc* b) override;
    Owned<Expression> value;
};

class AssignmentAction : public Assignment {
public:
    // Takes the variable and the value.
    AssignmentAction(corvala_core* core, Var* var, Expression* value, const CorvDuration* delay,
                     AttributeList* attributes, const yy::location& loc);
    CORVALA_ACTION_KIND(AssignmentAction)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;

    Owned<Var> var;
};

class FuturAssignment : public AtomicAction {
public:
    // ":=" form; takes the variable and the value.
    FuturAssignment(corvala_core* core, UniqueIdentifier cpu, Var* var, Expression* value,
                    const CorvDuration* delay, AttributeList* attributes, const yy::location& loc);
    // "<-" form: the value goes to a process; the process expression is freed.
    FuturAssignment(corvala_core* core, UniqueIdentifier cpu, Expression* proc, Expression* value,
                    const CorvDuration* delay, AttributeList* attributes, const yy::location& loc);
    ~FuturAssignment() override;
    CORVALA_ACTION_KIND(FuturAssignment)

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void set_parent(Bloc* b) override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;

    // Starts the background computation; false when it was refused (domain busy).
    bool launch_cpu(double date);
    // Whether this statement's computation is still running (a reset forgets it).
    bool computing() const;

    Owned<Expression> value;
    ProcDefinition* proc = nullptr;
    Owned<Var> var;
    UniqueIdentifier cpu;
    uint16_t cpu_index = 0;
    // Whether the domain was accepted: a refused domain is reported and never run.
    bool cpu_valid = true;
    // Set by execution while this statement's computation runs. Per statement, not per
    // domain index: indices are numbered per instance, so a table shared by the process
    // would mix two instances' computations.
    const void* current_computation = nullptr;

    // What a computation's thread shares with its statement, read and written under the
    // environment lock: the statement may be freed, or a newer computation started, while
    // an older thread still evaluates.
    struct Slot {
        bool statement_alive = true;
        unsigned long token = 0; // of the running computation, 0 when idle
        unsigned long epoch = 0; // the environment's reset count at the launch
    };

private:
    void register_domain();
    void deliver(Value v, double date);
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
    unsigned long next_token_ = 0;
};

// The initialising assignment of a declared variable.
Action* make_init_assignment(const Var& v);
