// Actions on the running program: aborts, the core's own commands called from the score,
// and process and method calls.
#pragma once

#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/Action.h"

#include <string>
#include <utility>
#include <vector>

enum Exe_RunMode : int;
struct command_args;

class KillAction : public AtomicAction {
public:
    KillAction(Expression* target, corvala_core* core, const std::string& base,
               const CorvDuration* delay, AttributeList* attributes, const yy::location& loc);
    CORVALA_ACTION_KIND(KillAction)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;

    Owned<Expression> target;
    // 0 "@norec", 1 by default, 2 "@rec_if_alive".
    int32_t rec_mode = 1;
};

// abort x of y.
class KillActionOf : public AtomicAction {
public:
    KillActionOf(Expression* of, Expression* target, corvala_core* core, const std::string& base,
                 const CorvDuration* delay, AttributeList* attributes, const yy::location& loc);
    CORVALA_ACTION_KIND(KillActionOf)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // The target is no longer fired by the running instances of the owner.
    unsigned long Fire(double position, double late, duration_type unit) override;

    Owned<Expression> target;
    Owned<Expression> of_expr;
};

// A command of the core's command table, as the table describes it.
struct CommandEntry {
    std::string name;
    int required_nb_args = -1; // -1: any number
};

// The command table a statement is checked against.
class CommandTable {
public:
    virtual ~CommandTable() = default;
    virtual const CommandEntry* find(const std::string& name) const = 0;
};

class Internal_comm : public AtomicAction {
public:
    // `text` keeps its "corvala::" prefix. Checked against `table` when given, else
    // against the table of the core's command facet once it has one.
    Internal_comm(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                  const std::string& text, const std::vector<Expression*>& args,
                  const yy::location& loc, const CommandTable* table = nullptr);
    CORVALA_ACTION_KIND(InternalCommand)
    const char* msg_name() const override { return command.c_str(); }
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // Evaluates the arguments for the bound command and calls it.
    unsigned long Fire(double position, double late, duration_type unit) override;

    std::string command;
    OwnedExpressions cmd_args;
    int64_t nb_args = 0;
    const CommandEntry* command_entry = nullptr;

private:
    // The arguments converted for a command of `kind`; false (reported) on the first one
    // of the wrong kind.
    bool build_arguments(int kind, command_args& call) const;
};

using CallArguments = std::list<std::pair<std::string*, Expression*>>;

class ProcCall : public AtomicAction {
public:
    // Process form. Takes the expressions; the argument list and its names are freed.
    ProcCall(corvala_core* core, const CorvDuration* delay, Expression* process,
             CallArguments* args, AttributeList* attributes, const yy::location& loc);
    // Method form: object.method(args).
    ProcCall(corvala_core* core, const CorvDuration* delay, Expression* object,
             const std::string& method, CallArguments* args, AttributeList* attributes,
             const yy::location& loc);
    CORVALA_ACTION_KIND(ProcCall)
    const char* proc_name() const override;
    virtual const char* method_called() const;
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // The process takes the call's continuations over: the call itself fires neither,
    // and a call refused fires none. Reached late, the process starts late whatever its
    // locality.
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;
    unsigned long Fire_X(double position, double late, duration_type unit, Exe_RunMode mode);

    Owned<Expression> callee;
    // Parameter name (0 for a positional argument) and expression, owned.
    std::vector<std::pair<UniqueIdentifier, Owned<Expression>>> call_args;
    // Method form: the call over copies of the object and the arguments.
    Owned<Expression> method_call;
    std::string method;

private:
    void take_arguments(CallArguments* args);
};
