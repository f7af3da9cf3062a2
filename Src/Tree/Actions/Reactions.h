// "whenever": a compound action that fires its body each time its condition becomes true,
// woken by assignments of the variables the condition reads.
#pragma once

#include "Exp/Expressions/Reference.h"
#include "Tree/Action.h"

#include <set>

class WhenAction : public Bloc {
public:
    // Takes the condition, the body's actions and the end clause.
    WhenAction(corvala_core* core, const std::string* name, const CorvDuration* delay,
               Expression* condition, AttributeList* attributes, ActionList* body,
               Expression* until, const DuringClause* during, const yy::location& loc);
    ~WhenAction() override;
    CORVALA_ACTION_KIND(When)

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    double specified_duration() const override { return body->specified_duration(); }
    int countActions() const override { return body->countActions(); }
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // Starts the instance that watches the condition's variables (on time or late alike).
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;

    Owned<Expression> condition;
    Action* body = nullptr;
    // The variables the condition reads, fixed when the reaction is built.
    VarSet watched;
    bool override_ = false;
};
