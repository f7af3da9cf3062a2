// "loop" (a body started again every period until its end clause stops it) and "forall"
// (a body started once per element of a collection, with its index variables bound).
// Both own the group of their body.
#pragma once

#include "Exp/Values/UniqueIdentifier.h"
#include "Tree/Actions/Group.h"

class Lfwd : public Bloc {
public:
    // Copies the period; takes the body's actions and the end clause.
    Lfwd(corvala_core* core, const std::string* name, const CorvDuration* delay,
         const CorvDuration* period, AttributeList* attributes, ActionList* body, Expression* until,
         const DuringClause* during, const yy::location& loc);
    ~Lfwd() override;
    CORVALA_ACTION_KIND(Lfwd)

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    double specified_duration() const override { return body->specified_duration(); }
    int countActions() const override { return body->countActions(); }
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;

    CorvDuration period{0.0, RELATIVE};
    Gfwd* body = nullptr;
};

class For : public Bloc {
public:
    For(corvala_core* core, const std::string& var, const CorvDuration* delay,
        Expression& collection, ActionList* body, AttributeList* attributes,
        const yy::location& loc);
    For(corvala_core* core, const std::string& key_var, const std::string& value_var,
        CorvDuration* delay, Expression& collection, ActionList* body, AttributeList* attributes,
        const yy::location& loc);
    ~For() override;
    CORVALA_ACTION_KIND(For)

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
    // One start of the body per element of the collection as it evaluates now; always 0.
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;
    // Binds the key (and, with two variables, the value) and starts the body.
    void execute(double position, double late, duration_type unit, const Value& key,
                 const Value* value);
    // Whether the index variables fit a set that takes `required` of them; reports otherwise.
    bool okvar(int required, const Value& set) const;

    Owned<Expression> collection;
    Gfwd* body = nullptr;
    std::string var_name;
    UniqueIdentifier var_id;
    std::string second_var_name;
    UniqueIdentifier second_var_id;
    // The index variables, second first in the two-variable form; the declaration that
    // heads the body owns them.
    std::list<Var*> index_vars;
    bool two_vars = false;

private:
    void initialize(ActionList* body);
    void fire_body(double position, double late, duration_type unit);
    void report_bad_set(const char* text) const;
    bool halted() const;
};
