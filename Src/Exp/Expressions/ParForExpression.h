// The "forall" iteration of function bodies: the body runs once for each element of a
// tab, each entry of a map, each running instance of a process or each integer of a
// range, one iteration after the other in the calling thread.
//
// The body is the body of a function of its own (one parameter per iteration variable),
// so the iteration variables are that function's parameters and a return inside the
// body ends only the current iteration.
#pragma once

#include "Exp/Functions/FunctionBody.h"

#include <memory>
#include <string>

class ParForExpression : public PseudoActions {
public:
    ParForExpression(corvala_core* core, const std::string& var, Expression* set, Expression* body,
                     const yy::location& loc);
    ParForExpression(corvala_core* core, const std::string& key, const std::string& value,
                     Expression* set, Expression* body, const yy::location& loc);
    ParForExpression(const ParForExpression& other);
    CORVALA_EXPRESSION_KIND(ParFor)

    ParForExpression* clone() const override { return new ParForExpression(*this); }
    Value eval() const override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& locals) override;
    void change_var_name(const std::string& o, const std::string& n) override;
    void get_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void get_free_variables(std::set<const Var*, VarPtrLess>& vars) const override;
    void set_env(Environment* env, const std::list<std::string>& locals, int level) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    bool simple_expression() const override { return true; }
    using Expression::show;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    // Whether the node has the `required` number of iteration variables for `set`;
    // reported when it has not.
    bool okvar(int required, const Value& set) const;
    // The C type of the iteration variable in generated code: an Int of a range, the
    // element of a typed tab; the error type otherwise.
    SharedPtr<const cType> element_ctype(TypEnv& env) const;

    Owned<Expression> set;
    // Shared by the copies of the node: it is registered in the function table once.
    std::shared_ptr<UserFunction> function;
    std::string first;
    std::string second;
    bool two_vars = false;
    corvala_core* core;

private:
    ParForExpression(corvala_core* core, std::list<Var*> vars, const char* base, Expression* set,
                     Expression* body, const yy::location& loc);
    // One application of the body function to the values of the iteration variables.
    void iterate(const Value& a, const Value* b = nullptr) const;
    Value over_tab(const Value& s) const;
    Value over_map(const Value& s) const;
    Value over_range(const Value& s) const;
    // After the report of a bad iteration: where the iteration set stands.
    void locate() const;
};
