// Objects: "@obj_def obj::name(params) attributes { clauses }". The definition is a
// builder: it records its clauses while they are read and, at the closing brace, turns
// them into one ordinary process (whose body holds the object's variables and reactions),
// user functions for its methods and broadcasts, and the predicate "@is_obj_<name>". An
// instance of the object is a running instance of that process.
//
// Ownership: until `finalize` the definition owns what its clauses handed over; after it,
// the built process and the functions hold them. The functions made here leave the
// instance's tables when the definition goes, so none is left pointing at it.
#pragma once

#include "Exp/Functions/Function.h"
#include "Tree/Action.h"
#include "Tree/Proc.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

class TempoDec;

class ObjProc : public ProcDefinition {
public:
    using Params = std::pair<std::list<Var*>*, std::list<Expression*>*>;

    // Takes the parameter variables and the defaults (the lists stay the caller's).
    ObjProc(corvala_core* core, Score* score, const std::string& name,
            const std::list<Var*>* parameters, const std::list<Expression*>* defaults,
            const yy::location& loc);
    ~ObjProc() override;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    unsigned long execute(_param_t& args, double date, double delay, duration_type unit,
                          Exe_RunMode mode, Action* followed_by, Action* ended_by) override;
    const ObjProc* is_obj_def() const override { return this; }
    bool is_user_defined() const override { return true; }
    const std::list<Var*>* localvar_list() const override { return &hidden_vars; }
    bool register_method_in_instance(UniqueIdentifier id, FunctionDefinition* f,
                                     bool check) override;
    const std::map<UniqueIdentifier, FunctionDefinition*>& dico_method() const override;
    FunctionDefinition* method(UniqueIdentifier id) const override;
    void compute_and_propage(Score* score) override;

    // ---- clauses, in the order they are read; each takes what it is given ----
    void add_local(std::list<Var*>* vars, const yy::location& loc);
    void add_local(TempoDec* declaration);
    void add_init(ActionList* actions, const yy::location& loc);
    void add_abort(ActionList* actions, const yy::location& loc);
    void add_method(const std::string& name, Params parameters, Expression* body,
                    const yy::location& loc);
    // A method with an action body: a call writes the method's identifier into the
    // instance's trigger, which a reaction of the instance waits for.
    void add_method(const std::string& name, Params parameters, ActionList* body,
                    AttributeList* attributes, const yy::location& loc);
    void add_broadcast(const std::string& name, Params parameters, Expression* body,
                       const yy::location& loc);
    void add_reaction(Expression* condition, AttributeList* attributes, ActionList* body,
                      Expression* end, DuringClause* timed_end, const yy::location& loc);
    // "->" and "@react" forms: the expression is evaluated at each firing.
    void add_reaction(Expression* condition, Expression* body, Expression* end,
                      DuringClause* timed_end, const yy::location& loc);
    // Builds the process, the predicate and the functions.
    void finalize(Score* score, AttributeList* attributes, const yy::location& loc);

    // The definition as the score wrote it, for the full listing: what it is built into
    // does not read back as an object.
    std::ostream& show_source(std::ostream& os) const;

    struct MethodRecord {
        std::string name;
        std::list<Var*> params;
        std::list<Expression*> defaults;
        Expression* body = nullptr;
        yy::location location;
    };
    struct ReactionRecord {
        uint64_t number = 0;
        Expression* condition = nullptr;
        AttributeList* attributes = nullptr;
        ActionList* actions = nullptr;
        Expression* end = nullptr;
        DuringClause* timed_end = nullptr;
        yy::location location;
    };

    UserProc* built = nullptr;
    std::vector<FunctionDefinition*> functions;
    std::string object_name;
    std::list<Var*> parameters;
    std::list<Expression*> defaults;
    std::list<Var*> hidden_vars;
    ActionList abort_actions;
    std::vector<std::pair<uint64_t, ActionList*>> ordered_clauses;
    std::vector<MethodRecord> expression_methods;
    std::vector<MethodRecord> broadcasts;
    std::vector<ReactionRecord> reactions;
    std::vector<ReactionRecord> action_methods;
    uint64_t clause_counter = 0;
    uint64_t action_method_counter = 0;
    bool trigger_declared = false;

private:
    // The clauses are written as they are read, before they are built into the process.
    std::string head_source_;
    std::string attributes_source_;
    std::string clauses_source_;
    void record_clause(const std::function<void(std::ostream&)>& write);
    void record_head();
    void push_method(const std::string& name, Params parameters, Expression* body,
                     const yy::location& loc);
    void push_reaction(Expression* condition, AttributeList* attributes, ActionList* body,
                       Expression* end, DuringClause* timed_end, const yy::location& loc);

    Score* score_ = nullptr;
    // The names the functions were registered under, to take them back out.
    std::vector<UniqueIdentifier> function_ids_;
    void build_proc(AttributeList* attributes, const yy::location& loc);
    void build_predicate();
    FunctionDefinition* make_method(MethodRecord& m, const std::string& name);
    void release_records();
};

// "@is_obj_<name>": whether a running instance is an instance of that object.
class IsSomeObjPredicate : public PredefinedFunction {
public:
    IsSomeObjPredicate(ScoreEnvironment* env, const std::string& function_name,
                       const std::string& object_name);
    Value apply(_param_t& args) const override;

    std::string object_name;
};
