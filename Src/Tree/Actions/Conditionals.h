// "if" with an optional "else", and "switch" over guards or over a selector's value.
// Each branch or case body is one action (a group, or the single action of a one-action
// body) that the compound action owns. A branch group reads the compound action's own
// attribute list, which the compound action frees once.
#pragma once

#include "Tree/Action.h"

class Value;

#include <utility>
#include <vector>

class ConditionalAction : public Bloc {
public:
    ConditionalAction(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                      Expression* condition, ActionList* then_list, ActionList* else_list,
                      const yy::location& loc);
    ~ConditionalAction() override;
    CORVALA_ACTION_KIND(Conditional)

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // A false guard fires neither branch nor continuation.
    unsigned long Fire(double position, double late, duration_type unit) override;

    Owned<Expression> condition;
    Action* then_branch = nullptr;
    Action* else_branch = nullptr;
};

using SwitchCases = std::vector<std::pair<Expression*, ActionList*>>;

class SwitchAction : public Bloc {
public:
    // Takes the selector, the case expressions and their actions; the vector is the
    // caller's.
    SwitchAction(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                 Expression* selector, SwitchCases* cases, const yy::location& loc);
    ~SwitchAction() override;
    CORVALA_ACTION_KIND(Switch)

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // The first matching case; with none, nothing fires, not even the continuation.
    unsigned long Fire(double position, double late, duration_type unit) override;
    // Whether the value of a case expression selects its case.
    static bool case_matches(const Value& case_value, const Value& selected);

    Owned<Expression> selector;
    std::vector<std::pair<Owned<Expression>, Action*>> cases;
};

// Frees a branch that may share the attribute list of `owner`.
void release_branch(const Action* owner, Action* branch);
